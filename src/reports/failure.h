// The two reports through which every failure reaches the user.
#pragma once

#include <string_view>

#include "platform/counted_string.h"
#include "platform/system.h"

namespace pelvoro {

// The exit status of a run that a fatal error ended, and of one whose archive
// could not be opened: a script must not take either for success.
inline constexpr int FatalStatus = 2;

// A line end, the message, "Returning to DOS", an empty line; exit status
// FatalStatus. The message's bytes from userTextStart on are the user's own
// text (the archive's name as typed).
[[noreturn]] void FatalError(platform::System& system, const CountedString& message,
                             std::size_t userTextStart = CountedString::Capacity);

// Answers true when the last file operation succeeded; otherwise prints one
// line naming the cause and answers false. Resets the status in both cases.
bool CheckIoStatus(platform::System& system);

}  // namespace pelvoro
