/*
 * Carries out the program's host calls against maps and strings, so that a test can script
 * failures and inspect the results. Paths pass through Normalize, and the resulting string is the
 * key shared by files, directories, readOnly and dateTimes. OpenForReading and Create put a record
 * in open_ under a new handle, which the block, seek, size and date calls look up until Close
 * removes it. A file that replaces another is filled under a temporary name: Close moves it into
 * place, while BeforeExit throws it away. Failure settings are read at each call, so a test may
 * change them midway.
 */
#include "fakes/fake_host.h"

#include <algorithm>
#include <cstdlib>

#include "platform/host_path.h"

namespace pelvoro::platform {

namespace {
char KindLetter(TextKind kind) {
    switch (kind) {
        case TextKind::Archive:
            return 'a';
        case TextKind::User:
            return 'u';
        default:
            return 'p';
    }
}
}  // namespace

FakeHost::FakeHost() {
    // The empty string is the key of the root. ParentOf answers it for a path without a slash, so
    // without this entry creating "A.TXT" would end in PathNotFound.
    directories.insert("");
}

FakeHost::~FakeHost() {
    // Only blocks never handed back are left here, since FreeMemory removes what it frees.
    for (auto& [block, size] : blocks_) std::free(block);
}

std::uint16_t FakeHost::WriteStdout(std::span<const std::uint8_t> bytes, TextKind kind) {
    ++stdoutWrites;
    if (failStdoutAfter >= 0) {
        // A write that does not fit is refused whole and leaves the allowance as it was. With 10
        // bytes allowed, a write of 6 leaves 4, the next of 5 fails, and one of 4 would still
        // succeed.
        if (static_cast<long>(bytes.size()) > failStdoutAfter) return stdoutFailure;
        failStdoutAfter -= static_cast<long>(bytes.size());
    }
    // The cursor is followed as a terminal would move it: a line feed keeps the column, and
    // filling the last column wraps at once. At width 80, a byte written in column 80 puts the
    // cursor in column 1 of the next row. Rows have no upper bound, as nothing scrolls.
    if (characterDevice) {
        for (std::uint8_t b : bytes) {
            if (b == '\r') {
                column = 1;
            } else if (b == '\n') {
                ++row;
            } else if (++column > screenWidth) {
                column = 1;
                ++row;
            }
        }
    }
    // Discarding drops only the text; the call count, the failure allowance and the cursor have
    // already been updated.
    if (!discardOutput) {
        output.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        outputKinds.append(bytes.size(), KindLetter(kind));
    }
    return status::Ok;
}

void FakeHost::ShowOnKeyboard(std::span<const std::uint8_t> bytes, TextKind kind) {
    if (!keyboardApart) return;
    // Each run is marked with its kind, so that tests see how it would be shown.
    keyboardScreen += "<";
    keyboardScreen += KindLetter(kind);
    keyboardScreen += ">";
    keyboardScreen.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void FakeHost::MoveCursor(int newColumn, int newRow) {
    // A move outside the screen leaves no trace in the log either.
    if (newColumn < 1 || newColumn > screenWidth || newRow < 1) return;
    consoleLog.push_back("move " + std::to_string(newColumn) + "," + std::to_string(newRow));
    column = newColumn;
    row = newRow;
}

std::uint8_t FakeHost::ReadKey() {
    // Counted before the queue is looked at, so reads past the scripted keys show up too.
    ++keysRead;
    if (keys.empty()) return 0;
    std::uint8_t key = keys.front();
    keys.pop_front();
    return key;
}

std::string FakeHost::Normalize(std::string_view dosPath, std::size_t nameStart) {
    std::string host;
    // A path that cannot be converted gives one NUL byte, which stays distinct from the empty
    // string, the key of the root. FindFirst tests for it.
    if (!ToHostPath(dosPath, nameStart, host)) return std::string("\0", 1);
    std::string result;
    std::size_t start = 0;
    // Empty and "." parts are dropped, so "./A//B/" becomes "A/B" and a leading slash disappears.
    // ".." is kept as an ordinary part.
    while (start <= host.size()) {
        std::size_t end = host.find('/', start);
        if (end == std::string::npos) end = host.size();
        std::string_view part(host.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (!result.empty()) result.push_back('/');
            result.append(part);
        }
        start = end + 1;
    }
    return result;
}

namespace {
std::string ParentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
}  // namespace

std::uint16_t FakeHost::OpenForReading(std::string_view path, FileHandle& file) {
    std::string key = Normalize(path);
    // Without a slash, npos + 1 wraps to 0 and the whole key is the last part.
    std::string last = key.substr(key.rfind('/') + 1);
    if (!files.count(key) && !last.empty() && last.find('.') == std::string::npos &&
        files.count(key + ".ZIP")) {
        // As the real host: a name whose dot stood in a directory gets ".ZIP".
        key += ".ZIP";
    }
    if (!files.count(key)) {
        // A directory is refused as such; otherwise the answer tells whether the name or its
        // parent directory is missing.
        if (directories.count(key)) return status::AccessDenied;
        return directories.count(ParentOf(key)) ? status::FileNotFound : status::PathNotFound;
    }
    // Handles are never reused, so a closed one answers InvalidHandle instead of reaching a later
    // file.
    file = nextHandle_++;
    open_[file] = OpenFile{key, 0, false};
    return status::Ok;
}

// Ok does not by itself mean that a file is open: created.exists, created.folder and a probe also
// come with Ok, and created.file is then not set. The caller must look at created first.
std::uint16_t FakeHost::Create(std::string_view path, std::size_t nameStart,
                               const CreateOptions& options, CreatedFile& created) {
    created = CreatedFile{};
    std::string_view dos = path.substr(0, path.find('\0'));
    // substr throws when its start lies past the end, which a NUL cutting the path short could
    // cause.
    nameStart = std::min(nameStart, dos.size());
    std::string key = Normalize(dos, nameStart);
    // The hook may change the maps, so everything below looks them up after it has run.
    if (beforeCreate) beforeCreate(key);
    if (HasWildcards(dos.substr(nameStart))) return status::PathNotFound;
    // Read from the DOS path because Normalize drops a trailing separator.
    const bool folderName = !dos.empty() && (dos.back() == '/' || dos.back() == '\\');
    // The folders of the entry name, one at a time below the output directory.
    const std::string typed = Normalize(dos.substr(0, nameStart));
    // The output directory itself is never made, only folders of the entry name.
    if (!directories.count(typed)) return status::PathNotFound;
    const bool making = options.makeFolders && options.mode != CreateMode::Probe;
    std::string folder = typed;
    // For "OUT\A/B.TXT" with nameStart 4, typed is "OUT" and entry is "/A/B.TXT". The loop skips
    // the empty first part, handles "OUT/A" and stops at "B.TXT", which is no folder.
    const std::string entry = key.substr(std::min(key.size(), typed.size()));
    std::size_t start = 0;
    while (start < entry.size()) {
        std::size_t slash = entry.find('/', start);
        if (slash == std::string::npos && !folderName) break;
        if (slash == std::string::npos) slash = entry.size();
        std::string part = entry.substr(start, slash - start);
        start = slash + 1;
        if (part.empty()) continue;
        folder = folder.empty() ? part : folder + "/" + part;
        if (files.count(folder)) return status::PathNotFound;
        if (directories.count(folder)) continue;
        // Probing with folders to be made: it would be made, nothing is.
        if (options.makeFolders && options.mode == CreateMode::Probe) return status::Ok;
        if (!making) {
            // Sets this case apart from the other PathNotFound answers.
            created.folderMissing = true;
            return status::PathNotFound;
        }
        directories.insert(folder);
    }
    if (folderName) {
        if (!making) return status::AccessDenied;
        created.folder = true;
        return status::Ok;
    }
    if (key.empty()) return status::AccessDenied;
    const bool exists = files.count(key) != 0;
    if (options.mode == CreateMode::New && (exists || directories.count(key))) {
        created.exists = true;
        return status::Ok;
    }
    if (directories.count(key)) return status::AccessDenied;
    if (readOnly.count(key)) return status::AccessDenied;
    // The archive being read is never an output.
    for (const auto& [handle, open] : open_) {
        if (!open.writable && open.path == key) return status::AccessDenied;
    }
    // A probe stops here, after the checks a real create must pass and before anything is stored.
    if (options.mode == CreateMode::Probe) return status::Ok;
    std::string written = key;
    if (exists) {
        // The temporary file stands beside the old one: replacing "OUT/A.TXT" first writes
        // "OUT/.pelvoro-temporal-0". The old bytes stay under their own name until Close.
        written = ParentOf(key);
        written += (written.empty() ? "" : "/");
        written += ".pelvoro-temporal-" + std::to_string(temporaryCount_++);
        created.replaces = true;
    }
    files[written].clear();
    discardedSizes_[written] = 0;
    created.file = nextHandle_++;
    // A non-empty last field marks a replacement for Close and BeforeExit.
    open_[created.file] = OpenFile{written, 0, true, exists ? key : std::string()};
    return status::Ok;
}

std::uint16_t FakeHost::ReadBlock(FileHandle file, std::span<std::uint8_t> into,
                                  std::uint16_t& obtained) {
    obtained = 0;
    if (readFailure != status::Ok) return readFailure;
    auto it = open_.find(file);
    if (it == open_.end()) return status::InvalidHandle;
    const auto& data = files[it->second.path];
    std::size_t position = it->second.position;
    // At or past the end the answer is Ok with 0 bytes obtained, which is how end of file shows.
    if (position < data.size()) {
        std::size_t count = std::min(into.size(), data.size() - position);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), count, into.begin());
        it->second.position += count;
        // The count has 16 bits, so into must not exceed 65535 bytes.
        obtained = static_cast<std::uint16_t>(count);
    }
    return status::Ok;
}

