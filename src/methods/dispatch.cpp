/*
 * Takes one entry from its header's method to a CRC verdict. PrepareMethod picks the decoder and
 * obtains its tables, Decompress runs it from the shared source into the shared sink, and
 * ReleaseMethod gives the tables back when Decompress is not reached. The members prepared_ and
 * ready_ carry the choice and its success from one call to the next. A decoder's fault goes
 * through ReportDecodeEnd, which ends the program, while a method that cannot run costs only its
 * own entry, which is skipped.
 */
#include "methods/dispatch.h"

#include <algorithm>

#include "reports/failure.h"

namespace pelvoro {

Decompressor::Decompressor(MethodContext& context) : context_(context), window_(context.sink) {}

// Takes four bits at a time from the top, so leading zeros stay: 0x1A2B gives "00001A2Bh".
CountedString HexLong(std::uint32_t v) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    CountedString text;
    for (int shift = 28; shift >= 0; shift -= 4) text.Append(digits[(v >> shift) & 0xFU]);
    text.Append('h');
    return text;
}

// The fault cases have no break because each ends in FatalError or ExitProcess, from which control
// is not expected back. Only Done returns to the caller.
void ReportDecodeEnd(MethodContext& context, DecodeEnd end, std::uint16_t stackDepth) {
    auto& system = context.system;
    auto& out = system.messages;
    switch (end) {
        case DecodeEnd::Done:
            return;
        case DecodeEnd::InvalidCode:
            FatalError(system, CountedString("Codigo Invalido encontrado!"));
        case DecodeEnd::StackOverflow:
            // Whatever was decoded before the looping code reaches the file;
            // the file is left as it is, without its date and time.
            context.sink.FlushOutput();
            out.EndLine();
            out.Write("Stack Overflow (");
            out.WriteNumber(stackDepth);
            out.WriteLine(")!");
            system.ExitProcess(FatalStatus);
        case DecodeEnd::AmbiguousTree:
            out.EndLine();
            FatalError(system, CountedString("Arbol Ambiguo Shannon-Fano encontrado!"));
        case DecodeEnd::IncorrectCode:
            out.EndLine();
            FatalError(system, CountedString("Codigo Shannon-Fano incorrecto !"));
    }
}

// Unlike the faults above, this returns after the key, so the decoder that called the hook carries
// on.
void ShowBadControlPrompt(MethodContext& context) {
    auto& out = context.system.messages;
    auto& host = context.system.host;
    out.EndLine();
    out.WriteLine("Codigo 256 no seguido por 1 o 2 !");
    out.EndLine();
    out.Write("Oprima Una Tecla Para Continuar ...");
    out.ReadKey(platform::MessageStream::AfterKey::Clear);
    // The prompt goes away and the cursor stays on its row for whatever follows.
    host.DeleteLine();
    host.MoveCursor(1, host.CursorRow());
}

void CopyStoredData(CompressedSource& source, OutputSink& sink) {
    // Whole buffered runs at a time, to the budget or to the first byte the
    // archive no longer has: nothing is written in place of missing data.
    while (source.CompressedRemaining() > 0) {
        // Once the reader's buffer is used up, what fills the output buffer
        // is read straight into it: one read, one CRC and one write for each
        // block, no copy. The output is written in the same blocks; only the
        // archive's reads are cut at other places, and the reader's buffer
        // starts afresh for the rest of the entry.
        if (source.CanReadStraight(sink.Room())) {
            // The bytes read land directly in the sink's own buffer. Advancing next by the count
            // read is what tells CloseRun how much was added.
            OutputRun out = sink.OpenRun();
            out.next += source.ReadStraight(std::span(out.next, out.end));
            sink.CloseRun(out);
            continue;
        }
        auto run = source.TakeRun(source.CompressedRemaining());
        if (!run.empty()) {
            sink.PutBytes(run);
            continue;
        }
        // With no buffered run to lend, one byte is asked for singly; a negative answer means the
        // data ended before the budget did, and the copy stops short.
        const std::int16_t b = source.NextCompressedByte();
        if (b < 0) break;
        sink.PutByte(static_cast<std::uint8_t>(b));
    }
}

void Decompressor::CopyStored() {
    CopyStoredData(context_.source, context_.sink);
}

void Decompressor::SkipEntry() {
    auto& out = context_.system.messages;
    const auto& reader = context_.reader;
    out.Write("Salteando ");
    out.WriteArchiveText(reader.EntryName);
    out.WriteLine(" ...");
    context_.reader.SkipBytes(reader.header.CompressedCount());
    // Seeds the running CRC so that FinishCrc yields the header's value and Decompress prints no
    // warning: for a header CRC of 0x12345678 the seed is 0xEDCBA987.
    context_.sink.ResetCrc(~reader.header.Crc32);
}

