// The stored copy in the real program on real files: large entries that
// start at odd places in the archive's blocks come out whole, an archive
// that ends inside an entry's data leaves exactly the bytes it holds, and
// the transcript is the one the in-memory host gives for the same archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/damage.h"
#include "support/mini_zip.h"
#include "support/program_run.h"
#include "support/subprocess.h"

namespace pelvoro {
namespace {

namespace fs = std::filesystem;
using testing::MiniEntry;
using testing::MiniZip;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(testing::NextSeed(seed) >> 23);
    }
    return data;
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(StoredCopyBinary, LargeEntriesAtOddOffsetsComeOutWholeWithTheSameTranscript) {
    const auto first = Pattern(7, 1);
    const auto large = Pattern(100003, 2);
    const auto exact = Pattern(3 * 8192, 3);
    const auto archive = MiniZip()
                             .Add(MiniEntry{.name = "A.BIN", .data = first})
                             .Add(MiniEntry{.name = "B.BIN", .data = large})
                             .Add(MiniEntry{.name = "C.BIN", .data = exact})
                             .Bytes();
    const auto dir = testing::FreshDirectory("stored-large");
    testing::WriteArchive(dir / "DATOS.ZIP", archive);
    const auto run = testing::RunBinary({"datos"}, dir);
    const auto inMemory = testing::RunPelvoro(
        {"datos"}, [&](platform::FakeHost& host) { host.files["DATOS.ZIP"] = archive; });
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(inMemory.exitStatus, 0);
    EXPECT_EQ(run.output, inMemory.output);
    EXPECT_TRUE(run.output.ends_with(" Listo\r\n")) << run.output;
    EXPECT_EQ(testing::ReadWhole(dir / "A.BIN"), Text(first));
    EXPECT_EQ(testing::ReadWhole(dir / "B.BIN"), Text(large));
    EXPECT_EQ(testing::ReadWhole(dir / "C.BIN"), Text(exact));
    fs::remove_all(dir);
}

TEST(StoredCopyBinary, AnArchiveThatEndsInsideTheDataLeavesWhatItHolds) {
    const auto large = Pattern(50000, 4);
    auto archive = MiniZip().Add(MiniEntry{.name = "B.BIN", .data = large}).Bytes();
    const std::size_t dataStart = 30 + 5;  // the local header and the name
    for (std::size_t present : {std::size_t{8192}, std::size_t{20001}, std::size_t{49999}}) {
        SCOPED_TRACE("bytes present " + std::to_string(present));
        const std::vector<std::uint8_t> cut(
            archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(dataStart + present));
        const auto dir = testing::FreshDirectory("stored-cut");
        testing::WriteArchive(dir / "DATOS.ZIP", cut);
        const auto run = testing::RunBinary({"datos"}, dir);
        const auto inMemory = testing::RunPelvoro(
            {"datos"}, [&](platform::FakeHost& host) { host.files["DATOS.ZIP"] = cut; });
        EXPECT_EQ(run.exitStatus, 1);  // the CRC fails and no central directory follows
        EXPECT_EQ(run.exitStatus, inMemory.exitStatus);
        EXPECT_EQ(run.output, inMemory.output);
        EXPECT_NE(run.output.find(" falla el chequeo de CRC!"), std::string::npos);
        EXPECT_EQ(testing::ReadWhole(dir / "B.BIN"),
                  Text(std::vector<std::uint8_t>(
                      large.begin(), large.begin() + static_cast<std::ptrdiff_t>(present))));
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace pelvoro
