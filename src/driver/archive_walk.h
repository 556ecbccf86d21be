// The walk over the archive, one local header after another, and the
// extraction of one selected entry.
#pragma once

#include "driver/program.h"
#include "methods/dispatch.h"
#include "methods/method_context.h"
#include "streams/archive_reader.h"
#include "streams/compressed_source.h"
#include "streams/output_sink.h"

namespace pelvoro {

class ArchiveWalk {
  public:
    ArchiveWalk(platform::System& system, const ExtractionRequest& request);
    // A run that ends from inside the walk unwinds through here; the buffers
    // go back so that a leak checker sees only real leaks.
    ~ArchiveWalk() { FreeTransferBuffers(); }
    ArchiveWalk(const ArchiveWalk&) = delete;
    ArchiveWalk& operator=(const ArchiveWalk&) = delete;

    // Takes the two transfer buffers; ends the program when either is missing.
    void AllocateTransferBuffers();
    // Gives the two buffers back once the run is over and nothing reads them.
    void FreeTransferBuffers() {
        system_.allocator.FreeBlock(outputBuffer_);
        system_.allocator.FreeBlock(inputBuffer_);
    }
    void ExtractArchive();

  private:
    void ExtractEntry();
    bool Selected();

    platform::System& system_;
    const ExtractionRequest& request_;
    ArchiveReader reader_;
    OutputSink sink_;
    CompressedSource source_;
    MethodContext context_;
    Decompressor decompressor_;
    platform::BlockReference outputBuffer_ = nullptr;
    platform::BlockReference inputBuffer_ = nullptr;
};

}  // namespace pelvoro
