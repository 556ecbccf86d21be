// The command line: the extraction request it fills, the usage text, and
// the lone requests for help and for the version.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/counted_string.h"
#include "platform/system.h"

namespace pelvoro {

// What the command line asks for; written once before the walk.
struct ExtractionRequest {
    CountedString ArchiveName;
    CountedString OutputDirectory;  // empty, or ending in a backslash
    std::array<CountedString, 20> SpecList{};
    std::uint16_t SpecCount = 0;
    bool ConfirmOverwrite = true;
    // The specifications were typed, not the "*.*" taken in their absence.
    bool SpecsTyped = false;
    // The folders of an entry's path that do not exist are made (inside the
    // output directory only), and a folder entry makes its folder.
    bool MakeFolders = false;
    // An existing file is kept without the question.
    bool NeverReplace = false;
};

// Fills the request; shows the usage text and ends the program when arguments
// are missing. Each argument is taken whole, blanks included.
ExtractionRequest ParseCommandLine(platform::System& system,
                                   std::span<const std::string_view> arguments);

// The usage text, then the end with exitStatus: 255 for missing arguments,
// 0 when it was asked for.
[[noreturn]] void ShowUsage(platform::System& system, int exitStatus = 255);

// What a lone "--help", "-h" or "--version" asks for, when no archive of that
// name can be opened.
enum class InfoRequest { None, Help, Version };
InfoRequest InfoRequestOf(platform::System& system, std::span<const std::string_view> arguments);

// The line "--version" prints.
std::string_view VersionLine();

}  // namespace pelvoro
