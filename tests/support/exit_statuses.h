// The one table of the ways a run ends and the exit status of each, which
// both the in-process runs (tests/driver/outcome_test.cpp) and the runs of
// the real binary (tests/driver/binary_outcome_test.cpp) go through.
#pragma once

#include <string>
#include <vector>

#include "support/mini_zip.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro::testing {

struct StatusRow {
    const char* what;
    std::vector<std::string> arguments;  // the archive is DATOS.ZIP
    std::vector<std::uint8_t> archive;
    // Keys for the question; when there are any, A.TXT exists before the run.
    std::string input;
    // The output file may take this many bytes (a file-size limit for the
    // binary, the in-memory disk's room in process); 0 for no limit.
    long fileSpace;
    int status;
    std::string errors;  // what the binary's standard error must hold, when not empty
    std::string shows;   // text standard output must hold
};

// A text of size bytes in lines of a file of the time.
inline std::vector<std::uint8_t> StatusText(std::size_t size) {
    std::string text;
    for (int k = 0; text.size() < size; ++k)
        text += "renglon " + std::to_string(k % 41) + " de un archivo de 1993\r\n";
    text.resize(size);
    return {text.begin(), text.end()};
}

// An entry A.TXT of hand-made compressed data, with the sizes and CRC of a text.
inline std::vector<std::uint8_t> HandMade(zipwriter::Method method,
                                          const std::vector<std::uint8_t>& compressed) {
    zipwriter::Archive archive;
    archive.AddCompressed("A.TXT", StatusText(100), method, compressed);
    return archive.Bytes();
}

inline std::vector<StatusRow> StatusRows() {
    const auto sound = MiniZip().Add("A.TXT", Bytes("a")).Bytes();
    const auto big = MiniZip().Add("A.TXT", StatusText(40000)).Bytes();
    const auto cutAfterData = MiniZip().Add("A.TXT", Bytes("a")).WithoutCentralDirectory().Bytes();
    const auto withCrc = [](std::uint32_t crc) {
        return MiniZip().Add(MiniEntry{.name = "A.TXT", .data = Bytes("a"), .crc = crc}).Bytes();
    };
    const auto deflated =
        MiniZip().Add(MiniEntry{.name = "A.TXT", .data = Bytes("a"), .method = 8}).Bytes();
    // A full disk inside each decoder, whose blocks are held at that moment.
    const auto bigAs = [](zipwriter::Method method) {
        return zipwriter::Archive().Add("A.TXT", StatusText(40000), method).Bytes();
    };
    // Three lengths of 1 bit: more codes than the code space holds.
    const auto ambiguous = HandMade(zipwriter::Method::Implode,
                                    {0, 0x20, 3, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF, 0xFF, 0xFF});
    // A prefix chain that loops on itself.
    const auto looping =
        HandMade(zipwriter::Method::Shrink,
                 zipwriter::BitWriter().Put(257, 9).Put(65, 9).Put(257, 9).Finish());
    const std::string fatal = "Returning to DOS";
    return {
        {"usage", {}, sound, "", 0, 255, "", ""},
        {"sound", {"datos"}, sound, "", 0, 0, "", ""},
        {"the user declined the only entry", {"datos"}, sound, "n", 0, 0, "", ""},
        {"empty file", {"datos"}, {}, "", 0, 1, "", ""},
        // Passed over, the entry's data ends where a header was due; read to
        // its end, the missing header reads as FF bytes: a fatal error.
        {"cut right after a declined entry's data", {"datos"}, cutAfterData, "n", 0, 1, "", ""},
        {"cut right after an extracted entry's data", {"datos"}, cutAfterData, "", 0, 2, "", fatal},
        {"a CRC mismatch", {"datos"}, withCrc(1), "", 0, 1, "", "falla el chequeo de CRC!"},
        {"a CRC mismatch, replacing", {"!", "datos"}, withCrc(7), "", 0, 1, "", ""},
        {"a method that does not run", {"datos"}, deflated, "", 0, 1, "", "Salteando"},
        {"a method that does not run, replacing", {"!", "datos"}, deflated, "", 0, 1, "", ""},
        {"an unsafe name",
         {"datos"},
         MiniZip().Add("../A.TXT", Bytes("a")).Bytes(),
         "",
         0,
         1,
         "",
         ""},
        {"an unsafe name outside",
         {"datos"},
         MiniZip().Add("../FUERA.TXT", Bytes("a")).Bytes(),
         "",
         0,
         1,
         "",
         ""},
        {"a typed specification that selected nothing",
         {"datos", "*.TXT", "*.DAT"},
         sound,
         "",
         0,
         1,
         "",
         ""},
        {"a specification that selected nothing, replacing",
         {"!", "datos", "NADA.*"},
         sound,
         "",
         0,
         1,
         "pelvoro: ningun archivo de DATOS.ZIP coincide con \"NADA.*\"\n",
         ""},
        {"no local header first", {"datos"}, Bytes("MZ\x90\x00"), "", 0, 2, "", fatal},
        {"an invalid header", {"datos"}, Bytes("MZ\x90"), "", 0, 2, "", fatal},
        {"cut inside a header", {"datos"}, Bytes("PK\x03\x04\x0a\x00"), "", 0, 2, "", fatal},
        {"cut inside a header, shorter", {"datos"}, Bytes("PK\x03\x04\x14"), "", 0, 2, "", fatal},
        {"no such archive", {"nada"}, sound, "", 0, 2, "", ""},
        {"a decoder's fatal error",
         {"datos"},
         ambiguous,
         "",
         0,
         2,
         "",
         "Arbol Ambiguo Shannon-Fano encontrado!\r\nReturning to DOS"},
        {"a stack overflow", {"datos"}, looping, "", 0, 2, "", "Stack Overflow (8192)!"},
        {"output file cannot be written", {"!", "datos"}, big, "", 10000, 101, "", "Disco LLeno"},
        {"full disk while unshrinking",
         {"!", "datos"},
         bigAs(zipwriter::Method::Shrink),
         "",
         10000,
         101,
         "",
         "Disco LLeno"},
        {"full disk while unreducing",
         {"!", "datos"},
         bigAs(zipwriter::Method::Reduce4),
         "",
         10000,
         101,
         "",
         "Disco LLeno"},
        {"full disk while exploding",
         {"!", "datos"},
         bigAs(zipwriter::Method::Implode),
         "",
         10000,
         101,
         "",
         "Disco LLeno"},
        {"help", {"--help"}, sound, "", 0, 0, "", "Uso:"},
        {"version", {"--version"}, sound, "", 0, 0, "", "pelvoro 1."},
    };
}

}  // namespace pelvoro::testing
