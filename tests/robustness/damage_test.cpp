// Damaged archives through the whole program: every archive of the shared
// corpus and a table of writer archives, cut short at many offsets and with
// single bits flipped, chosen with a fixed seed, each extracted (also with
// folders made), tested and piped. A test or a pipe creates no file, and a
// pipe sends no more than the entries allow. Each run must end normally
// (exit status 0, 1 or 2, whatever report it gives; 101 only when the disk
// filled), and no output file may grow past what its entry allows: for stored
// data its compressed bytes that the archive really holds, for reduced and
// imploded data its uncompressed size plus one copy, for shrunk data what its
// codes can yield; nor may the blocks held at one time exceed the transfer
// buffers and the largest decoder's tables. Built with the sanitizers, this is
// also their run over damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "driver/program.h"
#include "fakes/fake_host.h"
#include "platform/system.h"
#include "support/corpus_manifest.h"
#include "support/seeded.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A host that keeps no file content but counts, for every file it creates, the
// bytes written to it, in the order the files were created.
class CountingHost : public platform::FakeHost {
  public:
    struct Written {
        std::string path;
        std::uint64_t bytes = 0;
    };
    std::vector<Written> created;

    std::uint16_t Create(std::string_view path, std::size_t nameStart,
                         const platform::CreateOptions& options,
                         platform::CreatedFile& file) override {
        std::uint16_t result = FakeHost::Create(path, nameStart, options, file);
        if (result == platform::status::Ok && file.file != platform::NoFile) {
            handles_[file.file] = created.size();
            created.push_back({std::string(path), 0});
        }
        return result;
    }

    std::uint16_t WriteBlock(platform::FileHandle file,
                             std::span<const std::uint8_t> bytes) override {
        const long before = diskSpace;
        std::uint16_t result = FakeHost::WriteBlock(file, bytes);
        auto it = handles_.find(file);
        if (it != handles_.end())
            created[it->second].bytes += static_cast<std::uint64_t>(before - diskSpace);
        return result;
    }

  private:
    std::map<platform::FileHandle, std::size_t> handles_;
};

std::uint32_t Little(const Bytes& archive, std::size_t at, unsigned width) {
    // Bytes past the end read as 0xFF, as the archive reader delivers them.
    std::uint32_t value = 0;
    for (unsigned k = 0; k < width; ++k) {
        const std::uint8_t b = at + k < archive.size() ? archive[at + k] : 0xFF;
        value |= static_cast<std::uint32_t>(b) << (8 * k);
    }
    return value;
}

// The most that one entry may write, from its local header. An entry that the
// program extracts always starts at a local-header signature, so every such
// place of the damaged archive is a candidate for the file it created.
std::uint64_t AllowedOutput(const Bytes& archive, std::size_t at) {
    const std::uint32_t method = Little(archive, at + 8, 2);
    const std::uint32_t compressed = Little(archive, at + 18, 4);
    const std::uint32_t size = Little(archive, at + 22, 4);
    const std::size_t dataStart =
        at + 30 + Little(archive, at + 26, 2) + Little(archive, at + 28, 2);
    // A size of 2^31 or more is held to the largest signed count.
    const std::uint64_t budget = std::min<std::uint32_t>(compressed, 0x7FFFFFFFU);
    // Nothing is written in place of data the archive does not hold.
    const std::uint64_t present = dataStart < archive.size()
                                      ? std::min<std::uint64_t>(budget, archive.size() - dataStart)
                                      : 0;
    switch (method) {
        case 0:
            return present;
        case 1: {
            // The codes present take 9 bits at least; the n-th code yields at most
            // n + 1 bytes (its string grew by one byte per code learnt, plus the
            // byte of the code being defined), and never more than a full stack.
            const std::uint64_t codes = present * 8 / 9;
            const std::uint64_t growing = std::min<std::uint64_t>(codes, 8192);
            return growing * (growing + 3) / 2 + (codes - growing) * 8194;
        }
        case 2:
        case 3:
        case 4:
        case 5:
            // The size ends the entry; the copy that reaches it has 385 bytes at most.
            return std::uint64_t{size} + 385;
        case 6:
            // Items end once the size, a signed count, is reached; one copy of up to
            // 321 bytes may cross it.
            return static_cast<std::int32_t>(size) <= 0 ? 321 : std::uint64_t{size} + 321;
        default:
            return 0;  // skipped
    }
}

