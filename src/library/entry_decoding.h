// One entry decoded by the program's streams and decoders between a source of
// compressed bytes and a destination of decoded ones, with nothing shown.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelvoro::library {

// Where the compressed bytes come from: Read puts up to size bytes into into
// and answers the count, 0 at the end, or a negative count on a failure.
class EntryInput {
  public:
    virtual ~EntryInput() = default;
    virtual long Read(std::uint8_t* into, std::size_t size) = 0;
};

// Where the decoded bytes go, in order; false on a failure.
class EntryOutput {
  public:
    virtual ~EntryOutput() = default;
    virtual bool Write(const std::uint8_t* bytes, std::size_t size) = 0;
};

// What a local header says of the entry's data.
struct EntryFields {
    unsigned method;
    unsigned flags;
    std::uint64_t compressedSize;
    std::uint64_t uncompressedSize;
};

// Decodes the entry: one of the results of pelvoro.h, with written the count
// of bytes handed to output (never more than fields.uncompressedSize). Input is
// never asked for more than fields.compressedSize bytes in all.
int DecodeEntry(const EntryFields& fields, EntryInput& input, EntryOutput& output,
                std::uint64_t& written);

}  // namespace pelvoro::library
