// How the program's DOS paths meet a POSIX file system: the name ends at its
// first NUL, both "\" and "/" separate directories, and the one drive C: is the
// file system, its current directory the process's working directory. File
// names on the disk are UTF-8, while entry names hold code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelvoro::platform {

inline constexpr std::uint8_t HostDrive = 2;  // C:, numbered from 0 for A

// Answers false for a path on a drive that does not exist here. The bytes
// from nameStart on are an entry name from the archive: those above 127 are
// written as the UTF-8 of their code-page-437 glyph. What stands before
// nameStart is the user's own text and reaches the host unchanged.
bool ToHostPath(std::string_view dosPath, std::size_t nameStart, std::string& hostPath);
inline bool ToHostPath(std::string_view dosPath, std::string& hostPath) {
    return ToHostPath(dosPath, dosPath.size(), hostPath);
}

// A host name read in code page 437 (see AppendCp437FromUtf8): a character
// the code page lacks is this unit, which only "*" and "?" match.
inline constexpr char16_t NotInCodePage = 0x100;
std::u16string SearchUnitsOfHostName(std::string_view hostName);

// A directory-search pattern against one name, as a DOS search matches them:
// name and extension apart (at the first "."), each on its first 8 and 3
// characters, "*" and "?" in the pattern only, letters a to z without case.
// The pattern is in code page 437; "." and ".." never match.
bool DosPatternMatches(std::u16string_view pattern, std::u16string_view name);
// The same with a pattern of code-page-437 bytes and a host name.
bool DosPatternMatches(std::string_view pattern, std::string_view hostName);

// One part against a pattern of "*" and "?", letters a to z without case.
// Greedy, going back only to the last star: at most pattern length times text
// length steps, never the exponential search of trying every star's length.
bool SearchPartMatches(std::u16string_view pattern, std::u16string_view text);

bool HasWildcards(std::string_view text);

// The host paths under which an archive named dosPath is looked for, in
// order, each of them also without regard to case: the name itself, then,
// when its last component holds no dot (a dot in a directory kept ".ZIP" from
// being added), the name with ".ZIP". Empty for a drive that does not exist.
std::vector<std::string> ArchiveLookups(std::string_view dosPath);

}  // namespace pelvoro::platform