// For each entry name, the largest output any header of that name allows.
std::map<std::string, std::uint64_t> AllowedByName(const Bytes& archive) {
    std::map<std::string, std::uint64_t> allowed;
    for (std::size_t at = 0; at + 4 <= archive.size(); ++at) {
        if (Little(archive, at, 4) != 0x04034B50U) continue;
        const std::uint32_t nameLength = Little(archive, at + 26, 2);
        std::string name;
        for (std::uint32_t k = 0; k < nameLength && k < 255; ++k)
            name.push_back(static_cast<char>(Little(archive, at + 30 + k, 1)));
        auto& bound = allowed[name];
        bound = std::max(bound, AllowedOutput(archive, at));
    }
    return allowed;
}

// Blocks come in whole 16-byte paragraphs, one more than size div 16. The most
// held at once: the two transfer buffers and UnShrink's three tables, the
// largest of the decoders.
constexpr std::size_t Held(std::size_t size) {
    return (size / 16 + 1) * 16;
}
constexpr std::size_t MostBlockBytes = 2 * Held(8192) + Held(40960) + Held(15870) + Held(16384);

// The most that all the entries together may write: every place that holds a
// local-header signature may be an entry.
std::uint64_t AllowedInAll(const Bytes& archive) {
    std::uint64_t total = 0;
    for (std::size_t at = 0; at + 4 <= archive.size(); ++at) {
        if (Little(archive, at, 4) == 0x04034B50U) total += AllowedOutput(archive, at);
    }
    return total;
}

// The ways the damaged archives are run: extraction (replacing, and making
// folders), testing and piping, which create nothing.
enum class Mode { Extract, ExtractWithFolders, Test, Pipe };

// Runs the whole program on the archive; answers a description of every rule
// broken, empty when the run was sound.
std::vector<std::string> Run(const Bytes& archive, Mode mode) {
    CountingHost host;
    host.discardOutput = true;
    host.discardFiles = true;
    // A damaged size may ask a stored or imploded entry for gigabytes; a full
    // disk ends such a run, and the entry that filled it must have been allowed
    // more than it got. Memory stays within the decoder blocks whatever the data.
    const long disk = static_cast<long>(archive.size()) * 8 + (1L << 20);
    host.diskSpace = disk;
    host.files["DANADO.ZIP"] = archive;
    platform::System system(host);
    std::vector<std::string_view> arguments{"!", "DANADO.ZIP"};
    if (mode == Mode::ExtractWithFolders) arguments.insert(arguments.begin(), "-d");
    if (mode == Mode::Test) arguments = {"-t", "DANADO.ZIP"};
    if (mode == Mode::Pipe) arguments = {"-p", "DANADO.ZIP"};
    const int status = RunProgram(system, arguments);

    std::vector<std::string> broken;
    const bool diskFilled = host.diskSpace == 0;
    if (status > 2 && !(status == platform::status::DiskFull && diskFilled))
        broken.push_back("exit status " + std::to_string(status));
    if (host.peakBytesHeld > MostBlockBytes)
        broken.push_back("blocks held " + std::to_string(host.peakBytesHeld));
    if ((mode == Mode::Test || mode == Mode::Pipe) && !host.created.empty())
        broken.push_back(std::to_string(host.created.size()) + " files created");
    const std::uint64_t pipedAllowed = mode == Mode::Pipe ? AllowedInAll(archive) : 0;
    if (host.pipedBytes > pipedAllowed) {
        broken.push_back(std::to_string(host.pipedBytes) + " bytes piped, allowed " +
                         std::to_string(pipedAllowed));
    }
    const auto allowed = AllowedByName(archive);
    for (std::size_t k = 0; k < host.created.size(); ++k) {
        const auto& file = host.created[k];
        auto it = allowed.find(file.path);
        const std::uint64_t bound = it == allowed.end() ? 0 : it->second;
        const bool cut = host.diskSpace == 0 && k + 1 == host.created.size();
        if (file.bytes > bound || (cut && file.bytes >= bound)) {
            broken.push_back(file.path + ": " + std::to_string(file.bytes) + " bytes" +
                             (cut ? " and more" : "") + ", allowed " + std::to_string(bound));
        }
    }
    return broken;
}

struct Damage {
    std::string what;
    Bytes archive;
};

// The intact archive, truncations and single-bit flips at offsets drawn with a
// seed of the archive's own. Large archives get fewer cases, so that every
// archive costs about the same.
std::vector<Damage> Damages(const Bytes& archive, std::uint32_t seed) {
    std::vector<Damage> damages{{"intact", archive}};
    if (archive.empty()) return damages;
    const std::size_t cases = std::clamp<std::size_t>((4U << 20) / archive.size(), 4, 32);
    std::mt19937 random(seed);
    for (std::size_t k = 0; k < cases; ++k) {
        const std::size_t length = random() % archive.size();
        damages.push_back(
            {"cut at " + std::to_string(length),
             Bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(length))});
    }
    for (std::size_t k = 0; k < cases; ++k) {
        const std::size_t at = random() % archive.size();
        const unsigned bit = random() % 8;
        Bytes flipped = archive;
        flipped[at] = static_cast<std::uint8_t>(flipped[at] ^ (1U << bit));
        damages.push_back(
            {"bit " + std::to_string(bit) + " of byte " + std::to_string(at), std::move(flipped)});
    }
    return damages;
}

