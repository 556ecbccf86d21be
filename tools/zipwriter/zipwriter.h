// The test-archive writer: builds early-ZIP archives (stored, shrunk, reduced,
// imploded) from any input, for fixtures, round-trip tests and benchmarks. It
// is a tool of the project, never part of the extractor itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelvoro::zipwriter {

// Bits are packed least significant first: the first bit put lands in bit 0
// of the first byte, exactly as the extractor's ReadBits takes them.
class BitWriter {
  public:
    // Appends the low `count` bits of `value` (count 0..32), lowest bit first.
    BitWriter& Put(std::uint32_t value, unsigned count);
    // Appends a code that the reader walks from its most significant bit
    // (the implode trees): the highest of the `length` bits goes first.
    BitWriter& PutMsbFirst(std::uint32_t code, unsigned length);
    // Pads the current byte with zero bits.
    BitWriter& AlignToByte();
    std::uint64_t BitCount() const { return bitCount_; }
    // The bytes written so far, the last one zero-padded.
    std::vector<std::uint8_t> Finish() const;

  private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t pending_ = 0;  // bits not yet in a whole byte
    unsigned pendingCount_ = 0;  // 0..7 between calls
    std::uint64_t bitCount_ = 0;
};

enum class Method : std::uint16_t {
    Stored = 0,
    Shrink = 1,
    Reduce1 = 2,
    Reduce2 = 3,
    Reduce3 = 4,
    Reduce4 = 5,
    Implode = 6,
};

// General-purpose flag bits that select the implode variant.
inline constexpr std::uint16_t ImplodeWindow8k = 0x0002;
inline constexpr std::uint16_t ImplodeLiteralTree = 0x0004;

// Standard ZIP CRC-32 (register started at all ones, complemented at the end).
std::uint32_t Crc32(std::span<const std::uint8_t> data);

std::uint16_t DosDate(int year, int month, int day);
std::uint16_t DosTime(int hour, int minute, int second);

// ---- Shrink (method 1) -------------------------------------------------------

struct ShrinkOptions {
    // Input offsets before which a code-size increase (256, 1) is sent, even
    // though no code needs it yet. It goes before the first code that starts
    // at or after the offset (never before the very first code), and is
    // dropped once the codes are 13 bits wide.
    std::vector<std::size_t> widenAt;
    // Input offsets before which a partial clear (256, 2) is sent, placed the
    // same way. A full table is cleared automatically as well.
    std::vector<std::size_t> clearAt;
    // Sends the code being defined (the decoder's free-code case) even when
    // it takes the table's last free code. The decoder reads such streams,
    // other extractors reject them and encoders of the time never send them:
    // for the decoder's own tests only.
    bool lastFreeCodeAsDefined = false;
};

struct ShrinkStats {
    unsigned finalCodeSize = 9;
    std::size_t partialClears = 0;
    std::size_t codes = 0;
};

std::vector<std::uint8_t> Shrink(std::span<const std::uint8_t> data,
                                 const ShrinkOptions& options = {}, ShrinkStats* stats = nullptr);

// ---- Reduce (methods 2..5, factor 1..4) -----------------------------------

std::vector<std::uint8_t> Reduce(std::span<const std::uint8_t> data, int factor);

// ---- Implode (method 6) ------------------------------------------------------

// How the code lengths of the trees are chosen: Huffman's (the shortest
// output), or a Shannon-Fano split of the counts as some encoders of the time
// made them, which leaves long flat tails of rare symbols.
enum class TreeLengths : std::uint8_t { Huffman, ShannonFano };

// What the implode trees came to: for each tree (literal, length, distance)
// how many symbols got each code length, and how many coded items of the
// whole entry used a code of each length.
struct TreeReport {
    struct Tree {
        std::array<std::uint32_t, 17> symbols{};
        std::array<std::uint64_t, 17> items{};
    };
    Tree literal, length, distance;
};

struct ImplodeOptions {
    bool window8k = false;     // 8192-byte window, 7 raw distance bits
    bool literalTree = false;  // three trees, minimum match 3
    TreeLengths lengths = TreeLengths::Huffman;
    // Nonzero: the trees are fitted to the items that start in the first
    // sampleBytes of the input only, as an encoder that counts a first block
    // does; symbols that block never uses share the rarest counts, so they
    // end in a long flat tail however common they are further on.
    std::size_t sampleBytes = 0;
    // The literal tree fitted to the counts of the bytes (of the sample),
    // those in copies too, as an encoder that counts a block's bytes before
    // it looks for copies: the byte values the block lacks then weigh next
    // to nothing, and a split leaves them a tail of codes 15 and 16 bits long.
    bool literalsFromBytes = false;
    // Set: the code lengths chosen for each tree are added here.
    struct TreeReport* report = nullptr;
    std::uint16_t Flags() const {
        return static_cast<std::uint16_t>((window8k ? ImplodeWindow8k : 0) |
                                          (literalTree ? ImplodeLiteralTree : 0));
    }
    static ImplodeOptions FromFlags(std::uint16_t flags) {
        return {(flags & ImplodeWindow8k) != 0, (flags & ImplodeLiteralTree) != 0};
    }
};

