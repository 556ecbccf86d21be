// The command line: the extraction request it fills, the usage text, and
// the lone requests for help and for the version.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/counted_string.h"
#include "platform/system.h"

namespace pelvoro {

// A request for the usage text or the version line instead of a run.
enum class InfoRequest { None, Help, Version };

// What a run does with the selected entries.
enum class RunMode : std::uint8_t {
    Extract,  // into files, as always
    Test,     // decoded and CRC-checked, nothing written
    List,     // the local headers listed, nothing decoded
    Pipe,     // the bytes to standard output, the messages to standard error
};

// The options before the archive argument, and where the archive stands.
struct CommandOptions {
    RunMode Mode = RunMode::Extract;
    bool ConfirmOverwrite = true;
    bool MakeFolders = false;
    bool NeverReplace = false;
    InfoRequest Info = InfoRequest::None;
    // -p stands among the options, sound or not: standard output is then
    // kept for the entries, and even a refusal goes to standard error.
    bool PipeAsked = false;
    // The index of the archive argument; the argument count when none is left.
    std::size_t ArchiveIndex = 0;
    // The standard-error line for an unknown option or two that contradict
    // each other; empty when the options are sound.
    std::string Problem;
};

// Reads the options only: "!", "-d", "-n", "-t", "-l", "-p" and their long
// forms, each its own argument, up to the first other argument or "--". An
// argument that names an archive found the usual way is the archive. Prints
// nothing.
CommandOptions ParseOptions(platform::System& system, std::span<const std::string_view> arguments);

// What the command line asks for; written once before the walk.
struct ExtractionRequest {
    CountedString ArchiveName;
    CountedString OutputDirectory;  // empty, or ending in a backslash
    std::array<CountedString, 20> SpecList{};
    std::uint16_t SpecCount = 0;
    bool ConfirmOverwrite = true;
    // The specifications were typed, not the "*.*" taken in their absence.
    bool SpecsTyped = false;
    // Each specification as the user typed it, for the notes that quote it.
    std::array<CountedString, 20> SpecAsTyped{};
    RunMode Mode = RunMode::Extract;
    // The entries' folders are made inside the output directory as needed.
    bool MakeFolders = false;
    // An existing file is kept, without the question.
    bool NeverReplace = false;
};

// Fills the request; shows the usage text and ends the program when arguments
// are missing. Each argument is taken whole, blanks included.
ExtractionRequest ParseCommandLine(platform::System& system,
                                   std::span<const std::string_view> arguments);

// The usage text, then the end with exitStatus: 255 for missing arguments,
// 0 when it was asked for. withOptions adds the lines on the options after
// the text of the DOS program, which a run without options keeps as it was.
[[noreturn]] void ShowUsage(platform::System& system, int exitStatus = 255,
                            bool withOptions = false);

// What a lone "--help", "-h" or "--version" asks for, when no archive of that
// name can be opened.
InfoRequest InfoRequestOf(platform::System& system, std::span<const std::string_view> arguments);

// The line "--version" prints.
std::string_view VersionLine();

}  // namespace pelvoro
