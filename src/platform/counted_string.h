// A byte string of at most 255 characters with its length beside it.
// Every join keeps at most 255 characters, as the program's names, paths and
// messages never grow beyond that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace pelvoro {

class CountedString {
  public:
    static constexpr std::size_t Capacity = 255;

    // Only the first Length bytes are ever set or copied: strings are made for
    // every entry, and most hold a few characters of the 255.
    constexpr CountedString() {}
    constexpr CountedString(std::string_view text) { Append(text); }
    constexpr CountedString(const CountedString& other) : length_(other.length_) {
        CopyIn(bytes_, other.bytes_, length_);
    }
    constexpr CountedString& operator=(const CountedString& other) {
        if (this != &other) {
            length_ = other.length_;
            CopyIn(bytes_, other.bytes_, length_);
        }
        return *this;
    }

    constexpr std::size_t Length() const { return length_; }
    constexpr bool Empty() const { return length_ == 0; }
    constexpr std::string_view View() const { return {bytes_, length_}; }
    // index below Length.
    constexpr char operator[](std::size_t index) const { return bytes_[index]; }
    constexpr char Last() const { return length_ ? bytes_[length_ - 1] : '\0'; }
    char* Data() { return bytes_; }

    // Appends as much of text as still fits.
    constexpr CountedString& Append(std::string_view text) {
        const std::size_t take = std::min(text.size(), Capacity - length_);
        CopyIn(bytes_ + length_, text.data(), take);
        length_ = static_cast<std::uint8_t>(length_ + take);
        return *this;
    }
    constexpr CountedString& Append(char c) {
        if (length_ < Capacity) bytes_[length_++] = c;
        return *this;
    }

    // A longer string is padded with zeros, to be written through Data.
    constexpr void SetLength(std::size_t length) {
        const auto to = static_cast<std::uint8_t>(length < Capacity ? length : Capacity);
        if (to > length_) std::fill(bytes_ + length_, bytes_ + to, '\0');
        length_ = to;
    }
    constexpr void RemoveLast() {
        if (length_) --length_;
    }

    friend constexpr bool operator==(const CountedString& a, const CountedString& b) {
        return a.View() == b.View();
    }

  private:
    static constexpr void CopyIn(char* to, const char* from, std::size_t count) {
        if (std::is_constant_evaluated()) {
            std::copy_n(from, count, to);
        } else if (count != 0) {
            std::memcpy(to, from, count);
        }
    }

    char bytes_[Capacity];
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
