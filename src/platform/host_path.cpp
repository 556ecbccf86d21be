#include "platform/host_path.h"

namespace pelvoro::platform {

bool ToHostPath(std::string_view dosPath, std::string& hostPath) {
    std::size_t nul = dosPath.find('\0');
    if (nul != std::string_view::npos) dosPath = dosPath.substr(0, nul);
    hostPath.clear();
    if (dosPath.size() >= 2 && dosPath[1] == ':') {
        char drive = dosPath[0];
        if (drive != 'C' && drive != 'c') return false;
        dosPath.remove_prefix(2);
        // "C:" alone or "C:name" is relative to the current directory of C:.
    }
    for (char c : dosPath) hostPath.push_back(c == '\\' ? '/' : c);
    return true;
}

bool HasWildcards(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

namespace {

constexpr char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// "*" and "?" in the pattern only; plain recursion over short texts.
bool PartMatches(std::string_view pattern, std::string_view text) {
    while (!pattern.empty()) {
        char p = pattern.front();
        if (p == '*') {
            pattern.remove_prefix(1);
            for (std::size_t skip = 0; skip <= text.size(); ++skip) {
                if (PartMatches(pattern, text.substr(skip))) return true;
            }
            return false;
        }
        if (text.empty()) return false;
        if (p != '?' && Upper(p) != Upper(text.front())) return false;
        pattern.remove_prefix(1);
        text.remove_prefix(1);
    }
    return text.empty();
}

void SplitAtFirstDot(std::string_view whole, std::string_view& name, std::string_view& extension) {
    std::size_t dot = whole.find('.');
    name = whole.substr(0, dot);
    extension = dot == std::string_view::npos ? std::string_view() : whole.substr(dot + 1);
}

}  // namespace

bool DosPatternMatches(std::string_view pattern, std::string_view name) {
    if (name == "." || name == "..") return false;
    std::string_view patternName, patternExtension, entryName, entryExtension;
    SplitAtFirstDot(pattern, patternName, patternExtension);
    SplitAtFirstDot(name, entryName, entryExtension);
    return PartMatches(patternName, entryName) && PartMatches(patternExtension, entryExtension);
}

}  // namespace pelvoro::platform
