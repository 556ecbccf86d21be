#include "methods/dispatch.h"

#include <algorithm>

namespace pelvoro {

Decompressor::Decompressor(MethodContext& context) : context_(context), window_(context.sink) {}

CountedString HexLong(std::uint32_t v) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    CountedString text;
    for (int shift = 28; shift >= 0; shift -= 4) text.Append(digits[(v >> shift) & 0xFU]);
    text.Append('h');
    return text;
}

void Decompressor::CopyStored() {
    auto& source = context_.source;
    auto& sink = context_.sink;
    // Whole buffered runs at a time; the budget alone ends the loop, and bytes
    // missing at the end of the archive are written as 0xFF.
    while (source.CompressedRemaining > 0) {
        auto run = source.TakeRun(source.CompressedRemaining);
        if (!run.empty()) {
            sink.PutBytes(run);
        } else {
            sink.PutByte(static_cast<std::uint8_t>(source.NextCompressedByte() & 0xFF));
        }
    }
}

void Decompressor::SkipEntry() {
    auto& out = context_.system.messages;
    const auto& reader = context_.reader;
    out.Write("Salteando ");
    out.WriteArchiveText(reader.EntryName);
    out.WriteLine(" ...");
    context_.reader.SkipBytes(reader.header.CompressedCount());
    context_.sink.ResetCrc(~reader.header.Crc32);
}

void Decompressor::Decompress(const CountedString& outputDirectory) {
    auto& sink = context_.sink;
    auto& out = context_.system.messages;
    const LocalHeader& header = context_.reader.header;

    sink.ResetCrc(0xFFFFFFFFU);
    sink.BytesWritten = 0;
    context_.source.StartEntry(header.CompressedCount());

    switch (header.Method) {
        case 0:
            CopyStored();
            break;
        case 1: {
            UnShrinkDecoder& unShrink = Made(unShrink_, context_);
            RunMethod([&] { return unShrink.AllocateUnShrink(); }, [&] { unShrink.UnShrink(); },
                      [&] { unShrink.FreeUnShrink(); }, "No hay Memoria Suficiente (UnShrink)!");
            break;
        }
        case 2:
        case 3:
        case 4:
        case 5: {
            UnReduceDecoder& unReduce = Made(unReduce_, context_, window_);
            RunMethod([&] { return unReduce.AllocateUnReduce(); }, [&] { unReduce.UnReduce(); },
                      [&] { unReduce.FreeUnReduce(); }, "No hay Memoria Suficiente (UnReduce)!");
            break;
        }
        case 6: {
            ExplodeDecoder& explode = Made(explode_, context_, window_);
            RunMethod([&] { return explode.AllocateExplode(); }, [&] { explode.Explode(); },
                      [&] { explode.FreeExplode(); }, "No hay Memoria Suficiente (Explode)!");
            break;
        }
        // Methods 1 to 6 plug in here: allocate; run only when that succeeded,
        // otherwise the memory message and SkipEntry(); free in both cases.
        default:
            out.Write("Metodo de compresion desconocido ");
            out.WriteArchiveText(context_.reader.EntryName);
            out.EndLine();
            SkipEntry();
            break;
    }

    sink.FoldCrc();
    sink.RunningCrc = ~sink.RunningCrc;
    if (sink.RunningCrc == header.Crc32) return;
    out.EndLine();
    out.Write("ADVERTENCIA: Archivo ");
    out.WritePath((outputDirectory + context_.reader.EntryName).View(), outputDirectory.Length());
    out.WriteLine(" falla el chequeo de CRC!");
    out.Write("   CRC Grabado   = ");
    out.Write(HexLong(header.Crc32));
    out.Write("   CRC Calculado = ");
    out.Write(HexLong(sink.RunningCrc));
    out.EndLine();
}

}  // namespace pelvoro
