// A byte string of at most 255 characters with its length beside it.
// Every join keeps at most 255 characters, as the program's names, paths and
// messages never grow beyond that.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pelvoro {

class CountedString {
  public:
    static constexpr std::size_t Capacity = 255;

    constexpr CountedString() = default;
    constexpr CountedString(std::string_view text) { Append(text); }

    constexpr std::size_t Length() const { return length_; }
    constexpr bool Empty() const { return length_ == 0; }
    constexpr std::string_view View() const { return {bytes_.data(), length_}; }
    constexpr char operator[](std::size_t index) const { return bytes_[index]; }
    constexpr char Last() const { return length_ ? bytes_[length_ - 1] : '\0'; }
    char* Data() { return bytes_.data(); }

    // Appends as much of text as still fits.
    constexpr CountedString& Append(std::string_view text) {
        for (char c : text) {
            if (length_ == Capacity) break;
            bytes_[length_++] = c;
        }
        return *this;
    }
    constexpr CountedString& Append(char c) { return Append(std::string_view(&c, 1)); }

    constexpr void SetLength(std::size_t length) {
        length_ = static_cast<std::uint8_t>(length < Capacity ? length : Capacity);
    }
    constexpr void RemoveLast() {
        if (length_) --length_;
    }

    friend constexpr bool operator==(const CountedString& a, const CountedString& b) {
        return a.View() == b.View();
    }

  private:
    std::array<char, Capacity> bytes_{};
    std::uint8_t length_ = 0;
};

inline CountedString operator+(const CountedString& a, std::string_view b) {
    CountedString result = a;
    result.Append(b);
    return result;
}
inline CountedString operator+(const CountedString& a, const CountedString& b) {
    return a + b.View();
}

// Upper-cases the letters a to z only; every other byte stays.
constexpr char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

}  // namespace pelvoro
