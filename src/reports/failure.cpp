/*
 * Turns failures into text on the message stream. One path prints its message and ends the
 * process; the other takes the code that System::Record left in ioStatus, prints a line for it and
 * leaves the caller to decide whether to go on.
 */
#include "reports/failure.h"

#include <algorithm>

namespace pelvoro {

void FatalError(platform::System& system, const CountedString& message, std::size_t userTextStart) {
    auto& out = system.messages;
    out.EndLine();
    std::string_view text = message.View();
    // A start past the end becomes the text's size, so the user part is empty; unbounded, substr
    // would throw.
    userTextStart = std::min(userTextStart, text.size());
    out.Write(text.substr(0, userTextStart));
    out.WriteUserText(text.substr(userTextStart));
    out.EndLine();
    out.WriteLine("Returning to DOS");
    out.EndLine();
    system.ExitProcess(FatalStatus);
}

bool CheckIoStatus(platform::System& system) {
    std::uint16_t code = system.ioStatus;
    // Cleared here because Record stores failures only: a success later on would not remove the
    // old code.
    system.ioStatus = platform::status::Ok;
    if (code == platform::status::Ok) return true;
    auto& out = system.messages;
    switch (code) {
        case platform::status::FileNotFound:
            out.WriteLine("Archivo No Encontrado ");
            break;
        case platform::status::PathNotFound:
            out.WriteLine("Directorio No Encontrado ");
            break;
        case platform::status::AccessDenied:
            out.WriteLine("Acceso Denegado");
            break;
        case platform::status::DiskFull:
            out.WriteLine("Disco LLeno");
            break;
        default:
            out.Write("Error I/O Nro# ");
            out.WriteNumber(code);
            out.EndLine();
            break;
    }
    return false;
}

}  // namespace pelvoro
