// Whether an archive entry's name matches a file specification from the
// command line. Both are turned into full DOS paths (drive, directories, name)
// relative to the current drive and directory; the directories must then be
// equal, and the names and the extensions must match with wildcards.
#pragma once

#include "platform/counted_string.h"
#include "platform/host.h"

namespace pelvoro {

// The three parts of a full path. A DOS name compares on 8 characters and an
// extension on 3 (kept here with its "."), a directory on 67.
struct PathParts {
    CountedString directory;  // up to and including the last "\" or ":"
    CountedString name;       // up to the first "." after the directory
    CountedString extension;  // from that "." to the end, the "." included
};

inline constexpr std::size_t DirectoryKept = 67;
inline constexpr std::size_t NameKept = 8;
inline constexpr std::size_t ExtensionKept = 4;  // "." and 3 characters

// Drive letter, ":", "\" and the path from the root, letters a to z
// upper-cased, "." and ".." components resolved. "/" is no separator.
CountedString ExpandPath(platform::Host& host, const CountedString& path);

PathParts SplitPath(const CountedString& fullPath);
CountedString DirectoryPart(const CountedString& fullPath);
CountedString NamePart(const CountedString& fullPath);
CountedString ExtensionPart(const CountedString& fullPath);  // without its "."

// A specification as typed on the command line, in the code page of the entry
// names: each UTF-8 character becomes its code-page-437 byte, and one that the
// code page lacks becomes NotInCodePage, with which the specification matches
// no entry. ASCII text and bytes that belong to no UTF-8 character stay.
inline constexpr char NotInCodePage = '\0';  // no argument can hold it
CountedString SpecFromArgument(std::string_view typed);

// The specification's parts are the first side of every wildcard match; the
// directories compare byte for byte, without wildcards.
bool MatchesSpec(platform::Host& host, const CountedString& spec, const CountedString& name);

// The same with the specification expanded once, for every entry of a run
// (the current drive and directory do not change during one).
class SpecMatcher {
  public:
    SpecMatcher() = default;
    SpecMatcher(platform::Host& host, const CountedString& spec);
    bool Matches(platform::Host& host, const CountedString& name) const;

  private:
    bool selectsNothing_ = true;
    CountedString path_;
};

}  // namespace pelvoro