const char* Named(Mode mode) {
    switch (mode) {
        case Mode::Extract:
            return "extracted";
        case Mode::ExtractWithFolders:
            return "withFolders";
        case Mode::Test:
            return "tested";
        case Mode::Pipe:
            return "piped";
    }
    return "unknown";
}

void CheckDamages(const std::string& name, const Bytes& archive, std::uint32_t seed, Mode mode) {
    int reported = 0;
    for (const auto& damage : Damages(archive, seed)) {
        for (const auto& rule : Run(damage.archive, mode)) {
            if (++reported <= 5)
                ADD_FAILURE() << name << ", " << damage.what << ", " << Named(mode) << ": " << rule;
        }
    }
    EXPECT_EQ(reported, 0) << name;
}

std::vector<fs::path> CorpusArchives() {
    std::vector<fs::path> archives;
    const fs::path corpus = testing::CorpusDirectory();
    if (!fs::exists(corpus)) return archives;
    for (const auto& file : fs::recursive_directory_iterator(corpus)) {
        if (!file.is_regular_file()) continue;
        std::string extension = file.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension == ".zip") archives.push_back(file.path());
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

Bytes Load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each way of running is a test of its own, so that they run side by side.
class CorpusDamage : public ::testing::TestWithParam<Mode> {};

TEST_P(CorpusDamage, ArchivesCutAndFlipped) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const auto archives = CorpusArchives();
    ASSERT_FALSE(archives.empty());
    std::uint32_t seed = 1994;
    for (const auto& path : archives) {
        CheckDamages(fs::relative(path, testing::CorpusDirectory()).string(), Load(path), seed++,
                     GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, CorpusDamage,
                         ::testing::Values(Mode::Extract, Mode::ExtractWithFolders, Mode::Test,
                                           Mode::Pipe),
                         [](const auto& param) { return std::string(Named(param.param)); });

// Contents that exercise the methods differently: text with long matches,
// a ramp with short ones, noise that hardly compresses, runs of the reduce
// marker.
std::vector<Bytes> Contents() {
    std::string text;
    for (int k = 0; text.size() < 12000; ++k)
        text += "Linea " + std::to_string(k % 53) + " de un archivo de texto de 1992\r\n";
    Bytes ramp, noise;
    std::uint32_t state = 7;
    for (int k = 0; k < 5000; ++k) {
        ramp.push_back(static_cast<std::uint8_t>((k / 3) % 256));
        noise.push_back(static_cast<std::uint8_t>(testing::NextSeed(state) >> 24));
    }
    return {Bytes(text.begin(), text.end()), ramp, noise, Bytes(900, 144)};
}

struct WriterCase {
    const char* name;
    zipwriter::Method method;
    std::uint16_t flags;
};

class WriterDamage : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterDamage, CutAndFlipped) {
    const WriterCase& c = GetParam();
    zipwriter::Archive archive;
    int number = 0;
    for (const auto& content : Contents())
        archive.Add("ENTRADA" + std::to_string(number++) + ".DAT", content, c.method, c.flags);
    for (const Mode mode : {Mode::Extract, Mode::ExtractWithFolders, Mode::Test, Mode::Pipe}) {
        CheckDamages(c.name, archive.Bytes(),
                     2000U + static_cast<std::uint32_t>(c.method) * 8U + c.flags, mode);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, WriterDamage,
                         ::testing::Values(WriterCase{"stored", zipwriter::Method::Stored, 0},
                                           WriterCase{"shrunk", zipwriter::Method::Shrink, 0},
                                           WriterCase{"reduced1", zipwriter::Method::Reduce1, 0},
                                           WriterCase{"reduced2", zipwriter::Method::Reduce2, 0},
                                           WriterCase{"reduced3", zipwriter::Method::Reduce3, 0},
                                           WriterCase{"reduced4", zipwriter::Method::Reduce4, 0},
                                           WriterCase{"imploded0", zipwriter::Method::Implode, 0},
                                           WriterCase{"imploded2", zipwriter::Method::Implode, 2},
                                           WriterCase{"imploded4", zipwriter::Method::Implode, 4},
                                           WriterCase{"imploded6", zipwriter::Method::Implode, 6}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pelvoro
