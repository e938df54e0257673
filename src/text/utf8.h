#pragma once
// Reading well-formed UTF-8 one character at a time, for the checks and writers that must tell
// a character from bytes that are not UTF-8 (the code page conversions have their own, faster
// decoder that replaces such bytes instead).

#include <cstddef>
#include <string_view>

namespace qelvanto {

struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0;  // 0: no well-formed character starts there
};

// The character of well-formed UTF-8 that starts `text` (not empty), and its length; a length
// of 0 when none does (a stray continuation byte, an overlong form, a surrogate, a code past
// U+10FFFF, a cut).
constexpr Utf8Char Utf8Character(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return {};
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return {};
    char32_t code = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return {code, length};
}

}  // namespace qelvanto