std::uint16_t FakeHost::WriteBlock(FileHandle file, std::span<const std::uint8_t> bytes) {
    auto it = open_.find(file);
    if (it == open_.end() || !it->second.writable) return status::InvalidHandle;
    // The size asked for is recorded, even if the disk then takes less. Both lists grow together,
    // so equal indexes describe the same write.
    fileWrites.push_back(bytes.size());
    outputAtFileWrites.push_back(output.size());
    std::size_t count = bytes.size();
    bool shortWrite = false;
    // Unlike standard output, a full disk takes what fits: with 100 bytes of space, a first write
    // of 60 leaves 40, and a second stores 40 and answers DiskFull.
    if (diskSpace >= 0 && static_cast<long>(count) > diskSpace) {
        count = static_cast<std::size_t>(diskSpace);
        shortWrite = true;
    }
    if (diskSpace >= 0) diskSpace -= static_cast<long>(count);
    if (discardFiles) {
        discardedSizes_[it->second.path] += count;
    } else {
        auto& data = files[it->second.path];
        data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    }
    it->second.position += count;
    return shortWrite ? status::DiskFull : status::Ok;
}

std::uint16_t FakeHost::FilePosition(FileHandle file, std::int32_t& position) {
    auto it = open_.find(file);
    if (it == open_.end()) return status::InvalidHandle;
    position = static_cast<std::int32_t>(it->second.position);
    return status::Ok;
}

