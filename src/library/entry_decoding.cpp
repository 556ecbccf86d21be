#include "library/entry_decoding.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "library/pelvoro.h"
#include "methods/dispatch.h"

namespace pelvoro::library {

namespace {

namespace status = platform::status;

constexpr platform::FileHandle InputFile = 0;
constexpr platform::FileHandle OutputFile = 1;

// The host of one entry: the archive is the caller's compressed bytes, the
// output file the caller's destination, and everything the program would
// show goes nowhere. A key is never asked for: the decoders get no prompt.
class EntryHost final : public platform::Host {
  public:
    EntryHost(EntryInput& input, EntryOutput& output, const EntryFields& fields)
        : input_(input),
          output_(output),
          inputLeft_(fields.compressedSize),
          outputRoom_(fields.uncompressedSize) {}

    std::uint64_t written = 0;
    // Why the run ended early, when it did through a failing file operation.
    bool outputFull = false;
    bool readFailed = false;
    bool writeFailed = false;

    std::uint16_t StdoutStatus() override { return status::Ok; }
    bool StdoutIsCharacterDevice() override { return false; }
    std::uint16_t WriteStdout(std::span<const std::uint8_t>, platform::TextKind) override {
        return status::Ok;
    }
    void ReportStdoutFailure(std::string_view) override {}
    void WriteStandardError(std::string_view) override {}
    void SendMessagesToStandardError() override {}
    // Entries are never piped here: their bytes reach the caller as a file's.
    std::uint16_t WriteData(std::span<const std::uint8_t>) override { return status::WriteFault; }

    void PrepareConsole() override {}
    int CursorColumn() override { return 1; }
    int CursorRow() override { return 1; }
    void MoveCursor(int, int) override {}
    void ClearToEndOfLine() override {}
    void DeleteLine() override {}
    std::uint8_t ReadKey() override { return 0; }
    void ShowOnKeyboard(std::span<const std::uint8_t>, platform::TextKind) override {}
    void ClearKeyboardLine() override {}

