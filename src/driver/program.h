// The program from its argument list to its exit status.
#pragma once

#include <span>
#include <string_view>

#include "platform/system.h"

namespace pelvoro {

// The whole run: console, banner, command line, buffers, the walk. Answers the
// exit status, whichever way the program ended.
int RunProgram(platform::System& system, std::span<const std::string_view> arguments);
// The same from the host's own argument strings.
int RunProgram(platform::System& system, std::span<const char* const> arguments);

}  // namespace pelvoro