std::uint16_t FakeHost::Seek(FileHandle file, std::int32_t position) {
    auto it = open_.find(file);
    if (it == open_.end()) return status::InvalidHandle;
    if (position < 0) return status::GeneralFailure;
    if (seekFailure != status::Ok) return seekFailure;
    it->second.position = static_cast<std::size_t>(position);
    return status::Ok;
}

std::uint16_t FakeHost::FileSize(FileHandle file, std::int32_t& size) {
    auto it = open_.find(file);
    if (it == open_.end()) return status::InvalidHandle;
    // find adds no entry to files, as the index operator would.
    const auto found = files.find(it->second.path);
    const std::size_t bytes = found == files.end() ? 0 : found->second.size();
    size = bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(bytes);
    return status::Ok;
}

std::uint16_t FakeHost::Close(FileHandle file) {
    auto it = open_.find(file);
    if (it == open_.end()) return status::InvalidHandle;
    const OpenFile& open = it->second;
    if (!open.replaces.empty()) {
        files[open.replaces] = std::move(files[open.path]);
        files.erase(open.path);
        // The stamp was set under the temporary name and moves along with the data. Without one,
        // the old file's stamp goes, as it does not describe the new contents.
        auto stamped = dateTimes.find(open.path);
        if (stamped != dateTimes.end()) {
            dateTimes[open.replaces] = stamped->second;
            dateTimes.erase(stamped);
        } else {
            dateTimes.erase(open.replaces);
        }
    }
    // Must come last, since open refers into this record.
    open_.erase(it);
    return status::Ok;
}

