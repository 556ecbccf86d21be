#include <span>

#include "driver/program.h"
#include "platform/posix_host.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    pelvoro::platform::PosixHost host;
    pelvoro::platform::System system(host);
    host.InstallBreakHandler(system.messages);
    pelvoro::platform::PosixHost::EndFailedUnwindsOf(system);
    // The strings as the host gave them: the list of views is made where a
    // lack of memory is reported.
    return pelvoro::RunProgram(
        system, std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
}
