// Testing and piping over the in-memory host, where its switches reach what
// the real host cannot be made to do on demand: a decoder's tables refused,
// a standard output that fails in the middle. Exact transcripts, what was
// piped, and that nothing was created.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mini_zip.h"
#include "support/program_run.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using testing::Banner;
using testing::Bytes;
using testing::MiniZip;
using testing::RunPelvoro;

// The numbers cycle through 0 to 16, so the text repeats. One cycle is ten lines of 9 bytes and
// seven of 10, 160 bytes in all, and 25 cycles end the loop at exactly 4000 bytes.
std::vector<std::uint8_t> Content() {
    std::string text;
    for (int k = 0; text.size() < 4000; ++k) text += "linea " + std::to_string(k % 17) + "\r\n";
    return Bytes(text);
}

// Each method runs once under -t and once under -p. The stored entry after the refused one shows
// that the walk goes on past the failure.
TEST(Modes, AnEntryWhoseTablesAreRefusedCountsAsAFailureOfTheTest) {
    struct {
        zipwriter::Method method;
        std::size_t failing;  // the block that is refused
        const char* notice;
    } cases[] = {{zipwriter::Method::Shrink, 15870, "No hay Memoria Suficiente (UnShrink)!"},
                 {zipwriter::Method::Reduce3, 4096, "No hay Memoria Suficiente (UnReduce)!"},
                 {zipwriter::Method::Implode, 1024, "No hay Memoria Suficiente (Explode)!"}};
    for (const auto& c : cases) {
        zipwriter::Archive archive;
        archive.Add("A.TXT", Content(), c.method);
        archive.Add("B.TXT", "b", zipwriter::Method::Stored);
        for (const char* mode : {"-t", "-p"}) {
            auto run = RunPelvoro(
                {mode, "datos"},
                [&](platform::FakeHost& host) { host.files["DATOS.ZIP"] = archive.Bytes(); },
                [&](platform::System& system) {
                    // The hook is set on the host behind the System, in the second callback; the
                    // first has only put the archive in place.
                    platform::FakeHost::Of(system.host).failAllocation = [&](std::size_t bytes,
                                                                             unsigned) {
                        // Only a request of exactly this size is refused, so the other blocks are
                        // still granted. If a decoder's table changes size, the number in its row
                        // must change too, or nothing is refused.
                        return bytes == platform::BlockAllocator::BlockBytes(c.failing);
                    };
                });
            // The refused entry shows its notice where B.TXT shows 0%, and still closes with
            // Listo.
            const std::string transcript = Banner + "PelVorondo: A.TXT ...    " + c.notice +
                                           "\r\nSalteando A.TXT ...\r\n Listo\r\n" +
                                           "PelVorondo: B.TXT ...      0% Listo\r\n";
            // Both modes share the transcript up to here; only -t adds the totals.
            if (std::string(mode) == "-t") {
                EXPECT_EQ(run.output,
                          transcript + "Archivos probados: 2   Correctos: 1   Con errores: 1\r\n")
                    << c.notice;
                EXPECT_EQ(run.host->pipedBytes, 0U) << c.notice;
            } else {
                EXPECT_EQ(run.output, transcript) << c.notice;
                EXPECT_TRUE(run.host->messagesOnStandardError) << c.notice;
                // The entry that ran, alone.
                EXPECT_EQ(run.host->pipedData, "b") << c.notice;
            }
            EXPECT_EQ(run.host->files.size(), 1U) << c.notice;
            // The refused decoder must have given back whatever it had already obtained.
            EXPECT_EQ(run.host->bytesHeld, 0U) << c.notice;
            // One failed entry sets the status in both modes, although B.TXT succeeded.
            EXPECT_EQ(run.exitStatus, 1) << c.notice;
        }
    }
}

TEST(Modes, APipeThatFailsEndsTheRunWithItsCode) {
    const auto zip =
        MiniZip().Add("A.TXT", std::vector<std::uint8_t>(9000, 'a')).Add("B.TXT", Bytes("b"));
    auto run = RunPelvoro({"-p", "datos"}, [&](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = zip.Bytes();
        host.dataFailure = platform::status::WriteFault;
    });
    // The empty write that checks standard output before the walk fails already.
    EXPECT_EQ(run.output, Banner + "Error I/O Nro# 29\r\n");
    // The status is the same number that the message prints.
    EXPECT_EQ(run.exitStatus, 29);
    EXPECT_EQ(run.host->files.size(), 1U);
}

TEST(Modes, TheListingReadsNoDataAndNeedsNoTables) {
    zipwriter::Archive archive;
    archive.Add("A.TXT", Content(), zipwriter::Method::Shrink);
    auto run = RunPelvoro(
        {"-l", "datos"},
        [&](platform::FakeHost& host) { host.files["DATOS.ZIP"] = archive.Bytes(); },
        [&](platform::System& system) {
            // Only the transfer buffers may be obtained.
            platform::FakeHost::Of(system.host).failAllocation = [](std::size_t, unsigned request) {
                // Returning true refuses the request, so a decoder table asked for after the two
                // buffers would fail the run.
                return request > 2;
            };
        });
    EXPECT_EQ(run.exitStatus, 0);
    // The method's name in the listing, for an entry added with Shrink.
    EXPECT_NE(run.output.find("  Encogido  "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  A.TXT\r\n"), std::string::npos) << run.output;
    // An exact peak: both 8192-byte buffers are held at the same time, and nothing else is.
    EXPECT_EQ(run.host->peakBytesHeld, 2 * platform::BlockAllocator::BlockBytes(8192));
}

}  // namespace
}  // namespace pelvoro