void FakeHost::BeforeExit() {
    ++exits;
    for (auto it = open_.begin(); it != open_.end();) {
        // Other handles stay open and still count in OpenFiles; a new file keeps what was written
        // to it.
        if (it->second.replaces.empty()) {
            ++it;
            continue;
        }
        files.erase(it->second.path);
        dateTimes.erase(it->second.path);
        it = open_.erase(it);
    }
}

std::uint16_t FakeHost::SetDateTime(FileHandle file, std::uint16_t time, std::uint16_t date) {
    auto it = open_.find(file);
    if (it == open_.end()) return status::InvalidHandle;
    // Needs a handle still open, so a date must be set before Close.
    dateTimes[it->second.path] = {time, date};
    return status::Ok;
}

std::uint16_t FakeHost::FindFirst(std::string_view path, std::size_t nameStart, std::uint8_t mask,
                                  std::uint8_t& attributes) {
    std::string key = Normalize(path, nameStart);
    if (!key.empty() && key[0] == '\0') return status::PathNotFound;
    // As on the real host: a path ending in "\" (an empty entry name after
    // the output directory) or an entry name ending in a separator names no
    // entry.
    std::string_view dos = path.substr(0, path.find('\0'));
    if (dos.ends_with('\\') || (dos.ends_with('/') && nameStart < dos.size())) {
        return status::FileNotFound;
    }
    std::string directory = ParentOf(key);
    std::string last = key.substr(directory.empty() ? 0 : directory.size() + 1);
    if (path.empty() || last.empty()) return status::FileNotFound;
    if (!directories.count(directory)) return status::PathNotFound;
    bool wantDirectories = (mask & AttributeDirectory) != 0;
    // Entries of this directory in name order.
    std::set<std::string> names;
    std::string prefix = directory.empty() ? "" : directory + "/";
    for (const auto& [name, data] : files) {
        // Only direct children count: with prefix "OUT/", "OUT/A.TXT" is taken and "OUT/SUB/B.TXT"
        // is not.
        if (name.compare(0, prefix.size(), prefix) == 0 &&
            name.find('/', prefix.size()) == std::string::npos)
            names.insert(name.substr(prefix.size()));
    }
    if (wantDirectories) {
        for (const auto& name : directories) {
            // The root's own empty key would otherwise be listed as a nameless entry.
            if (!name.empty() && name.compare(0, prefix.size(), prefix) == 0 &&
                name.find('/', prefix.size()) == std::string::npos)
                names.insert(name.substr(prefix.size()));
        }
    }
    // The pattern is the entry name's own bytes, compared with the names in
    // code page 437.
    std::string_view pattern = dos.substr(std::min(dos.find_last_of("\\/") + 1, dos.size()));
    for (const auto& name : names) {
        // The set is sorted, so a pattern that fits several names answers the first in byte order.
        // A plain name is compared in its converted form.
        bool match = HasWildcards(last) ? DosPatternMatches(pattern, name) : name == last;
        if (!match) continue;
        std::string full = prefix + name;
        attributes = directories.count(full) ? AttributeDirectory : 0x20;
        if (readOnly.count(full)) attributes |= 0x01;
        return status::Ok;
    }
    return HasWildcards(last) ? status::NoMoreFiles : status::FileNotFound;
}

bool FakeHost::CurrentDirectory(std::uint8_t drive, std::string& directory) {
    auto it = driveDirectories.find(drive);
    if (it == driveDirectories.end()) return false;
    directory = it->second;
    return true;
}

void* FakeHost::AllocateMemory(std::size_t bytes) {
    ++allocationRequests;
    // Refused requests have been counted too, which keeps the numbering independent of the
    // outcome.
    if (failAllocation && failAllocation(bytes, allocationRequests)) return nullptr;
    void* block = std::malloc(bytes);
    if (block == nullptr) return nullptr;
    blocks_[block] = bytes;
    bytesHeld += bytes;
    peakBytesHeld = std::max(peakBytesHeld, bytesHeld);
    return block;
}

void FakeHost::FreeMemory(void* block) {
    auto it = blocks_.find(block);
    // Null, an unknown block or one already freed is ignored, and bytesHeld stays right.
    if (it == blocks_.end()) return;
    bytesHeld -= it->second;
    blocks_.erase(it);
    std::free(block);
}

}  // namespace pelvoro::platform
