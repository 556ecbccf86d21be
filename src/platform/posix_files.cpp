// The file system of the POSIX host: files, the directory search and the
// lookups that turn a DOS path into a host path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/host_path.h"
#include "platform/posix_host.h"

namespace pelvoro::platform {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string_view UpToNul(std::string_view path) {
    return path.substr(0, path.find('\0'));
}

std::string ParentOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The first name in name order in the directory that equals this one without
// regard to case, read in one pass; empty when there is none.
std::string FirstIgnoringCase(const std::string& directory, std::string_view wanted) {
    std::string best;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return best;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (EqualIgnoringCase(name, wanted) && (best.empty() || name < best)) best = name;
    }
    ::closedir(dir);
    return best;
}

// The existing path whose components equal these without regard to case,
// each taken first in name order; empty when there is none.
std::string FindIgnoringCase(const std::string& path) {
    std::string result = path.size() > 0 && path[0] == '/' ? "/" : "";
    std::size_t start = result.size();
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == "." || part == "..") {
            if (!part.empty()) result += part + "/";
            continue;
        }
        std::string exact = result + part;
        struct stat info {};
        if (::stat(exact.c_str(), &info) == 0) {
            result = exact + "/";
            continue;
        }
        std::string found = FirstIgnoringCase(result.empty() ? "." : result, part);
        if (found.empty()) return {};
        result += found + "/";
    }
    if (!result.empty() && result.back() == '/' && result != "/") result.pop_back();
    return result;
}

}  // namespace

std::uint16_t PosixHost::OpenForReading(std::string_view path, FileHandle& file) {
    std::string hostPath;
    if (!ToHostPath(path, hostPath)) return status::PathNotFound;
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Archives here are usually named in lower case, the program's names in upper.
        // The same names that a missing archive's note lists.
        std::string found;
        for (const std::string& lookup : ArchiveLookups(path)) {
            found = FindIgnoringCase(lookup);
            if (!found.empty()) break;
        }
        if (!found.empty()) fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return IsDirectory(ParentOf(hostPath)) || FindIgnoringCase(ParentOf(hostPath)).size()
                       ? status::FileNotFound
                       : status::PathNotFound;
        }
    }
    if (fd < 0) return StatusOf(errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return status::AccessDenied;
    }
    reading_.push_back({fd, info.st_dev, info.st_ino});
    file = fd;
    return status::Ok;
}

bool PosixHost::IsOpenForReading(const struct stat& info) const {
    return std::any_of(reading_.begin(), reading_.end(), [&](const ReadFile& open) {
        return open.device == info.st_dev && open.inode == info.st_ino;
    });
}