void Decompressor::PassOverRest() {
    context_.source.SkipRest();
}

// ready_ starts false, so a decoder that could not be made leaves it so without a branch of its
// own. prepared_ is set even then, which lets Decompress choose the right memory message.
bool Decompressor::PrepareMethod() {
    ready_ = false;
    switch (context_.reader.header.Method) {
        case 0:
            prepared_ = Prepared::Stored;
            ready_ = true;
            break;
        case 1:
            prepared_ = Prepared::UnShrink;
            if (auto* d = Made(unShrink_, context_)) {
                // The decoder outlives the entry, so the hook is set once and one already present
                // is kept. The lambda holds this, which ties the decoder to the Decompressor that
                // owns it.
                if (!d->OnBadControl) d->OnBadControl = [this] { ShowBadControlPrompt(context_); };
                ready_ = d->AllocateUnShrink();
            }
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            prepared_ = Prepared::UnReduce;
            // UnReduce and Explode borrow the same window_, which works because one method is
            // prepared at a time.
            if (auto* d = Made(unReduce_, context_, window_)) ready_ = d->AllocateUnReduce();
            break;
        case 6:
            prepared_ = Prepared::Explode;
            if (auto* d = Made(explode_, context_, window_)) ready_ = d->AllocateExplode();
            break;
        default:
            // Unknown is distinct from Nothing, so Decompress does not prepare a second time.
            prepared_ = Prepared::Unknown;
            break;
    }
    return ready_;
}

// Frees the tables but keeps the decoder object for later entries. The pointer is tested because
// prepared_ is set even when making the decoder failed.
void Decompressor::ReleaseMethod() {
    switch (prepared_) {
        case Prepared::UnShrink:
            if (unShrink_) unShrink_->FreeUnShrink();
            break;
        case Prepared::UnReduce:
            if (unReduce_) unReduce_->FreeUnReduce();
            break;
        case Prepared::Explode:
            if (explode_) explode_->FreeExplode();
            break;
        default:
            break;
    }
    prepared_ = Prepared::Nothing;
    ready_ = false;
}

void Decompressor::Decompress(const CountedString& outputDirectory) {
    auto& sink = context_.sink;
    auto& out = context_.system.messages;
    const LocalHeader& header = context_.reader.header;

    // A preparation that failed is not tried again here, since prepared_ already names the method.
    if (prepared_ == Prepared::Nothing) PrepareMethod();
    sink.StartEntry();
    context_.source.StartEntry(header.CompressedCount());
    // Saved now because ready_ is cleared before the verdict that needs it.
    const bool ran = ready_;

    switch (prepared_) {
        case Prepared::Stored:
            CopyStored();
            break;
        case Prepared::UnShrink:
            RunMethod(
                unShrink_.get(), [](UnShrinkDecoder& d) { return d.UnShrink(); },
                [](UnShrinkDecoder& d) { d.FreeUnShrink(); },
                "No hay Memoria Suficiente (UnShrink)!");
            break;
        case Prepared::UnReduce:
            RunMethod(
                unReduce_.get(), [](UnReduceDecoder& d) { return d.UnReduce(); },
                [](UnReduceDecoder& d) { d.FreeUnReduce(); },
                "No hay Memoria Suficiente (UnReduce)!");
            break;
        case Prepared::Explode:
            RunMethod(
                explode_.get(), [](ExplodeDecoder& d) { return d.Explode(); },
                [](ExplodeDecoder& d) { d.FreeExplode(); }, "No hay Memoria Suficiente (Explode)!");
            break;
        default:
            out.Write("Metodo de compresion desconocido ");
            out.WriteArchiveText(context_.reader.EntryName);
            out.EndLine();
            SkipEntry();
            break;
    }
    // RunMethod has already released the tables, so resetting the state is enough; the next entry
    // then prepares afresh.
    prepared_ = Prepared::Nothing;
    ready_ = false;

    const std::uint32_t crc = sink.FinishCrc();
    // A matching CRC is not enough: a skipped entry matches through the seed set in SkipEntry, and
    // ran keeps it from counting as sound.
    entrySound_ = ran && crc == header.Crc32;
    if (crc == header.Crc32) return;
    out.EndLine();
    out.Write("ADVERTENCIA: Archivo ");
    out.WritePath((outputDirectory + context_.reader.EntryName).View(), outputDirectory.Length());
    out.WriteLine(" falla el chequeo de CRC!");
    out.Write("   CRC Grabado   = ");
    out.Write(HexLong(header.Crc32));
    out.Write("   CRC Calculado = ");
    out.Write(HexLong(crc));
    out.EndLine();
}

}  // namespace pelvoro
