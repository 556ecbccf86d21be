// The walk over the archive, one local header after another, and the
// extraction of one selected entry.
#pragma once

#include "driver/command_line.h"
#include "methods/dispatch.h"
#include "methods/method_context.h"
#include "names/spec_match.h"
#include "streams/archive_reader.h"
#include "streams/compressed_source.h"
#include "streams/output_sink.h"

namespace pelvoro {

class ArchiveWalk {
  public:
    ArchiveWalk(platform::System& system, const ExtractionRequest& request);
    ArchiveWalk(const ArchiveWalk&) = delete;
    ArchiveWalk& operator=(const ArchiveWalk&) = delete;

    // Takes the two transfer buffers; ends the program when either is missing.
    void AllocateTransferBuffers();
    // Gives the two buffers back once the run is over and nothing reads them.
    // Whichever way the run ends, they also go back when the walk does.
    void FreeTransferBuffers() {
        outputBuffer_.Release();
        inputBuffer_.Release();
    }
    void ExtractArchive();
    // The walk the request's mode asks for: extraction, test, list or pipe.
    void Run();

    // The exit status of a walk that reached its end: the status of a failed
    // close of an output file; 1 when a selected entry was not written or
    // failed its CRC check, when the archive's file ended where a header was
    // due, or when a typed specification selected nothing; 0 otherwise.
    int ExitStatus() const;
    // One line on standard error for each typed specification that matched
    // no entry; after the message stream has been flushed.
    void ReportUnusedSpecifications();
    // The status of the first close of an output file that failed, or 0.
    std::uint16_t CloseFailure() const { return closeFailure_; }

    // One line on standard error when entries were left out because a folder
    // of their path does not exist; after the message stream has been flushed.
    void ReportMissingFolders();

  private:
    // The size from which an entry's name line is written before it is
    // decoded, not with the next line.
    static constexpr std::uint32_t ShownAtOnce = 64 * 1024;

    void ExtractEntry();
    // The creation-failure line (its reason printed before), and the skip.
    void CannotCreate(const CountedString& path, std::size_t nameStart);
    // Asked about an existing file (or told that it is kept): true to
    // replace it; otherwise the entry's data has been passed over.
    bool MayReplace(const CountedString& path, std::size_t nameStart);
    // A folder entry when folders are made.
    void MakeFolder(const CountedString& path, std::size_t nameStart);
    bool Selected();
    // Tests (CheckOnly) or pipes (StandardOutput) every selected entry;
    // nothing is created or stamped and no question is asked.
    void DecodeArchive(SinkTarget target);
    void DecodeEntry(SinkTarget target);
    // Lists the local headers as the walk meets them; nothing is decoded.
    void ListArchive();
    void ListEntry();

    platform::System& system_;
    const ExtractionRequest& request_;
    ArchiveReader reader_;
    OutputSink sink_;
    CompressedSource source_;
    MethodContext context_;
    Decompressor decompressor_;
    platform::OwnedBlock outputBuffer_;
    platform::OwnedBlock inputBuffer_;
    // The specifications, expanded once; which of them matched an entry,
    // whether or not they took it.
    std::array<SpecMatcher, 20> specs_{};
    std::array<bool, 20> specUsed_{};
    bool entryFailed_ = false;
    // Entries not written because a folder of their path does not exist.
    unsigned missingFolders_ = 0;
    // What DecodeArchive and ListArchive count.
    std::uint32_t entriesSeen_ = 0;
    std::uint32_t entriesFailed_ = 0;
    std::uint64_t totalCompressed_ = 0;
    std::uint64_t totalUncompressed_ = 0;
    std::uint16_t closeFailure_ = platform::status::Ok;
};

}  // namespace pelvoro