std::uint16_t PosixHost::ReadBlock(FileHandle file, std::span<std::uint8_t> into,
                                   std::uint16_t& obtained) {
    std::size_t done = 0;
    while (done < into.size()) {
        ssize_t n = ::read(file, into.data() + done, into.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            obtained = static_cast<std::uint16_t>(done);
            return StatusOf(errno) == status::DataError ? status::DataError : status::ReadFault;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    obtained = static_cast<std::uint16_t>(done);
    return status::Ok;
}

std::uint16_t PosixHost::WriteBlock(FileHandle file, std::span<const std::uint8_t> bytes) {
    return WriteAll(file, bytes);
}

std::uint16_t PosixHost::FilePosition(FileHandle file, std::int32_t& position) {
    off_t at = ::lseek(file, 0, SEEK_CUR);
    if (at < 0) return StatusOf(errno);
    position = at > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(at);
    return status::Ok;
}

std::uint16_t PosixHost::Seek(FileHandle file, std::int32_t position) {
    if (position < 0) return status::GeneralFailure;
    return ::lseek(file, position, SEEK_SET) < 0 ? StatusOf(errno) : status::Ok;
}

std::uint16_t PosixHost::FileSize(FileHandle file, std::int32_t& size) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return StatusOf(errno);
    size = info.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(info.st_size);
    return status::Ok;
}

std::uint16_t PosixHost::Close(FileHandle file) {
    if (file != NoFile && file == replacement_.file) return CloseReplacement();
    std::erase_if(reading_, [&](const ReadFile& open) { return open.file == file; });
    return ::close(file) == 0 ? status::Ok : StatusOf(errno);
}

std::uint16_t PosixHost::SetDateTime(FileHandle file, std::uint16_t time, std::uint16_t date) {
    // DOS keeps local time: years since 1980, month, day; hours, minutes, seconds / 2.
    struct tm when {};
    when.tm_year = 80 + (date >> 9);
    when.tm_mon = ((date >> 5) & 0x0F) - 1;
    when.tm_mday = date & 0x1F;
    when.tm_hour = time >> 11;
    when.tm_min = (time >> 5) & 0x3F;
    when.tm_sec = (time & 0x1F) * 2;
    when.tm_isdst = -1;
    if (when.tm_mon < 0 || when.tm_mon > 11 || when.tm_mday < 1 || when.tm_hour > 23 ||
        when.tm_min > 59 || when.tm_sec > 59) {
        return status::GeneralFailure;
    }
    struct tm asked = when;
    std::time_t seconds = localTime_.Convert(when);
    // An impossible day (30 February) runs into the next month.
    if (seconds == static_cast<std::time_t>(-1) || when.tm_mday != asked.tm_mday ||
        when.tm_mon != asked.tm_mon) {
        return status::GeneralFailure;
    }
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::futimens(file, times) == 0 ? status::Ok : StatusOf(errno);
}

std::uint16_t PosixHost::FindFirst(std::string_view path, std::size_t nameStart, std::uint8_t mask,
                                   std::uint8_t& attributes) {
    std::string hostPath;
    if (!ToHostPath(path, nameStart, hostPath)) return status::PathNotFound;
    if (hostPath.empty()) return status::FileNotFound;
    std::string_view dos = UpToNul(path);
    // A path ending in "\" names no directory entry, as on DOS: the output
    // directory with an empty entry name, or an entry name ending in a
    // separator. The command line drops one "\" from what the user typed, and
    // its "out/" still finds the directory out.
    if (dos.ends_with('\\') || (dos.ends_with('/') && nameStart < dos.size())) {
        return status::FileNotFound;
    }
    // The existence test of an entry sees a link itself; the user's own path
    // (an output directory given as a link) is followed.
    const bool followLinks = nameStart >= dos.size();
    auto lookUp = [&](const std::string& full, struct stat& info) {
        return (followLinks ? ::stat(full.c_str(), &info) : ::lstat(full.c_str(), &info)) == 0;
    };
    auto attributesOf = [&](const std::string& full, const struct stat& info) {
        std::uint8_t found = S_ISDIR(info.st_mode) ? AttributeDirectory : 0x20;
        // No write bit is read-only for every user, the superuser too.
        if (S_ISREG(info.st_mode) && ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                                      ::access(full.c_str(), W_OK) != 0)) {
            found |= 0x01;
        }
        return found;
    };
    auto reported = [&](std::uint8_t found) {
        // A search without the directory bit does not report directories.
        return !(found & AttributeDirectory) || (mask & AttributeDirectory);
    };

    // The last component starts after the last separator (a plain scan: a
    // search for either character looks each byte up in the set).
    std::size_t lastStart = dos.size();
    while (lastStart > 0 && dos[lastStart - 1] != '\\' && dos[lastStart - 1] != '/') --lastStart;
    if (lastStart == 0 && dos.size() >= 2 && dos[1] == ':') lastStart = 2;
    std::string_view last = dos.substr(lastStart);
    if (!HasWildcards(last) && !followLinks) {
        // An entry name: its folders are entered as the create enters them,
        // so that no link among them shows what lies elsewhere.
        std::string entryPath;
        std::size_t leafStart = 0;
        bool folderMissing = false;
        std::uint16_t result = status::Ok;
        const int folder =
            EnterFolders(dos, nameStart, false, false, entryPath, leafStart, folderMissing, result);
        if (folder < 0) return result;
        const char* const leaf = entryPath.c_str() + leafStart;
        struct stat info {};
        const bool there =
            *leaf != '\0' && ::fstatat(folder, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0;
        const int error = *leaf == '\0' ? ENOENT : errno;
        std::uint8_t found = 0;
        if (there) {
            found = S_ISDIR(info.st_mode) ? AttributeDirectory : 0x20;
            if (S_ISREG(info.st_mode) && ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                                          ::faccessat(folder, leaf, W_OK, 0) != 0)) {
                found |= 0x01;
            }
        }
        ReleaseFolder(folder);
        if (!there) return error == ENOENT ? status::FileNotFound : StatusOf(error);
        if (!reported(found)) return status::FileNotFound;
        attributes = found;
        return status::Ok;
    }
    if (!HasWildcards(last)) {
        struct stat info {};
        const bool there = lookUp(hostPath, info);
        const int error = errno;
        std::uint8_t found = there ? attributesOf(hostPath, info) : 0;
        if (!there) return error == ENOENT ? status::FileNotFound : StatusOf(error);
        if (!reported(found)) return status::FileNotFound;
        attributes = found;
        return status::Ok;
    }

    // The pattern in code page 437: an entry name's bytes as they are, the
    // user's own text read as UTF-8 (a character the code page lacks then
    // matches nothing).
    std::u16string pattern;
    if (lastStart >= nameStart) {
        for (char c : last) pattern.push_back(static_cast<std::uint8_t>(c));
    } else {
        AppendCp437FromUtf8(pattern, last, static_cast<char16_t>(NotInCodePage + 1));
    }
    std::string directory = hostPath.substr(0, hostPath.find_last_of('/') + 1);
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        return errno == ENOENT || errno == ENOTDIR ? status::PathNotFound : StatusOf(errno);
    }
    // One pass in the directory's own order, keeping only the least matching
    // name: the first in name order, in memory that does not grow with the
    // directory.
    std::string best;
    bool found = false;
    std::uint8_t bestAttributes = 0;
    std::u16string units;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (found && name >= best) continue;
        units.clear();
        AppendCp437FromUtf8(units, name, NotInCodePage);
        if (!DosPatternMatches(pattern, units)) continue;
        std::string full = directory + std::string(name);
        struct stat info {};
        if (!lookUp(full, info)) continue;
        std::uint8_t these = attributesOf(full, info);
        if (!reported(these)) continue;
        best = name;
        bestAttributes = these;
        found = true;
    }
    ::closedir(dir);
    if (!found) return status::NoMoreFiles;
    attributes = bestAttributes;
    return status::Ok;
}

std::uint8_t PosixHost::CurrentDrive() {
    return HostDrive;
}

bool PosixHost::CurrentDirectory(std::uint8_t drive, std::string& directory) {
    // Only the matching of specifications asks for it. The working directory
    // itself may be hundreds of characters deep, and its depth would then
    // decide what the 67- and 255-character cuts of the matching rules keep;
    // a fixed directory one level deep keeps them where a DOS directory kept
    // them, and "..\\*.*" still selects nothing. Paths reach the file system
    // relative to the real working directory all the same.
    if (drive != HostDrive + 1) return false;
    directory = MatchingDirectory;
    return true;
}

}  // namespace pelvoro::platform
