#include "driver/archive_walk.h"

#include <algorithm>
#include <string>

#include "names/spec_match.h"
#include "reports/failure.h"
#include "streams/output_sink.h"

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

void ArchiveWalk::ReportMissingFolders() {
    if (missingFolders_ == 0) return;
    std::string line = "pelvoro: " + std::to_string(missingFolders_);
    line += missingFolders_ == 1 ? " archivo de " : " archivos de ";
    line.append(request_.ArchiveName.View());
    line += missingFolders_ == 1 ? " no se extrajo porque su carpeta no existe"
                                 : " no se extrajeron porque su carpeta no existe";
    line += " (-d crea las carpetas)";
    system_.host.WriteStandardError(line);
}

void ArchiveWalk::CannotCreate(const CountedString& path, std::size_t nameStart) {
    auto& out = system_.messages;
    entryFailed_ = true;
    out.Write("No es posible abrir Archivo de Salida ");
    out.WritePath(path.View(), nameStart);
    out.WriteLine("!  Salteando al proximo...");
    reader_.SkipBytes(reader_.header.CompressedCount());
}

bool ArchiveWalk::MayReplace(const CountedString& path, std::size_t nameStart) {
    auto& out = system_.messages;
    if (request_.NeverReplace) {
        out.Write("ADVERTENCIA: ");
        out.WritePath(path.View(), nameStart);
        out.WriteLine(" Ya Existe.  No se Reemplaza.");
        reader_.SkipBytes(reader_.header.CompressedCount());
        return false;
    }
    out.Write("ADVERTENCIA: ");
    out.WritePath(path.View(), nameStart);
    out.Write(" Ya Existe.  Reemplaza (S/N)? ");
    char key = static_cast<char>(out.ReadKey(platform::MessageStream::AfterKey::Echo));
    out.Write(key);
    out.EndLine();
    if (UpperAscii(key) == 'S') return true;
    reader_.SkipBytes(reader_.header.CompressedCount());
    return false;
}

void ArchiveWalk::MakeFolder(const CountedString& path, std::size_t nameStart) {
    auto& out = system_.messages;
    out.Flush();
    platform::CreatedFile created;
    const platform::CreateOptions options{platform::CreateMode::Replace, true};
    if (!sink_.CreateOutput(request_.OutputDirectory, reader_.EntryName, options, created)) {
        CannotCreate(path, nameStart);
        return;
    }
    out.Write("PelVorondo: ");
    out.WritePath(path.View(), nameStart);
    out.WriteLine(" ... Carpeta Lista");
    reader_.SkipBytes(reader_.header.CompressedCount());
}

void ArchiveWalk::ExtractEntry() {
    using platform::CreateMode;
    auto& out = system_.messages;
    auto& host = system_.host;
    const LocalHeader& header = reader_.header;
    CountedString path = request_.OutputDirectory + reader_.EntryName;
    const std::size_t nameStart =
        std::min(request_.OutputDirectory.View().size(), path.View().size());

    // Where the data of an entry whose sizes follow it ends cannot be known:
    // nothing is made or emptied for it, and the walk meets its data where
    // the next header is due.
    if (header.SizesUnknown()) {
        entryFailed_ = true;
        return;
    }
    // A name that leads outside the output directory is refused before it
    // can be asked about.
    if (EscapesOutputDirectory(reader_.EntryName)) {
        system_.Record(platform::status::AccessDenied);
        CheckIoStatus(system_);
        CannotCreate(path, nameStart);
        return;
    }
    const std::string_view name = reader_.EntryName.View();
    if (request_.MakeFolders && !name.empty() && (name.back() == '/' || name.back() == '\\')) {
        MakeFolder(path, nameStart);
        return;
    }

    // An entry whose method will not run writes nothing, so nothing is made
    // for it: whether it runs is known once its tables are obtained.
    const bool willRun = decompressor_.PrepareMethod();
    // Only the question (or keeping every existing file) needs to know what
    // is there. For an entry that will be written the exclusive create finds
    // out, one system call less; one that makes nothing has to look, and so
    // does a name with wildcards, which the search matches against others.
    const bool asks = request_.ConfirmOverwrite || request_.NeverReplace;
    const bool looks = asks && (!willRun || name.find_first_of("*?") != std::string_view::npos);
    std::uint8_t attributes = 0;
    const bool exists =
        looks && host.FindFirst(path.View(), nameStart, 0x3F, attributes) == platform::status::Ok;
    if (exists && !MayReplace(path, nameStart)) {
        decompressor_.ReleaseMethod();
        return;
    }
    if (!willRun) entryFailed_ = true;
    platform::CreateOptions options{CreateMode::Replace, request_.MakeFolders};
    if (!willRun) {
        options.mode = CreateMode::Probe;
    } else if (asks && !exists) {
        options.mode = CreateMode::New;
    }
    // The message stream is known to work before anything is made or
    // replaced: a failing standard output ends the run here.
    out.Flush();
    platform::CreatedFile created;
    bool made = sink_.CreateOutput(request_.OutputDirectory, reader_.EntryName, options, created);
    if (made && created.exists) {
        // It appeared after the test: as for any file that exists.
        if (!MayReplace(path, nameStart)) {
            decompressor_.ReleaseMethod();
            return;
        }
        options.mode = CreateMode::Replace;
        out.Flush();
        made = sink_.CreateOutput(request_.OutputDirectory, reader_.EntryName, options, created);
    }
    if (!made) {
        decompressor_.ReleaseMethod();
        if (created.folderMissing && willRun && !request_.MakeFolders) ++missingFolders_;
        CannotCreate(path, nameStart);
        return;
    }

    out.Write("PelVorondo: ");
    out.WritePath(path.View(), nameStart);
    out.Write(" ...    ");
    // A pipe or a log is shown the name of an entry that takes a while; a
    // small one's line goes with the next flush, one write less per entry.
    if (header.UncompressedSize >= ShownAtOnce) out.Flush();

    decompressor_.Decompress(request_.OutputDirectory);
    if (!decompressor_.EntrySound()) entryFailed_ = true;

    // The last percentage is replaced by the completion, in place.
    host.MoveCursor(host.CursorColumn() - 4, host.CursorRow());
    host.ClearToEndOfLine();
    out.WriteLine(" Listo");

    // The old file goes only while the message stream still works.
    if (created.replaces) out.Flush();
    const std::uint16_t closed = sink_.CloseOutput(header.ModTime, header.ModDate);
    if (closed != platform::status::Ok && closeFailure_ == platform::status::Ok)
        closeFailure_ = closed;
}

}  // namespace pelvoro
