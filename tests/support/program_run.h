// Runs the whole program in-process against an in-memory host: archives and
// files are placed in host.files, and the run answers its exit status and the
// exact bytes of standard output.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/program.h"
#include "fakes/fake_host.h"
#include "platform/system.h"

namespace pelvoro::testing {

struct ProgramRun {
    int exitStatus = -1;
    std::string output;
    std::unique_ptr<platform::FakeHost> host;  // the files written, the console log

    const std::vector<std::uint8_t>& File(const std::string& name) const {
        return host->files.at(name);
    }
};

// setup prepares the host (files, keys); configure the system (a failing allocator).
inline ProgramRun RunPelvoro(const std::vector<std::string>& arguments,
                             const std::function<void(platform::FakeHost&)>& setup = {},
                             const std::function<void(platform::System&)>& configure = {}) {
    ProgramRun run;
    run.host = std::make_unique<platform::FakeHost>();
    if (setup) setup(*run.host);
    platform::System system(*run.host);
    if (configure) configure(system);
    std::vector<std::string_view> views(arguments.begin(), arguments.end());
    run.exitStatus = RunProgram(system, views);
    run.output = run.host->output;
    return run;
}

// The banner every run starts with.
inline const std::string Banner =
    "\r\nPelVORO   DesCompacta Archivos ZIP - Corvaneta\r\nAbril 1994\r\n\r\n";

// The status line of an entry written whole: its path, the percentages shown
// (displays) and the completion.
inline std::string Listed(const std::string& path, const std::string& displays) {
    return "PelVorondo: " + path + " ...    " + displays + " Listo\r\n";
}

}  // namespace pelvoro::testing
