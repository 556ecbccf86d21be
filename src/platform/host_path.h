// How the program's DOS paths meet a POSIX file system: the name ends at its
// first NUL, both "\" and "/" separate directories, and the one drive C: is the
// file system, its current directory the process's working directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelvoro::platform {

inline constexpr std::uint8_t HostDrive = 2;  // C:, numbered from 0 for A

// Answers false for a path on a drive that does not exist here.
bool ToHostPath(std::string_view dosPath, std::string& hostPath);

// A directory-search pattern against one name, as a DOS search matches them:
// name and extension apart, "*" and "?" in the pattern, letters without case.
bool DosPatternMatches(std::string_view pattern, std::string_view name);
bool HasWildcards(std::string_view text);

}  // namespace pelvoro::platform
