#include "driver/archive_walk.h"

#include <algorithm>

#include "driver/failure.h"
#include "names/spec_match.h"

namespace pelvoro {

ArchiveWalk::ArchiveWalk(platform::System& system, const ExtractionRequest& request)
    : system_(system),
      request_(request),
      reader_(system),
      sink_(system),
      source_(system, reader_),
      context_{system, reader_, source_, sink_},
      decompressor_(context_) {}

void ArchiveWalk::AllocateTransferBuffers() {
    // Both requests are made; the buffers are held until the process ends.
    std::uint16_t first = system_.allocator.AllocateBlock(outputBuffer_, TransferBufferSize);
    std::uint16_t second = system_.allocator.AllocateBlock(inputBuffer_, TransferBufferSize);
    if (first != 0 || second != 0) {
        FatalError(system_, CountedString("No hay memoria suficiente para alocar buffers!"));
    }
    sink_.SetBuffer(outputBuffer_);
    reader_.SetBuffer(inputBuffer_);
}

bool ArchiveWalk::Selected() {
    // Specifications in command-line order; the first match ends the search.
    for (std::uint16_t i = 0; i < request_.SpecCount; ++i) {
        if (MatchesSpec(system_.host, request_.SpecList[i], reader_.EntryName)) return true;
    }
    return false;
}

void ArchiveWalk::ExtractArchive() {
    reader_.OpenArchive(request_.ArchiveName);
    while (reader_.ReadLocalHeader()) {
        if (Selected()) {
            ExtractEntry();
        } else {
            reader_.SkipBytes(reader_.header.CompressedCount());
        }
    }
    reader_.CloseArchive();
}

void ArchiveWalk::ExtractEntry() {
    auto& out = system_.messages;
    auto& host = system_.host;
    CountedString path = request_.OutputDirectory + reader_.EntryName;

    std::uint8_t attributes = 0;
    const std::size_t nameStart = std::min(request_.OutputDirectory.View().size(), path.View().size());
    bool exists = host.FindFirst(path.View(), nameStart, 0x3F, attributes) == platform::status::Ok;
    if (exists && request_.ConfirmOverwrite) {
        out.Write("ADVERTENCIA: ");
        out.WritePath(path.View(), nameStart);
        out.Write(" Ya Existe.  Reemplaza (S/N)? ");
        char key = static_cast<char>(out.ReadKey(platform::MessageStream::AfterKey::Echo));
        out.Write(key);
        out.EndLine();
        if (UpperAscii(key) != 'S') {
            reader_.SkipBytes(reader_.header.CompressedCount());
            return;
        }
    }

    if (!sink_.CreateOutput(request_.OutputDirectory, reader_.EntryName)) {
        out.Write("No es posible abrir Archivo de Salida ");
        out.WritePath(path.View(), nameStart);
        out.WriteLine("!  Salteando al proximo...");
        reader_.SkipBytes(reader_.header.CompressedCount());
        return;
    }

    out.Write("PelVorondo: ");
    out.WritePath(path.View(), nameStart);
    out.Write(" ...    ");
    out.Flush();

    decompressor_.Decompress(request_.OutputDirectory);

    // The last percentage is replaced by the completion, in place.
    host.MoveCursor(host.CursorColumn() - 4, host.CursorRow());
    host.ClearToEndOfLine();
    out.WriteLine(" Listo");

    sink_.CloseOutput(reader_.header.ModTime, reader_.header.ModDate);
}

}  // namespace pelvoro
