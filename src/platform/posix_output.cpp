// The output files of the POSIX host: the walk down the folders of an entry's
// path, the refusals of what stands in the way, and the replacement of an
// existing file through a temporary file that takes its name only once it is
// whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/host_path.h"
#include "platform/posix_host.h"
#include "platform/signal_guard.h"

namespace pelvoro::platform {

namespace {

// A folder entered only to reach what it holds.
#ifdef O_PATH
constexpr int FolderAccess = O_PATH;
#else
constexpr int FolderAccess = O_RDONLY;
#endif

// What the signal handlers need to remove an unfinished temporary file; a
// handler can reach only globals.
struct PendingTemporary {
    volatile sig_atomic_t active = 0;
    int folder = -1;
    std::array<char, 64> name{};
};
PendingTemporary pending;

void RemovePendingTemporary() {
    if (pending.active == 0) return;
    pending.active = 0;
    ::unlinkat(pending.folder, pending.name.data(), 0);
}

// Armed while a replacement is written: a signal that ends the run removes
// its temporary file, and the old file stays as it was.
SignalGuard temporaryGuard;

std::string_view UpToNul(std::string_view path) {
    return path.substr(0, path.find('\0'));
}

// A file without any write bit is read-only, as on DOS, whoever runs the
// program (the superuser passes every permission test); so is one this user
// may not write.
bool ReadOnly(int folder, const char* name, const struct stat& info) {
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           ::faccessat(folder, name, W_OK, 0) != 0;
}

}  // namespace

void PosixHost::ReleaseFolder(int folder) {
    if (folder != typedFolder_) ::close(folder);
}

int PosixHost::EnterFolders(std::string_view path, std::size_t nameStart, bool making, bool probing,
                            std::string& hostPath, std::size_t& leafStart, bool& folderMissing,
                            std::uint16_t& result) {
    folderMissing = false;
    result = status::Ok;
    const std::string_view dos = UpToNul(path);
    nameStart = std::min(nameStart, dos.size());
    if (!ToHostPath(dos, nameStart, hostPath)) {
        result = status::PathNotFound;
        return -1;
    }
    // The user's text maps byte for byte, less a drive; each name is handed
    // over with a NUL put in place for the moment, so that nothing here asks
    // for memory (a run short of it still meets its own messages).
    const bool drive = dos.size() >= 2 && dos[1] == ':';
    const std::size_t typed = drive ? (nameStart >= 2 ? nameStart - 2 : 0) : nameStart;
    // The output directory as typed, links and all; below it nothing is
    // followed.
    const std::string_view typedPath =
        typed == 0 ? std::string_view(".") : std::string_view(hostPath).substr(0, typed);
    if (typedFolder_ < 0 || typedPath != typedFolderPath_) {
        int opened = -1;
        if (typed == 0) {
            opened = ::open(".", FolderAccess | O_DIRECTORY | O_CLOEXEC);
        } else {
            const char saved = hostPath[typed];
            hostPath[typed] = '\0';
            opened = ::open(hostPath.c_str(), FolderAccess | O_DIRECTORY | O_CLOEXEC);
            hostPath[typed] = saved;
        }
        if (opened < 0) {
            result = errno == ENOENT || errno == ENOTDIR ? status::PathNotFound : StatusOf(errno);
            return -1;
        }
        if (typedFolder_ >= 0 && typedFolder_ != replacement_.folder) ::close(typedFolder_);
        typedFolder_ = opened;
        typedFolderPath_.assign(typedPath);
    }
    int folder = typedFolder_;
    std::size_t start = typed;
    for (std::size_t slash; (slash = hostPath.find('/', start)) != std::string::npos;
         start = slash + 1) {
        const std::string_view component = std::string_view(hostPath).substr(start, slash - start);
        if (component.empty() || component == ".") continue;
        hostPath[slash] = '\0';
        const char* part = hostPath.c_str() + start;
        int next = ::openat(folder, part, FolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && making) {
            // Made with 0777 so that the umask decides; made by someone else
            // meanwhile is as good, if it is a folder.
            if (::mkdirat(folder, part, 0777) == 0 || errno == EEXIST) {
                next = ::openat(folder, part, FolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
        }
        const int error = errno;
        hostPath[slash] = '/';
        ReleaseFolder(folder);
        if (next < 0 && error == ENOENT && probing) {
            // It would be made: nothing stands in the way.
            return -1;
        }
        if (next < 0) {
            folderMissing = error == ENOENT;
            // A link (ELOOP) or a file (ENOTDIR) where a folder should be is
            // a path that is not found, as a missing folder is.
            result = error == ENOENT ? status::PathNotFound : StatusOf(error);
            return -1;
        }
        folder = next;
    }
    leafStart = std::string_view(hostPath).substr(start) == "." ? hostPath.size() : start;
    return folder;
}

std::uint16_t PosixHost::Create(std::string_view path, std::size_t nameStart,
                                const CreateOptions& options, CreatedFile& created) {
    created = CreatedFile{};
    const std::string_view dos = UpToNul(path);
    if (dos.empty()) return status::FileNotFound;
    // A DOS create refuses a name with wildcards: the path is not found.
    if (HasWildcards(dos.substr(std::min(nameStart, dos.size())))) return status::PathNotFound;

    const bool probing = options.mode == CreateMode::Probe;
    const bool making = options.makeFolders && !probing;
    std::string hostPath;
    std::size_t leafStart = 0;
    std::uint16_t result = status::Ok;
    const int folder = EnterFolders(dos, nameStart, making, options.makeFolders && probing,
                                    hostPath, leafStart, created.folderMissing, result);
    if (folder < 0) return result;
    const char* const part = hostPath.c_str() + leafStart;
    if (*part == '\0') {
        // A name ending in a separator names a folder, never a file.
        ReleaseFolder(folder);
        if (making) {
            created.folder = true;
            return status::Ok;
        }
        return status::AccessDenied;
    }
    result = CreateIn(folder, part, options.mode, created);
    if (created.file == NoFile || replacement_.folder != folder) ReleaseFolder(folder);
    return result;
}

std::uint16_t PosixHost::CreateIn(int folder, const char* name, CreateMode mode,
                                  CreatedFile& created) {
    constexpr int NewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // A new file is made at once, exclusively: whatever is in the way, and
    // whenever it came, makes this fail and is looked at below.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat old {};
        if (mode != CreateMode::Probe) {
            int fd = ::openat(folder, name, NewFile, 0666);
            if (fd >= 0) {
                created.file = fd;
                return status::Ok;
            }
            if (errno != EEXIST) return errno == ENOENT ? status::PathNotFound : StatusOf(errno);
        }
        if (::fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return StatusOf(errno);
            if (mode == CreateMode::Probe) return status::Ok;
            continue;  // gone again before it could be looked at
        }
        // Whatever is in the way, a New create leaves it to the question.
        if (mode == CreateMode::New) {
            created.exists = true;
            return status::Ok;
        }
        // The entry in the way is looked at itself; a link's target only to
        // refuse a folder and the archive.
        struct stat target = old;
        if (S_ISLNK(old.st_mode) && ::fstatat(folder, name, &target, 0) != 0) target = old;
        // A FIFO, device or socket is never opened, so it can neither hang
        // nor take the data.
        if (S_ISDIR(target.st_mode)) return status::AccessDenied;
        if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) return status::AccessDenied;
        if (IsOpenForReading(old) || IsOpenForReading(target)) return status::AccessDenied;
        if (S_ISREG(old.st_mode) && ReadOnly(folder, name, old)) {
            return status::AccessDenied;
        }
        if (mode == CreateMode::Probe) return status::Ok;
        return CreateReplacement(folder, name, created);
    }
    return status::AccessDenied;
}

std::uint16_t PosixHost::CreateReplacement(int folder, const char* name, CreatedFile& created) {
    // Beside the old file, in the same folder, so that the rename is one
    // step; its name tells whoever finds it after a killed run what it is.
    std::array<char, 64> temporary{};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::snprintf(temporary.data(), temporary.size(), ".pelvoro-temporal-%ld-%u",
                      static_cast<long>(::getpid()), temporaryCount_++);
        fd = ::openat(folder, temporary.data(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return StatusOf(errno);
    }
    if (fd < 0) return status::AccessDenied;
    replacement_ = Replacement{fd, folder, temporary.data(), name};
    pending.folder = folder;
    pending.name = temporary;
    pending.active = 1;
    temporaryGuard.Arm(RemovePendingTemporary);
    created.file = fd;
    created.replaces = true;
    return status::Ok;
}

std::uint16_t PosixHost::CloseReplacement() {
    // Only a file closed whole takes the old one's name, in one step; the
    // old file's other names (hard links) keep the old data.
    std::uint16_t result = status::Ok;
    if (::close(replacement_.file) != 0) {
        result = StatusOf(errno);
    } else if (::renameat(replacement_.folder, replacement_.temporary.c_str(), replacement_.folder,
                          replacement_.name.c_str()) != 0) {
        result = StatusOf(errno);
    }
    replacement_.file = NoFile;
    EndReplacement();
    return result;
}

void PosixHost::AbandonReplacement() {
    if (replacement_.folder < 0) return;
    if (replacement_.file != NoFile) ::close(replacement_.file);
    EndReplacement();
}

void PosixHost::EndReplacement() {
    // Gone after a rename, so removing it then finds nothing.
    RemovePendingTemporary();
    temporaryGuard.Disarm();
    ReleaseFolder(replacement_.folder);
    replacement_ = Replacement{};
}

}  // namespace pelvoro::platform
