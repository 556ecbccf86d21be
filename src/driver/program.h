// The program from its argument list to its exit status.
#pragma once

#include <span>
#include <string_view>
#include <vector>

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
};

// Splits the host's arguments at every character of code 32 or lower, as the
// program's command tail is split: no argument ever holds a blank.
std::vector<std::string_view> SplitArguments(std::span<const std::string_view> hostArguments);

// Fills the request; shows the usage text and ends the program when arguments are missing.
ExtractionRequest ParseCommandLine(platform::System& system,
                                   std::span<const std::string_view> arguments);

[[noreturn]] void ShowUsage(platform::System& system);

// The whole run: console, banner, command line, buffers, the walk. Answers the
// exit status, whichever way the program ended.
int RunProgram(platform::System& system, std::span<const std::string_view> arguments);

}  // namespace pelvoro
