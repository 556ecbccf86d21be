#include "driver/archive_walk.h"

#include <algorithm>
#include <string>

#include "names/spec_match.h"
#include "reports/failure.h"

namespace pelvoro {

ArchiveWalk::ArchiveWalk(platform::System& system, const ExtractionRequest& request)
    : system_(system),
      request_(request),
      reader_(system),
      sink_(system),
      source_(system, reader_),
      context_{system, reader_, source_, sink_},
      decompressor_(context_),
      outputBuffer_(system.allocator),
      inputBuffer_(system.allocator) {
    for (std::uint16_t i = 0; i < request_.SpecCount; ++i) {
        specs_[i] = SpecMatcher(system_.host, request_.SpecList[i]);
    }
}

void ArchiveWalk::AllocateTransferBuffers() {
    // Both requests are made; the buffers are held until the process ends.
    std::uint16_t first = outputBuffer_.Allocate(TransferBufferSize);
    std::uint16_t second = inputBuffer_.Allocate(TransferBufferSize);
    if (first != 0 || second != 0) {
        FatalError(system_, CountedString("No hay memoria suficiente para alocar buffers!"));
    }
    sink_.SetBuffer(outputBuffer_.get());
    reader_.SetBuffer(inputBuffer_.get());
}

bool ArchiveWalk::Selected() {
    // Specifications in command-line order; the first match takes the entry.
    // The later ones are still tried while they have matched nothing, so that
    // a specification whose entries an earlier one took counts as used.
    bool found = false;
    for (std::uint16_t i = 0; i < request_.SpecCount; ++i) {
        if (found && specUsed_[i]) continue;
        if (specs_[i].Matches(system_.host, reader_.EntryName)) {
            specUsed_[i] = true;
            found = true;
        }
    }
    return found;
}

int ArchiveWalk::ExitStatus() const {
    if (closeFailure_ != platform::status::Ok) return closeFailure_;
    if (entryFailed_ || !reader_.CentralDirectoryMet) return 1;
    if (request_.SpecsTyped) {
        for (std::uint16_t i = 0; i < request_.SpecCount; ++i) {
            if (!specUsed_[i]) return 1;
        }
    }
    return 0;
}

void ArchiveWalk::ReportUnusedSpecifications() {
    if (!request_.SpecsTyped) return;
    for (std::uint16_t i = 0; i < request_.SpecCount; ++i) {
        if (specUsed_[i]) continue;
        std::string line = "pelvoro: ningun archivo de ";
        line.append(request_.ArchiveName.View());
        line += " coincide con \"";
        line.append(request_.SpecAsTyped[i].View());
        line += "\"";
        system_.host.WriteStandardError(line);
    }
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
    const std::size_t nameStart =
        std::min(request_.OutputDirectory.View().size(), path.View().size());
    // Only the question needs to know; without it the create alone meets
    // whatever is in the way.
    bool exists = request_.ConfirmOverwrite &&
                  host.FindFirst(path.View(), nameStart, 0x3F, attributes) == platform::status::Ok;
    if (exists) {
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

    // An entry whose method will not run writes nothing, so an existing file
    // of its name is neither emptied nor stamped; whether it runs is known
    // once its tables are obtained, before the file is created.
    const bool willRun = decompressor_.PrepareMethod();
    const auto mode = willRun ? platform::CreateMode::Replace : platform::CreateMode::KeepExisting;
    if (!willRun) entryFailed_ = true;
    if (!sink_.CreateOutput(request_.OutputDirectory, reader_.EntryName, mode)) {
        decompressor_.ReleaseMethod();
        entryFailed_ = true;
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
    if (!decompressor_.EntrySound()) entryFailed_ = true;

    // The last percentage is replaced by the completion, in place.
    host.MoveCursor(host.CursorColumn() - 4, host.CursorRow());
    host.ClearToEndOfLine();
    out.WriteLine(" Listo");

    const std::uint16_t closed = sink_.CloseOutput(reader_.header.ModTime, reader_.header.ModDate);
    if (closed != platform::status::Ok && closeFailure_ == platform::status::Ok)
        closeFailure_ = closed;
}

}  // namespace pelvoro
