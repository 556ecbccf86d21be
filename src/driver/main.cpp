#include <string_view>
#include <vector>

#include "driver/program.h"
#include "platform/posix_host.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    pelvoro::platform::PosixHost host;
    pelvoro::platform::System system(host);
    host.InstallBreakHandler(system.messages);
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return pelvoro::RunProgram(system, arguments);
}
