// The whole program over an in-memory archive: command line, walk, every
// method, the questions and the failure reports. Byte 0 answers the overwrite
// questions (bit k set: the k-th question is answered 's', else 'n'); bit 0 of
// byte 1 drops the questions altogether ("!"), bits 1 and 2 choose the run:
// extraction, test (-t), pipe (-p) or list (-l); the rest is the archive.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "driver/program.h"
#include "fakes/fake_host.h"
#include "platform/system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelvoro;
    if (size < 2) return 0;
    platform::FakeHost host;
    host.discardOutput = true;
    host.discardFiles = true;
    // A damaged size may still ask a decoder for far more than the input
    // holds (a shrunk stream's strings grow with every code): a full disk ends
    // such a run.
    host.diskSpace = 1L << 20;
    for (unsigned k = 0; k < 8; ++k) host.keys.push_back((data[0] >> k) & 1U ? 's' : 'n');
    host.files["FUZZ.ZIP"].assign(data + 2, data + size);
    host.directories.insert("OUT");
    platform::System system(host);
    std::vector<std::string_view> arguments;
    constexpr std::string_view modes[] = {"", "-t", "-p", "-l"};
    const std::string_view mode = modes[(data[1] >> 1) & 3U];
    if (!mode.empty()) arguments.push_back(mode);
    if ((data[1] & 1U) != 0) arguments.push_back("!");
    arguments.push_back("FUZZ.ZIP");
    arguments.push_back("OUT");
    // Every way this run can end answers 0 (a sound archive), 1 (something
    // was not right), 2 (a fatal error), or 101 once the disk is full: nothing
    // else fails on this host.
    const int status = RunProgram(system, arguments);
    if (status > 2 && !(status == platform::status::DiskFull && host.diskSpace == 0)) std::abort();
    // Only extraction creates files.
    if (!mode.empty() && host.files.size() != 1) std::abort();
    return 0;
}
