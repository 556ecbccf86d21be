// The whole program over an in-memory archive: command line, walk, every
// method, the questions and the failure reports. Byte 0 answers the overwrite
// questions (bit k set: the k-th question is answered 's', else 'n'); bit 0 of
// byte 1 drops the questions altogether ("!"); the rest is the archive.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "driver/program.h"
#include "platform/fake_host.h"
#include "platform/system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelvoro;
    if (size < 2) return 0;
    platform::FakeHost host;
    host.discardOutput = true;
    host.discardFiles = true;
    // A stored entry with a damaged size may ask for 2 GB of 0xFF bytes, and an
    // imploded one fills up to its size: a full disk ends the run instead.
    host.diskSpace = 1L << 20;
    for (unsigned k = 0; k < 8; ++k) host.keys.push_back((data[0] >> k) & 1U ? 's' : 'n');
    host.files["FUZZ.ZIP"].assign(data + 2, data + size);
    host.directories.insert("OUT");
    platform::System system(host);
    std::vector<std::string_view> arguments;
    if ((data[1] & 1U) != 0) arguments.push_back("!");
    arguments.push_back("FUZZ.ZIP");
    arguments.push_back("OUT");
    // Every way this run can end (normal end, fatal error, stack overflow)
    // answers status 0: nothing fails on this host but the disk.
    if (RunProgram(system, arguments) != 0) std::abort();
    return 0;
}
