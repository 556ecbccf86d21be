#include "driver/program.h"

#include <memory>

#include "driver/archive_walk.h"

namespace pelvoro {

int RunProgram(platform::System& system, std::span<const std::string_view> hostArguments) {
    try {
        system.host.PrepareConsole();
        system.messages.Open();
        auto& out = system.messages;
        out.EndLine();
        out.WriteLine("PelVORO   DesCompacta Archivos ZIP - Corvaneta");
        out.WriteLine("Abril 1994");
        out.EndLine();

        std::vector<std::string_view> arguments = SplitArguments(hostArguments);
        ExtractionRequest request = ParseCommandLine(system, arguments);
        auto walk = std::make_unique<ArchiveWalk>(system, request);
        walk->AllocateTransferBuffers();
        walk->ExtractArchive();
        // The normal end does what ExitProcess does but returns: unwinding the
        // first exception of a run costs more than a small extraction.
        system.messages.Flush();
        system.host.BeforeExit();
        walk->FreeTransferBuffers();
        return 0;
    } catch (const platform::ProcessExit& exit) {
        return exit.status;
    }
}

}  // namespace pelvoro
