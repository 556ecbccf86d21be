#include "platform/host_path.h"

#include "platform/cp437.h"

namespace pelvoro::platform {

bool ToHostPath(std::string_view dosPath, std::size_t nameStart, std::string& hostPath) {
    std::size_t nul = dosPath.find('\0');
    if (nul != std::string_view::npos) dosPath = dosPath.substr(0, nul);
    hostPath.clear();
    hostPath.reserve(dosPath.size() + 16);
    std::size_t from = 0;
    if (dosPath.size() >= 2 && dosPath[1] == ':') {
        char drive = dosPath[0];
        if (drive != 'C' && drive != 'c') return false;
        // "C:" alone or "C:name" is relative to the current directory of C:.
        from = 2;
    }
    for (std::size_t i = from; i < dosPath.size(); ++i) {
        char c = dosPath[i];
        if (c == '\\') {
            hostPath.push_back('/');
        } else if (i >= nameStart && static_cast<std::uint8_t>(c) >= 0x80) {
            AppendGlyph(hostPath, static_cast<std::uint8_t>(c));
        } else {
            hostPath.push_back(c);
        }
    }
    return true;
}

std::vector<std::string> ArchiveLookups(std::string_view dosPath) {
    std::string hostPath;
    if (!ToHostPath(dosPath, hostPath)) return {};
    std::vector<std::string> lookups{hostPath};
    const std::size_t slash = hostPath.find_last_of('/');
    const std::string_view last =
        std::string_view(hostPath).substr(slash == std::string::npos ? 0 : slash + 1);
    if (!last.empty() && last.find('.') == std::string_view::npos)
        lookups.push_back(hostPath + ".ZIP");
    return lookups;
}

bool HasWildcards(std::string_view text) {
    // Asked of every path on the way to the file system: one pass, where a
    // search for either character would look up each byte in the set.
    for (char c : text) {
        if (c == '*' || c == '?') return true;
    }
    return false;
}

std::u16string SearchUnitsOfHostName(std::string_view hostName) {
    std::u16string units;
    AppendCp437FromUtf8(units, hostName, NotInCodePage);
    return units;
}

namespace {

constexpr char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

void SplitAtFirstDot(std::u16string_view whole, std::u16string_view& name,
                     std::u16string_view& extension) {
    std::size_t dot = whole.find(u'.');
    name = whole.substr(0, dot);
    extension = dot == std::u16string_view::npos ? std::u16string_view() : whole.substr(dot + 1);
}

constexpr std::size_t NameKept = 8;
constexpr std::size_t ExtensionKept = 3;

}  // namespace

bool SearchPartMatches(std::u16string_view pattern, std::u16string_view text) {
    // A star matches the shortest run that lets the rest match up to the next
    // star; what follows a later star never needs an earlier star to take
    // more, so only the last star is ever gone back to.
    constexpr std::size_t None = std::u16string_view::npos;
    std::size_t p = 0, t = 0;
    std::size_t star = None, starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            starText = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || Upper(pattern[p]) == Upper(text[t]))) {
            ++p;
            ++t;
        } else if (star != None) {
            p = star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

bool DosPatternMatches(std::u16string_view pattern, std::u16string_view name) {
    if (name == u"." || name == u"..") return false;
    std::u16string_view patternName, patternExtension, entryName, entryExtension;
    SplitAtFirstDot(pattern, patternName, patternExtension);
    SplitAtFirstDot(name, entryName, entryExtension);
    return SearchPartMatches(patternName.substr(0, NameKept), entryName.substr(0, NameKept)) &&
           SearchPartMatches(patternExtension.substr(0, ExtensionKept),
                             entryExtension.substr(0, ExtensionKept));
}

bool DosPatternMatches(std::string_view pattern, std::string_view hostName) {
    std::u16string units;
    for (char c : pattern) units.push_back(static_cast<std::uint8_t>(c));
    return DosPatternMatches(units, SearchUnitsOfHostName(hostName));
}

}  // namespace pelvoro::platform
