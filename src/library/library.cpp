// The C functions of pelvoro.h over the program's own streams and decoders.
// One entry is decoded through a host of its own that serves the caller's
// compressed bytes as the archive and takes the sink's writes as the output
// file; its console is silent, its keyboard never asked. Every object lives
// for one call, so calls share nothing and may run in any number of threads.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "library/entry_decoding.h"
#include "library/pelvoro.h"
#include "methods/dispatch.h"
#include "streams/crc32.h"

namespace pelvoro::library {

namespace {

// Reads from the caller's buffer, which it borrows and must not outlive. Three reads of 8 from 10
// bytes give 8, 2 and 0, and 0 is what the host takes for the end.
class MemoryInput final : public EntryInput {
  public:
    MemoryInput(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    long Read(std::uint8_t* into, std::size_t size) override {
        const std::size_t count = std::min(size, size_ - taken_);
        // The pointer may be null when the size is 0, and memcpy must not be given a null pointer
        // even for no bytes.
        if (count > 0) std::memcpy(into, bytes_ + taken_, count);
        taken_ += count;
        // Fits a 32-bit long too, as DecodeEntry refuses a compressed size above 0x7FFFFFFF before
        // any read.
        return static_cast<long>(count);
    }

  private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t taken_ = 0;
};

// Appends each write to the caller's buffer without knowing its size. EntryHost::WriteBlock cuts
// every write to what is left of out_size and makes none for zero bytes, so a null buffer of size
// 0 is never touched.
class MemoryOutput final : public EntryOutput {
  public:
    explicit MemoryOutput(std::uint8_t* bytes) : bytes_(bytes) {}
    // The host never hands over more than the room left.
    bool Write(const std::uint8_t* bytes, std::size_t size) override {
        std::memcpy(bytes_ + put_, bytes, size);
        put_ += size;
        return true;
    }

  private:
    std::uint8_t* bytes_;
    std::size_t put_ = 0;
};

class CallbackInput final : public EntryInput {
  public:
    CallbackInput(pelvoro_read_function read, void* context) : read_(read), context_(context) {}
    // The answer is passed on unjudged: EntryHost::ReadBlock calls again after a short count,
    // takes 0 as the end, and turns a negative count or one above the request into a read failure.
    long Read(std::uint8_t* into, std::size_t size) override { return read_(context_, into, size); }

  private:
    pelvoro_read_function read_;
    void* context_;
};

class CallbackOutput final : public EntryOutput {
  public:
    CallbackOutput(pelvoro_write_function write, void* context)
        : write_(write), context_(context) {}
    bool Write(const std::uint8_t* bytes, std::size_t size) override {
        // The callback answers 0 for success, the reverse of this bool. After a refusal the block
        // is not added to the count of bytes written.
        return write_(context_, bytes, size) == 0;
    }

  private:
    pelvoro_write_function write_;
    void* context_;
};

}  // namespace

}  // namespace pelvoro::library

extern "C" {

// out_size is both the room in out and the size the entry must reach: a normal end short of it
// gives PELVORO_ERROR_DATA_ENDED.
int pelvoro_decompress(unsigned method, unsigned flags, const void* in, std::size_t in_size,
                       void* out, std::size_t out_size, std::size_t* out_written) {
    using namespace pelvoro::library;
    // Cleared before the checks, so a refused call leaves 0 and not the caller's old value.
    if (out_written != nullptr) *out_written = 0;
    if ((in == nullptr && in_size > 0) || (out == nullptr && out_size > 0))
        return PELVORO_ERROR_ARGUMENT;
    MemoryInput input(static_cast<const std::uint8_t*>(in), in_size);
    MemoryOutput output(static_cast<std::uint8_t*>(out));
    std::uint64_t written = 0;
    const int result = DecodeEntry({method, flags, in_size, out_size}, input, output, written);
    // Set on failure as well: the count then tells how many bytes of out were filled before the
    // error.
    if (out_written != nullptr) *out_written = static_cast<std::size_t>(written);
    return result;
}

int pelvoro_decompress_stream(unsigned method, unsigned flags, std::uint64_t in_size,
                              std::uint64_t out_size, pelvoro_read_function read,
                              void* read_context, pelvoro_write_function write, void* write_context,
                              std::uint64_t* out_written) {
    using namespace pelvoro::library;
    if (out_written != nullptr) *out_written = 0;
    if (read == nullptr || write == nullptr) return PELVORO_ERROR_ARGUMENT;
    CallbackInput input(read, read_context);
    CallbackOutput output(write, write_context);
    std::uint64_t written = 0;
    const int result = DecodeEntry({method, flags, in_size, out_size}, input, output, written);
    if (out_written != nullptr) *out_written = written;
    return result;
}

// The inversion at the end is undone at the start of the next call, so feeding two halves in turn
// gives the same value as one call over the whole; the first call passes 0.
std::uint32_t pelvoro_crc32(std::uint32_t crc, const void* data, std::size_t size) {
    if (data == nullptr) return crc;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t reg = ~crc;
    // In pieces a span of the CRC code takes on any size of size_t.
    while (size > 0) {
        // A block of 2.5 GiB goes through as 1, 1 and 0.5 GiB, with reg carried uninverted from
        // piece to piece.
        const std::size_t piece = std::min<std::size_t>(size, std::size_t{1} << 30);
        reg = pelvoro::CrcUpdateBlock(std::span(bytes, piece), reg);
        bytes += piece;
        size -= piece;
    }
    return ~reg;
}

// Answers a string literal for any code, known or not: never null, and not to be freed or changed
// by the caller.
const char* pelvoro_strerror(int code) {
    switch (code) {
        case PELVORO_OK:
            return "the method ended normally";
        case PELVORO_ERROR_INVALID_CODE:
            return "invalid data: a shrunk code past the table or naming no string";
        case PELVORO_ERROR_STACK_OVERFLOW:
            return "invalid data: a shrunk string that loops on itself";
        case PELVORO_ERROR_BAD_CONTROL:
            return "invalid data: a shrunk control code followed by neither 1 nor 2";
        case PELVORO_ERROR_AMBIGUOUS_TREE:
            return "invalid data: an imploded tree whose code lengths fit no tree";
        case PELVORO_ERROR_INCORRECT_CODE:
            return "invalid data: imploded bits that lead to no symbol";
        case PELVORO_ERROR_DATA_ENDED:
            return "the compressed data ended before the uncompressed size was reached";
        case PELVORO_ERROR_OUTPUT_FULL:
            return "the data decodes to more than the uncompressed size";
        case PELVORO_ERROR_UNKNOWN_METHOD:
            return "unknown compression method (only 0 to 6 are decoded)";
        case PELVORO_ERROR_NO_MEMORY:
            return "not enough memory";
        case PELVORO_ERROR_ARGUMENT:
            return "bad argument: a null pointer or a size too large";
        case PELVORO_ERROR_READ_FAILED:
            return "the read callback failed";
        case PELVORO_ERROR_WRITE_FAILED:
            return "the write callback failed";
        default:
            return "unknown result code";
    }
}

const char* pelvoro_version(void) {
    return PELVORO_LIBRARY_VERSION;
}

}  // extern "C"
