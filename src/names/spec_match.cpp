#include "names/spec_match.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "names/wildcard.h"
#include "platform/cp437.h"

namespace pelvoro {

namespace {

// The parts of a full path as views into it, so that a match copies nothing.
struct PartViews {
    std::string_view directory;
    std::string_view name;
    std::string_view extension;
};

PartViews SplitViews(std::string_view path) {
    PartViews parts;
    // The directory ends at the last "\" or ":" (a drive without directory);
    // a plain scan, where a search for either looks each byte up in the set.
    std::size_t restStart = path.size();
    while (restStart > 0 && path[restStart - 1] != '\\' && path[restStart - 1] != ':') --restStart;
    parts.directory = path.substr(0, restStart).substr(0, DirectoryKept);

    // Name and extension come from all that follows the directory, also when
    // the directory itself was cut; the extension starts at the first ".".
    std::string_view rest = path.substr(restStart);
    std::size_t dot = rest.find('.');
    parts.name = rest.substr(0, dot).substr(0, NameKept);
    if (dot != std::string_view::npos) parts.extension = rest.substr(dot).substr(0, ExtensionKept);
    return parts;
}

std::string_view WithoutDot(std::string_view extension) {
    return extension.empty() ? extension : extension.substr(1);
}

bool EndsWithBackslashAnd(std::string_view written, std::string_view dots) {
    return written.size() > dots.size() && written.ends_with(dots) &&
           written[written.size() - dots.size() - 1] == '\\';
}

// Rewrites a joined path in place from left to right: letters a to z
// upper-cased, a "\." component dropped, a "\.." component dropped together
// with the directory before it (never the drive and its first "\"), and a
// drive left alone given its root "\". Nothing written is longer than what
// was read, so writing over the text is safe.
void CleanPath(CountedString& path) {
    char* text = path.Data();
    std::size_t length = path.Length();
    std::size_t written = 0;
    for (std::size_t read = 0; read <= length; ++read) {
        bool atEnd = read == length;
        if (!atEnd && text[read] != '\\') {
            text[written++] = UpperAscii(text[read]);
            continue;
        }
        std::string_view sofar(text, written);
        if (EndsWithBackslashAnd(sofar, ".")) {
            written -= 2;
        } else if (EndsWithBackslashAnd(sofar, "..")) {
            written -= 3;
            if (written > 0 && text[written - 1] != ':') {
                std::size_t up = std::string_view(text, written).find_last_of('\\');
                if (up != std::string_view::npos) written = up;
            }
        }
        if (!atEnd) text[written++] = '\\';
    }
    path.SetLength(written);
    if (path.Last() == ':') path.Append('\\');
}

}  // namespace

// What lies beyond 255 characters (a long entry name in a deep current
// directory) is cut off when the parts are joined, before the path is
// cleaned: the path keeps its first 255 characters.
CountedString ExpandPath(platform::Host& host, const CountedString& path) {
    std::string_view text = path.View();
    char drive;
    std::string_view rest;
    if (text.size() >= 2 && text[1] == ':') {
        drive = UpperAscii(text[0]);
        rest = text.substr(2);
    } else {
        drive = static_cast<char>('A' + host.CurrentDrive());
        rest = text;
    }

    CountedString result;
    result.Append(drive).Append(':');
    if (rest.empty() || rest[0] != '\\') {
        // A relative path starts in the drive's current directory. Drives are
        // numbered from 1 for A here, so the number is the letter's code less
        // 64, kept to 8 bits for a character that is no letter.
        result.Append('\\');
        auto driveNumber =
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(drive) - std::uint8_t{64});
        // Reused from call to call, so that a match costs no allocation once
        // the longest current directory has been seen. Not thread_local: the
        // program has one thread, and registering a thread's destructor takes
        // memory that a run short of it may not have (glibc then aborts).
        static std::string directory;
        directory.clear();
        if (host.CurrentDirectory(driveNumber, directory) && !directory.empty()) {
            result.Append(directory).Append('\\');
        }
    }
    result.Append(rest);
    CleanPath(result);
    return result;
}

PathParts SplitPath(const CountedString& fullPath) {
    PartViews views = SplitViews(fullPath.View());
    return {CountedString(views.directory), CountedString(views.name),
            CountedString(views.extension)};
}

CountedString DirectoryPart(const CountedString& fullPath) {
    return CountedString(SplitViews(fullPath.View()).directory);
}

CountedString NamePart(const CountedString& fullPath) {
    return CountedString(SplitViews(fullPath.View()).name);
}

CountedString ExtensionPart(const CountedString& fullPath) {
    return CountedString(WithoutDot(SplitViews(fullPath.View()).extension));
}

CountedString SpecFromArgument(std::string_view typed) {
    std::string bytes;
    platform::AppendCp437FromUtf8(bytes, typed, NotInCodePage);
    return CountedString(bytes);
}

SpecMatcher::SpecMatcher(platform::Host& host, const CountedString& spec)
    : selectsNothing_(spec.View().find(NotInCodePage) != std::string_view::npos) {
    if (!selectsNothing_) path_ = ExpandPath(host, spec);
}

bool SpecMatcher::Matches(platform::Host& host, const CountedString& name) const {
    if (selectsNothing_) return false;
    CountedString namePath = ExpandPath(host, name);
    PartViews s = SplitViews(path_.View());
    PartViews n = SplitViews(namePath.View());
    if (!MatchWildcard(s.name, n.name)) return false;
    if (!MatchWildcard(WithoutDot(s.extension), WithoutDot(n.extension))) return false;
    return s.directory == n.directory;
}

bool MatchesSpec(platform::Host& host, const CountedString& spec, const CountedString& name) {
    return SpecMatcher(host, spec).Matches(host, name);
}

}  // namespace pelvoro
