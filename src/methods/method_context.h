// What a decompressor works with: the entry's header, its compressed bits,
// the output sink and the host.
#pragma once

#include "platform/system.h"
#include "streams/archive_reader.h"
#include "streams/compressed_source.h"
#include "streams/output_sink.h"

namespace pelvoro {

struct MethodContext {
    platform::System& system;
    ArchiveReader& reader;  // reader.header is the current entry's LocalHeader
    CompressedSource& source;
    OutputSink& sink;
};

}  // namespace pelvoro
