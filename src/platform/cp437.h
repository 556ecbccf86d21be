// The glyphs of the DOS console's character set (code page 437), for showing
// the program's bytes on a UTF-8 terminal the way a DOS screen shows them:
// every byte is one glyph in one column. Entry names are stored in this code
// page by the DOS tools that made the archives, and a key typed as a UTF-8
// character is answered with its code here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelvoro::platform {

// Unicode code point of each byte's glyph. Byte 0 shows as a blank, as on the
// DOS screen; the bytes 1 to 31 and 127 are the pictures the DOS screen shows
// for them.
inline constexpr std::array<char16_t, 256> Cp437Glyphs = [] {
    std::array<char16_t, 256> glyphs{};
    constexpr char16_t controls[32] = {
        0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
        0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
        0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
    constexpr char16_t high[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    for (std::size_t i = 0; i < 32; ++i) glyphs[i] = controls[i];
    for (std::size_t i = 32; i < 127; ++i) glyphs[i] = static_cast<char16_t>(i);
    glyphs[127] = 0x2302;
    for (std::size_t i = 0; i < 128; ++i) glyphs[128 + i] = high[i];
    return glyphs;
}();

// Appends the UTF-8 form of a byte's glyph.
inline void AppendGlyph(std::string& out, std::uint8_t byte) {
    char16_t c = Cp437Glyphs[byte];
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The byte 128 to 255 whose glyph is this code point, or 0 when the code page
// has none (keys are looked up only among the letters and signs above 127).
inline std::uint8_t Cp437ByteOf(char32_t codePoint) {
    for (std::size_t i = 128; i < 256; ++i) {
        if (Cp437Glyphs[i] == codePoint) return static_cast<std::uint8_t>(i);
    }
    return 0;
}

// Reads the well-formed UTF-8 character that starts at text[at]: answers its
// code point and moves at past it, or answers false and leaves at alone for
// a byte that starts no such character (ASCII included).
inline bool NextUtf8(std::string_view text, std::size_t& at, char32_t& codePoint) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(at);
    std::size_t more = lead >= 0xC2 && lead <= 0xDF   ? 1
                       : lead >= 0xE0 && lead <= 0xEF ? 2
                       : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                      : 0;
    if (more == 0 || text.size() - at <= more) return false;
    // The second byte's range excludes overlong forms, surrogates and code
    // points above U+10FFFF.
    std::uint8_t second = byte(at + 1);
    std::uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    std::uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return false;
    char32_t value = lead & (0x3F >> more);
    for (std::size_t i = 1; i <= more; ++i) {
        std::uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
    }
    codePoint = value;
    at += more + 1;
    return true;
}

// A text that may be UTF-8, in code page 437: each UTF-8 character becomes
// its byte here, or missing when the code page has no such glyph; any other
// byte (ASCII, or one that belongs to no UTF-8 character, as a name written
// in the code page itself) stays as it is.
template <class Unit>
void AppendCp437FromUtf8(std::basic_string<Unit>& out, std::string_view text, Unit missing) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t codePoint = 0;
        if (NextUtf8(text, at, codePoint)) {
            std::uint8_t b = Cp437ByteOf(codePoint);
            out.push_back(b != 0 ? static_cast<Unit>(b) : missing);
        } else {
            out.push_back(static_cast<Unit>(static_cast<std::uint8_t>(text[at++])));
        }
    }
}

}  // namespace pelvoro::platform