    std::uint16_t OpenForReading(std::string_view, platform::FileHandle& file) override {
        file = InputFile;
        return status::Ok;
    }
    std::uint16_t Create(std::string_view, std::size_t, const platform::CreateOptions&,
                         platform::CreatedFile& created) override {
        created = platform::CreatedFile{};
        created.file = OutputFile;
        return status::Ok;
    }
    std::uint16_t ReadBlock(platform::FileHandle, std::span<std::uint8_t> into,
                            std::uint16_t& obtained) override {
        // The callback may answer less than asked: the block is filled as far
        // as the data goes, so that a short block means the end.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), inputLeft_));
        std::size_t filled = 0;
        while (filled < wanted) {
            const long count = input_.Read(into.data() + filled, wanted - filled);
            if (count < 0 || static_cast<std::size_t>(count) > wanted - filled) {
                readFailed = true;
                obtained = 0;
                return status::ReadFault;
            }
            if (count == 0) {
                inputLeft_ = 0;
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        inputLeft_ -= std::min<std::uint64_t>(inputLeft_, filled);
        obtained = static_cast<std::uint16_t>(filled);
        return status::Ok;
    }
    std::uint16_t WriteBlock(platform::FileHandle, std::span<const std::uint8_t> bytes) override {
        // Never more than the entry's size: what would pass it is cut off,
        // and the run ends as it would on a full disk.
        const auto room = static_cast<std::size_t>(outputRoom_ - written);
        const std::size_t count = std::min(room, bytes.size());
        if (count > 0 && !output_.Write(bytes.data(), count)) {
            writeFailed = true;
            return status::WriteFault;
        }
        written += count;
        if (count < bytes.size()) {
            outputFull = true;
            return status::DiskFull;
        }
        return status::Ok;
    }
    std::uint16_t FilePosition(platform::FileHandle, std::int32_t& position) override {
        position = 0;
        return status::Ok;
    }
    std::uint16_t Seek(platform::FileHandle, std::int32_t) override { return status::Ok; }
    std::uint16_t FileSize(platform::FileHandle, std::int32_t& size) override {
        size = 0;
        return status::Ok;
    }
    std::uint16_t Close(platform::FileHandle) override { return status::Ok; }
    std::uint16_t SetDateTime(platform::FileHandle, std::uint16_t, std::uint16_t) override {
        return status::Ok;
    }

    std::uint16_t FindFirst(std::string_view, std::size_t, std::uint8_t,
                            std::uint8_t& attributes) override {
        attributes = 0;
        return status::FileNotFound;
    }
    std::uint8_t CurrentDrive() override { return 2; }
    bool CurrentDirectory(std::uint8_t, std::string& directory) override {
        directory.clear();
        return false;
    }

    void* AllocateMemory(std::size_t bytes) override { return std::malloc(bytes); }
    void FreeMemory(void* block) override { std::free(block); }

    void BeforeExit() override {}

  private:
    EntryInput& input_;
    EntryOutput& output_;
    std::uint64_t inputLeft_;
    std::uint64_t outputRoom_;
};

int ResultOf(DecodeEnd end) {
    switch (end) {
        case DecodeEnd::Done:
            return PELVORO_OK;
        case DecodeEnd::InvalidCode:
            return PELVORO_ERROR_INVALID_CODE;
        case DecodeEnd::StackOverflow:
            return PELVORO_ERROR_STACK_OVERFLOW;
        case DecodeEnd::AmbiguousTree:
            return PELVORO_ERROR_AMBIGUOUS_TREE;
        case DecodeEnd::IncorrectCode:
            return PELVORO_ERROR_INCORRECT_CODE;
    }
    return PELVORO_ERROR_INVALID_CODE;
}

// The state of one decoding, built afresh for each call.
struct Entry {
    explicit Entry(EntryHost& host)
        : system(host),
          reader(system),
          source(system, reader),
          sink(system),
          context{system, reader, source, sink},
          window(sink),
          inputBuffer(system.allocator),
          outputBuffer(system.allocator) {}

    platform::System system;
    ArchiveReader reader;
    CompressedSource source;
    OutputSink sink;
    MethodContext context;
    SlidingWindow window;
    platform::OwnedBlock inputBuffer;
    platform::OwnedBlock outputBuffer;
    CountedString name{"ENTRY"};
};

// A decoder made for one entry, its tables allocated; null when there was
// no memory for either.
template <typename Decoder, typename... Arguments>
std::unique_ptr<Decoder> Prepared(bool (Decoder::*allocate)(), Arguments&... arguments) {
    std::unique_ptr<Decoder> decoder(new (std::nothrow) Decoder(arguments...));
    if (decoder && !((*decoder).*allocate)()) decoder.reset();
    return decoder;
}

// Runs the entry's method, as the program's dispatch does, up to the end of
// its data; answers how it ended, or -1 for a missing decoder (no memory).
int RunMethod(Entry& entry, unsigned method, bool& badControl) {
    switch (method) {
        case 0:
            CopyStoredData(entry.source, entry.sink);
            return PELVORO_OK;
        case 1: {
            auto decoder = Prepared(&UnShrinkDecoder::AllocateUnShrink, entry.context);
            if (!decoder) return PELVORO_ERROR_NO_MEMORY;
            decoder->OnBadControl = [&badControl] { badControl = true; };
            const DecodeEnd end = decoder->UnShrink();
            // The program writes what was decoded before the overflow.
            if (end == DecodeEnd::StackOverflow) entry.sink.FlushOutput();
            return ResultOf(end);
        }
        case 2:
        case 3:
        case 4:
        case 5: {
            auto decoder =
                Prepared(&UnReduceDecoder::AllocateUnReduce, entry.context, entry.window);
            if (!decoder) return PELVORO_ERROR_NO_MEMORY;
            return ResultOf(decoder->UnReduce());
        }
        case 6: {
            auto decoder = Prepared(&ExplodeDecoder::AllocateExplode, entry.context, entry.window);
            if (!decoder) return PELVORO_ERROR_NO_MEMORY;
            return ResultOf(decoder->Explode());
        }
        default:
            return PELVORO_ERROR_UNKNOWN_METHOD;
    }
}

}  // namespace

int DecodeEntry(const EntryFields& fields, EntryInput& input, EntryOutput& output,
                std::uint64_t& written) {
    written = 0;
    // The sizes a local header holds, and the budget the program's streams count.
    if (fields.compressedSize > 0x7FFFFFFFU || fields.uncompressedSize > 0xFFFFFFFFU ||
        fields.flags > 0xFFFFU)
        return PELVORO_ERROR_ARGUMENT;
    if (fields.method > 6) return PELVORO_ERROR_UNKNOWN_METHOD;

    EntryHost host(input, output, fields);
    int result = PELVORO_OK;
    bool badControl = false;
    try {
        auto entry = std::make_unique<Entry>(host);
        if (entry->inputBuffer.Allocate(TransferBufferSize) != status::Ok ||
            entry->outputBuffer.Allocate(OutputSink::BufferSize) != status::Ok)
            return PELVORO_ERROR_NO_MEMORY;
        LocalHeader& header = entry->reader.header;
        header.Method = static_cast<std::uint16_t>(fields.method);
        header.GeneralFlags = static_cast<std::uint16_t>(fields.flags);
        header.CompressedSize = static_cast<std::uint32_t>(fields.compressedSize);
        header.UncompressedSize = static_cast<std::uint32_t>(fields.uncompressedSize);
        entry->reader.SetBuffer(entry->inputBuffer.get());
        entry->sink.SetBuffer(entry->outputBuffer.get());
        entry->reader.OpenEntryData(entry->name);
        entry->sink.CreateOutput(CountedString(), entry->name);
        entry->sink.StartEntry();
        entry->source.StartEntry(header.CompressedCount());
        result = RunMethod(*entry, fields.method, badControl);
        // A fatal report of the program leaves the buffered bytes unwritten.
        if (result == PELVORO_OK) entry->sink.FlushOutput();
    } catch (const platform::ProcessExit&) {
        // Only a failing file operation ends a run this way here.
        written = host.written;
        if (host.readFailed) return PELVORO_ERROR_READ_FAILED;
        if (host.writeFailed) return PELVORO_ERROR_WRITE_FAILED;
        return PELVORO_ERROR_OUTPUT_FULL;
    } catch (const std::bad_alloc&) {
        written = host.written;
        return PELVORO_ERROR_NO_MEMORY;
    } catch (...) {
        // Nothing else is thrown on the way; were anything to be, it must
        // still not reach a C caller.
        written = host.written;
        return PELVORO_ERROR_NO_MEMORY;
    }
    written = host.written;
    if (result != PELVORO_OK) return result;
    if (written < fields.uncompressedSize) return PELVORO_ERROR_DATA_ENDED;
    if (badControl) return PELVORO_ERROR_BAD_CONTROL;
    return PELVORO_OK;
}

}  // namespace pelvoro::library
