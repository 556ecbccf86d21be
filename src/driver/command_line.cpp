/*
 * Turns the argument list into an ExtractionRequest, or ends the program with the usage text, the
 * version line or a complaint. ParseOptions consumes the leading options and records where the
 * archive argument stands; ParseCommandLine acts on that and sorts the remaining arguments into an
 * output directory and specifications. ParseOptions only records a problem and shows nothing, so
 * it can run before the messages are opened and again during parsing. ArchiveNameOf builds the
 * name for the probes and the request alike, so both mean the same file.
 */
#include "driver/command_line.h"

#include "names/spec_match.h"

#ifndef PELVORO_VERSION
// Taken only when the build defines no version; it must stay a string literal, because VersionLine
// joins it to its neighbours at compile time.
#define PELVORO_VERSION "1.0"
#endif

namespace pelvoro {

namespace {

void WriteUsage(platform::System& system, bool withOptions) {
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
    static constexpr std::string_view optionLines[] = {
        "",
        "   Opciones, antes del ArchivoZIP, cada una por separado y en cualquier orden:",
        "   -d, --directorios    crea dentro de Salida las carpetas de los archivos",
        "   -n, --no-reemplazar  nunca reemplaza un archivo existente ni pregunta",
        "   -t, --probar         prueba los archivos (CRC) sin escribir nada",
        "   -l, --listar         lista el contenido del archivo ZIP",
        "   -p, --tuberia        los archivos a la salida estandar, los mensajes a",
        "                        la salida de errores",
        "   --                   fin de las opciones",
        "   -t, -l y -p no se combinan entre si, ni ! con -n.",
    };
    for (std::string_view line : lines) system.messages.WriteLine(line);
    if (withOptions) {
        for (std::string_view line : optionLines) system.messages.WriteLine(line);
    }
}

// The archive argument upper-cased (a to z only), with ".ZIP" added when it
// holds no dot anywhere.
CountedString ArchiveNameOf(std::string_view argument) {
    const CountedString typed(argument);
    CountedString name;
    for (char c : typed.View()) name.Append(UpperAscii(c));
    // "datos" becomes "DATOS.ZIP" and "datos.old" becomes "DATOS.OLD"; a dot in a folder counts
    // too, so "../datos" stays "../DATOS".
    if (name.View().find('.') == std::string_view::npos) name.Append(".ZIP");
    return name;
}

// The archive as the walk would open it is there: the argument is the
// archive, whatever it looks like.
bool ArchiveOpens(platform::System& system, std::string_view argument) {
    platform::FileHandle file = platform::NoFile;
    if (system.host.OpenForReading(ArchiveNameOf(argument).View(), file) != platform::status::Ok)
        return false;
    system.host.Close(file);
    return true;
}

struct OptionName {
    std::string_view shortForm;
    std::string_view longForm;
};
constexpr OptionName MakeFoldersOption{"-d", "--directorios"};
constexpr OptionName NeverReplaceOption{"-n", "--no-reemplazar"};
constexpr OptionName TestOption{"-t", "--probar"};
constexpr OptionName ListOption{"-l", "--listar"};
constexpr OptionName PipeOption{"-p", "--tuberia"};

// The whole argument must match, case included: "-dt" is neither -d nor -t and ends up as an
// unknown option.
bool Is(std::string_view argument, const OptionName& option) {
    return argument == option.shortForm || argument == option.longForm;
}

std::string_view ShortFormOf(RunMode mode) {
    switch (mode) {
        case RunMode::Test:
            return TestOption.shortForm;
        case RunMode::List:
            return ListOption.shortForm;
        case RunMode::Pipe:
            return PipeOption.shortForm;
        case RunMode::Extract:
            break;
    }
    return {};
}

}  // namespace

void ShowUsage(platform::System& system, int exitStatus, bool withOptions) {
    WriteUsage(system, withOptions);
    system.ExitProcess(exitStatus);
}

CommandOptions ParseOptions(platform::System& system, std::span<const std::string_view> arguments) {
    CommandOptions options;
    std::size_t k = 0;
    auto setMode = [&](RunMode mode) {
        // The first mode stays. "-t -t" is accepted, while "-t -l" keeps Test and records that -t
        // and -l do not combine, unless an earlier problem is already there.
        if (options.Mode != RunMode::Extract && options.Mode != mode && options.Problem.empty()) {
            options.Problem = "pelvoro: las opciones " + std::string(ShortFormOf(options.Mode)) +
                              " y " + std::string(ShortFormOf(mode)) + " no se combinan";
        }
        if (options.Mode == RunMode::Extract) options.Mode = mode;
    };
    for (; k < arguments.size(); ++k) {
        const std::string_view argument = arguments[k];
        if (argument == "!") {
            // A second "!" is the archive, as the DOS program took it.
            if (!options.ConfirmOverwrite) break;
            options.ConfirmOverwrite = false;
            continue;
        }
        if (argument.size() < 2 || argument[0] != '-') break;
        // Asked before any option is recognised, "--" included: where "-D.ZIP" can be opened, "-d"
        // is the archive and the scan stops on it.
        if (ArchiveOpens(system, argument)) break;
        if (argument == "--") {
            // The break skips the loop's own increment, so the step past "--" is made here; what
            // follows is the archive even if it begins with a dash.
            ++k;
            break;
        }
        if (Is(argument, MakeFoldersOption)) {
            options.MakeFolders = true;
        } else if (Is(argument, NeverReplaceOption)) {
            options.NeverReplace = true;
        } else if (Is(argument, TestOption)) {
            setMode(RunMode::Test);
        } else if (Is(argument, ListOption)) {
            setMode(RunMode::List);
        } else if (Is(argument, PipeOption)) {
            // Kept apart from Mode, which an earlier option may hold: after "-t -p" the mode is
            // Test, yet messages must still leave standard output.
            options.PipeAsked = true;
            setMode(RunMode::Pipe);
        } else if (argument == "--help" || argument == "-h") {
            if (options.Info == InfoRequest::None) options.Info = InfoRequest::Help;
        } else if (argument == "--version") {
            if (options.Info == InfoRequest::None) options.Info = InfoRequest::Version;
        } else {
            if (options.Problem.empty()) {
                options.Problem = "pelvoro: opcion desconocida: " + std::string(argument);
            }
            // The scan ends with ArchiveIndex on the unknown option; ParseCommandLine refuses the
            // line before it would take that argument for an archive.
            break;
        }
    }
    // Checked after the scan because "!" and -n may come in either order. An earlier problem keeps
    // its place, so a single line is reported.
    if (!options.ConfirmOverwrite && options.NeverReplace && options.Problem.empty()) {
        options.Problem = "pelvoro: las opciones ! y -n no se combinan";
    }
    options.ArchiveIndex = k;
    return options;
}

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
    const std::uint16_t found =
        system.host.OpenForReading(ArchiveNameOf(arguments[0]).View(), file);
    if (found == platform::status::Ok) {
        system.host.Close(file);
        return InfoRequest::None;
    }
    // Only the two not-found answers prove that no such archive exists; after any other failure
    // the line goes on to ParseCommandLine as an ordinary one.
    return found == platform::status::FileNotFound || found == platform::status::PathNotFound
               ? asked
               : InfoRequest::None;
}

