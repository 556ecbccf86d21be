#include "driver/program.h"

#include <memory>
#include <new>
#include <vector>

#include "driver/archive_walk.h"
#include "driver/command_line.h"
#include "reports/failure.h"

namespace pelvoro {

namespace {

// The host's arguments come as C strings or as views; either way the list the
// program reads is built inside the guard, as it takes memory too.
template <typename HostArgument>
int Run(platform::System& system, std::span<const HostArgument> hostArguments) {
    std::unique_ptr<ArchiveWalk> walk;
    try {
        // Each host argument is one argument, blanks and all; an empty one
        // stands for nothing.
        std::vector<std::string_view> arguments;
        arguments.reserve(hostArguments.size());
        for (std::string_view argument : hostArguments) {
            if (!argument.empty()) arguments.push_back(argument);
        }

        // Piped entries take standard output; every message goes to standard
        // error, from the first line on.
        if (ParseOptions(system, arguments).PipeAsked) {
            system.host.SendMessagesToStandardError();
        }
        system.host.PrepareConsole();
        system.messages.Open();
        auto& out = system.messages;
        const InfoRequest info = InfoRequestOf(system, arguments);
        if (info == InfoRequest::Version) {
            out.WriteLine(VersionLine());
            system.ExitProcess(0);
        }
        out.EndLine();
        out.WriteLine("PelVORO   DesCompacta Archivos ZIP - Corvaneta");
        out.WriteLine("Abril 1994");
        out.EndLine();
        if (info == InfoRequest::Help) ShowUsage(system, 0, true);

        ExtractionRequest request = ParseCommandLine(system, arguments);
        walk = std::make_unique<ArchiveWalk>(system, request);
        walk->AllocateTransferBuffers();
        walk->Run();
        // The normal end does what ExitProcess does but returns: unwinding the
        // first exception of a run costs more than a small extraction.
        system.messages.Flush();
        walk->ReportUnusedSpecifications();
        walk->ReportMissingFolders();
        const int status = walk->ExitStatus();
        system.host.BeforeExit();
        walk->FreeTransferBuffers();
        return status;
    } catch (const platform::ProcessExit& exit) {
        // An output file that could not be closed outranks a later fatal error.
        if (exit.status == FatalStatus && walk && walk->CloseFailure() != platform::status::Ok)
            return walk->CloseFailure();
        return exit.status;
    } catch (const std::bad_alloc&) {
        // Memory the program has no message of its own for: the line of the
        // operating system's "not enough memory", and the end of the run.
        try {
            system.messages.EndLine();
            system.messages.WriteLine("Error I/O Nro# 8");
            system.messages.Flush();
        } catch (const platform::ProcessExit& exit) {
            system.host.BeforeExit();
            return exit.status;
        } catch (const std::bad_alloc&) {
        }
        system.host.BeforeExit();
        return FatalStatus;
    }
}

}  // namespace

int RunProgram(platform::System& system, std::span<const std::string_view> hostArguments) {
    return Run(system, hostArguments);
}

int RunProgram(platform::System& system, std::span<const char* const> hostArguments) {
    return Run(system, hostArguments);
}

}  // namespace pelvoro
