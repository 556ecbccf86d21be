#include "driver/program.h"
#include "names/spec_match.h"

namespace pelvoro {

std::vector<std::string_view> SplitArguments(std::span<const std::string_view> hostArguments) {
    std::vector<std::string_view> arguments;
    for (std::string_view argument : hostArguments) {
        std::size_t start = 0;
        while (start < argument.size()) {
            while (start < argument.size() && static_cast<unsigned char>(argument[start]) <= 32)
                ++start;
            std::size_t end = start;
            while (end < argument.size() && static_cast<unsigned char>(argument[end]) > 32) ++end;
            if (end > start) arguments.push_back(argument.substr(start, end - start));
            start = end;
        }
    }
    return arguments;
}

void ShowUsage(platform::System& system) {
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
    system.ExitProcess(255);
}

ExtractionRequest ParseCommandLine(platform::System& system,
                                   std::span<const std::string_view> arguments) {
    ExtractionRequest request;
    const std::size_t count = arguments.size();
    if (count == 0) ShowUsage(system);
    std::size_t archiveIndex = 0;
    if (arguments[0] == "!") {
        request.ConfirmOverwrite = false;
        if (count < 2) ShowUsage(system);
        archiveIndex = 1;
    }

    request.ArchiveName = CountedString(arguments[archiveIndex]);
    CountedString upper;
    for (char c : request.ArchiveName.View()) upper.Append(UpperAscii(c));
    request.ArchiveName = upper;
    if (request.ArchiveName.View().find('.') == std::string_view::npos) {
        request.ArchiveName.Append(".ZIP");
    }

    for (std::size_t k = archiveIndex + 1; k < count; ++k) {
        CountedString t(arguments[k]);
        if (!t.Empty() && t.Last() == '\\') t.RemoveLast();
        // The first entry the directory search finds decides: a directory makes
        // the argument the output directory, anything else a specification.
        std::uint8_t attributes = 0;
        std::uint16_t found =
            system.host.FindFirst(t.View(), t.View().size(), platform::AttributeDirectory,
                                  attributes);
        if (found == platform::status::Ok && (attributes & platform::AttributeDirectory) != 0) {
            request.OutputDirectory = t;
            if (request.OutputDirectory.Last() != '\\') request.OutputDirectory.Append('\\');
            continue;
        }
        if (request.SpecCount < request.SpecList.size()) {
            // Entry names are in code page 437; a typed UTF-8 specification is
            // compared in it too.
            request.SpecList[request.SpecCount++] = SpecFromArgument(t.View());
        }
    }
    if (request.SpecCount == 0) {
        request.SpecList[0] = CountedString("*.*");
        request.SpecCount = 1;
    }
    return request;
}

}  // namespace pelvoro
