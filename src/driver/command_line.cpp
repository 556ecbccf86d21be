/*
 * Turns the argument list into the request that the archive walk follows, and recognises a lone
 * help or version option. The caller asks InfoRequestOf first and parses only when no information
 * was requested. Both build the archive's name through ArchiveNameOf, so the probe and the
 * extraction look for the same file. Parsing consults the host's file system, so the same argument
 * can be an output directory in one place and a specification in another.
 */
#include "driver/command_line.h"

#include "names/spec_match.h"

#ifndef PELVORO_VERSION
#define PELVORO_VERSION "1.0"
#endif

namespace pelvoro {

// Must not return: ParseCommandLine indexes the argument list right after calling it for a missing
// argument.
void ShowUsage(platform::System& system, int exitStatus) {
    static constexpr std::string_view lines[] = {
        "   Uso:   PelVoro [!] ArchivoZIP [Salida] [Archivos [...]]",
        "   !          -  Parametro Optativo, de ingresarse al descompactar, si los",
        "                 archivos existen los reemplaza sin pedir confirmacion",
        "   ArchivoZIP -  Nombre del Archivo ZIP a DesCompactar",
        "   Salida     -  Directorio en donde se DesCompactaran los Archivos",
        "   Archivos   -  Lista de Archivos a DesCompactar ",
        "",
        "   La lista de Archivos puede tener \"*\"",
        "   Si no se ingresa Salida se asume el directorio Default",
        "   Si no se ingresa Archivos se Asume *.*",
        "",
        " EJEMPLO : ",
        "              PelVORO datos C:\\DOS *.dat ",
        "",
        " En este ejemplo se descompactaran los archivos *.dat que existan",
        " dentro del archivo datos.zip colocandolos en el directorio c:\\DOS",
        "",
        " EJEMPLO : ",
        "              PelVORO ! datos ",
        "",
        " En este ejemplo se descompactaran TODOS los archivos que existan",
        " en el archivo datos.zip colocandolos en el directorio Default, si los",
        " archivos YA existian los reemplaza SIN PEDIR CONFIRMACION, (Parametro !)",
    };
    for (std::string_view line : lines) system.messages.WriteLine(line);
    system.ExitProcess(exitStatus);
}

namespace {

// The archive argument upper-cased (a to z only), with ".ZIP" added when it
// holds no dot anywhere.
CountedString ArchiveNameOf(std::string_view argument) {
    const CountedString typed(argument);
    CountedString name;
    for (char c : typed.View()) name.Append(UpperAscii(c));
    // The whole path is searched: "datos" becomes "DATOS.ZIP", but "..\datos" becomes "..\DATOS"
    // with nothing added.
    if (name.View().find('.') == std::string_view::npos) name.Append(".ZIP");
    return name;
}

}  // namespace

std::string_view VersionLine() {
    return "pelvoro " PELVORO_VERSION " (PelVORO, Abril 1994)";
}

InfoRequest InfoRequestOf(platform::System& system, std::span<const std::string_view> arguments) {
    if (arguments.size() != 1) return InfoRequest::None;
    InfoRequest asked = InfoRequest::None;
    if (arguments[0] == "--help" || arguments[0] == "-h") asked = InfoRequest::Help;
    if (arguments[0] == "--version") asked = InfoRequest::Version;
    if (asked == InfoRequest::None) return asked;
    // An archive of that name, found as the archive would be, is extracted
    // as always; only a name that leads nowhere is the question.
    platform::FileHandle file = platform::NoFile;
    // "--help" is probed as "--HELP.ZIP", since it holds no dot.
    const std::uint16_t found =
        system.host.OpenForReading(ArchiveNameOf(arguments[0]).View(), file);
    if (found == platform::status::Ok) {
        system.host.Close(file);
        return InfoRequest::None;
    }
    // Only a missing file or path confirms the option. Any other failure answers None, so the run
    // goes on to treat the argument as an archive.
    return found == platform::status::FileNotFound || found == platform::status::PathNotFound
               ? asked
               : InfoRequest::None;
}

ExtractionRequest ParseCommandLine(platform::System& system,
                                   std::span<const std::string_view> arguments) {
    ExtractionRequest request;
    const std::size_t count = arguments.size();
    if (count == 0) ShowUsage(system);
    std::size_t archiveIndex = 0;
    // The mark counts only as the first argument; further on, "!" is tried as a directory or taken
    // as a specification.
    if (arguments[0] == "!") {
        request.ConfirmOverwrite = false;
        if (count < 2) ShowUsage(system);
        archiveIndex = 1;
    }

    request.ArchiveName = ArchiveNameOf(arguments[archiveIndex]);

    for (std::size_t k = archiveIndex + 1; k < count; ++k) {
        CountedString t(arguments[k]);
        // The search takes the name without its closing backslash, and a directory gets it back
        // below: "OUT\" is searched as "OUT" and stored as "OUT\".
        if (!t.Empty() && t.Last() == '\\') t.RemoveLast();
        // The first entry the directory search finds decides: a directory makes
        // the argument the output directory, anything else a specification.
        std::uint8_t attributes = 0;
        std::uint16_t found = system.host.FindFirst(t.View(), t.View().size(),
                                                    platform::AttributeDirectory, attributes);
        if (found == platform::status::Ok && (attributes & platform::AttributeDirectory) != 0) {
            // Directories may stand before, between or after specifications; when several are
            // given, the last one wins.
            request.OutputDirectory = t;
            if (request.OutputDirectory.Last() != '\\') request.OutputDirectory.Append('\\');
            continue;
        }
        // SpecList holds 20 entries; a specification typed after they are full is passed over.
        if (request.SpecCount < request.SpecList.size()) {
            // Entry names are in code page 437; a typed UTF-8 specification is
            // compared in it too.
            request.SpecList[request.SpecCount++] = SpecFromArgument(t.View());
        }
    }
    // Taken before the default goes in, because a "*.*" nobody typed must not count as an unused
    // specification in the walk's exit status or its report.
    request.SpecsTyped = request.SpecCount > 0;
    if (request.SpecCount == 0) {
        request.SpecList[0] = CountedString("*.*");
        request.SpecCount = 1;
    }
    return request;
}

}  // namespace pelvoro