std::vector<std::uint8_t> Implode(std::span<const std::uint8_t> data,
                                  const ImplodeOptions& options = {});

// Code lengths (1..maxLength) for every symbol, from the symbol frequencies.
// Every symbol gets a code, used or not, and the lengths fill the code space
// exactly, as the implode trees require.
std::vector<std::uint8_t> CodeLengths(std::span<const std::uint64_t> frequencies,
                                      unsigned maxLength = 16);

// Code lengths (1..maxLength) from a Shannon-Fano split: the symbols ordered
// by count, most frequent first, cut where the two sides' counts are nearest
// equal, each side cut again, one bit per cut; a side with no count is cut in
// the middle. Lengths past maxLength raise the rarest counts to a floor and
// split again. The lengths fill the code space exactly.
std::vector<std::uint8_t> SplitCodeLengths(std::span<const std::uint64_t> frequencies,
                                           unsigned maxLength = 16);

struct TreeCode {
    std::uint16_t code = 0;   // `length` low bits; the highest is read first
    std::uint8_t length = 0;  // 1..16
};

// The codes the extractor derives from a list of code lengths (indexed by
// symbol): longest codes first, handed out from the end of the table sorted
// by length and symbol.
std::vector<TreeCode> AssignCodes(std::span<const std::uint8_t> lengths);

// A tree description: the count of bytes that follow minus one, then runs of
// equal lengths as bytes (repeat - 1) << 4 | (length - 1).
std::vector<std::uint8_t> DescribeTree(std::span<const std::uint8_t> lengths);

// ---- Encoding by method number ------------------------------------------------

// The compressed bytes of `data` for `method`; `flags` chooses the implode
// variant and is ignored by the other methods.
std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, Method method,
                                   std::uint16_t flags = 0);

// ---- Archive -----------------------------------------------------------------

// One entry as it will be written. Every field goes to the headers exactly as
// it stands, so a test damages an archive by editing fields after Add: the
// sizes and CRC are claims, `data` is what is actually written.
struct Entry {
    std::string name;
    std::vector<std::uint8_t> extra;
    std::uint32_t signature = 0x04034B50;
    std::uint16_t versionNeeded = 10;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::optional<std::uint16_t> nameLength;   // written instead of name.size()
    std::optional<std::uint16_t> extraLength;  // written instead of extra.size()
    std::vector<std::uint8_t> data;            // compressed bytes

    // Cuts the written data to `size` bytes; the header keeps its claim.
    void Truncate(std::size_t size) {
        if (size < data.size()) data.resize(size);
    }
};

// How the offsets of an archive behind a program stub count: from the start
// of the file (the writer knew of the stub) or from the start of the archive
// (the stub was put in front afterwards). Both occur in self-extracting
// archives.
enum class StubOffsets { FromFileStart, FromArchiveStart };

class Archive {
  public:
    // Date and time of the entries added from now on.
    Archive& SetTimestamp(std::uint16_t dosDate, std::uint16_t dosTime);

    // Compresses `content` with `method`; CRC and sizes from the content.
    Archive& Add(std::string name, std::span<const std::uint8_t> content, Method method,
                 std::uint16_t flags = 0);
    Archive& Add(std::string name, std::string_view content, Method method,
                 std::uint16_t flags = 0);
    // An entry with ready-made compressed bytes (from a tuned encoder or a
    // BitWriter); CRC and uncompressed size from `content`.
    Archive& AddCompressed(std::string name, std::span<const std::uint8_t> content, Method method,
                           std::vector<std::uint8_t> compressed, std::uint16_t flags = 0);
    Archive& AddEntry(Entry entry);

    Entry& Last() { return entries_.back(); }
    std::vector<Entry>& Entries() { return entries_; }

    // Leaves out the central directory and its end record.
    Archive& OmitCentralDirectory(bool omit = true);
    // Bytes written after everything else.
    Archive& AppendGarbage(std::span<const std::uint8_t> bytes);
    // Bytes written in front of the archive (a self-extracting program), the
    // central directory's offsets counted as `offsets` says.
    Archive& PrependStub(std::span<const std::uint8_t> stub,
                         StubOffsets offsets = StubOffsets::FromFileStart);
    // The end record's comment (its length field is written as its size).
    Archive& SetComment(std::span<const std::uint8_t> comment);

    std::vector<std::uint8_t> Bytes() const;
    // Writes Bytes() to `path`; false when the file cannot be written.
    bool WriteTo(const std::string& path) const;

  private:
    std::vector<Entry> entries_;
    std::uint16_t date_ = 0x1ECF;  // 1995-06-15
    std::uint16_t time_ = 0x6000;  // 12:00:00
    bool omitCentral_ = false;
    std::vector<std::uint8_t> garbage_;
    std::vector<std::uint8_t> stub_;
    StubOffsets stubOffsets_ = StubOffsets::FromFileStart;
    std::vector<std::uint8_t> comment_;
};

}  // namespace pelvoro::zipwriter