// Works in a fixed order: a recorded problem is refused first, then help or version is answered,
// and only then is a missing archive an error. So "-t -l --help" ends with status 255 and not with
// the help. Past those checks archiveIndex is a valid index, since ShowUsage does not return.
ExtractionRequest ParseCommandLine(platform::System& system,
                                   std::span<const std::string_view> arguments) {
    ExtractionRequest request;
    const std::size_t count = arguments.size();
    if (count == 0) ShowUsage(system);
    const CommandOptions options = ParseOptions(system, arguments);
    const std::size_t archiveIndex = options.ArchiveIndex;
    // Only "!" keeps the DOS usage text; any other option shows the options too.
    const bool optionsTyped =
        archiveIndex > (options.ConfirmOverwrite ? 0U : 1U) || !options.Problem.empty();
    if (!options.Problem.empty()) {
        // The line that names the fault comes last, after the text it refers to.
        WriteUsage(system, true);
        // The error line does not pass through system.messages, so what is held there has to go
        // out first to keep the order.
        system.messages.Flush();
        system.host.WriteStandardError(options.Problem);
        system.ExitProcess(255);
    }
    if (options.Info != InfoRequest::None) {
        if (options.Info == InfoRequest::Version) {
            system.messages.WriteLine(VersionLine());
            system.ExitProcess(0);
        }
        ShowUsage(system, 0, true);
    }
    if (archiveIndex >= count) ShowUsage(system, 255, optionsTyped);
    request.ConfirmOverwrite = options.ConfirmOverwrite;
    request.MakeFolders = options.MakeFolders;
    request.NeverReplace = options.NeverReplace;
    request.Mode = options.Mode;

    request.ArchiveName = ArchiveNameOf(arguments[archiveIndex]);

    for (std::size_t k = archiveIndex + 1; k < count; ++k) {
        const CountedString typed(arguments[k]);
        CountedString t = typed;
        // The search is given the name without its final backslash, so "C:\DOS\" and "C:\DOS" are
        // looked up alike.
        if (!t.Empty() && t.Last() == '\\') t.RemoveLast();
        // The first entry the directory search finds decides: a directory makes
        // the argument the output directory, anything else a specification.
        std::uint8_t attributes = 0;
        std::uint16_t found = system.host.FindFirst(t.View(), t.View().size(),
                                                    platform::AttributeDirectory, attributes);
        if (found == platform::status::Ok && (attributes & platform::AttributeDirectory) != 0) {
            request.OutputDirectory = t;
            // Puts back the backslash taken off above, unless more than one was typed and one is
            // still there. A later directory argument replaces an earlier one.
            if (request.OutputDirectory.Last() != '\\') request.OutputDirectory.Append('\\');
            continue;
        }
        // The arrays hold 20 entries; further specifications are dropped without a message, while
        // directories after them still take effect.
        if (request.SpecCount < request.SpecList.size()) {
            // Entry names are in code page 437; a typed UTF-8 specification is
            // compared in it too.
            request.SpecAsTyped[request.SpecCount] = typed;
            request.SpecList[request.SpecCount++] = SpecFromArgument(t.View());
        }
    }
    // Must be set before the default below raises the count, or "*.*" would pass for typed.
    request.SpecsTyped = request.SpecCount > 0;
    if (request.SpecCount == 0) {
        request.SpecList[0] = CountedString("*.*");
        request.SpecCount = 1;
    }
    return request;
}

}  // namespace pelvoro
