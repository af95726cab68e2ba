#include "printable_text.h"

#include <cstddef>
#include <cstdint>

namespace halvic::vrpn {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text` (no
// overlong forms, no surrogates, nothing past U+10FFFF) and its code point;
// 0 when the first byte does not begin one.
std::size_t Utf8Sequence(std::string_view text, std::uint32_t &codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    std::size_t length;
    std::uint32_t lowest;
    if (first < 0x80) {
        codePoint = first;
        return 1;
    } else if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        lowest = 0x80;
        codePoint = first & 0x1Fu;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        lowest = 0x800;
        codePoint = first & 0x0Fu;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        lowest = 0x10000;
        codePoint = first & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
    }
    if (codePoint < lowest || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Characters a terminal acts on instead of showing: the C0 and C1
// controls, DEL, and those that end a line or reorder what follows.
bool Unprintable(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string PrintableText(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t codePoint = 0;
        std::size_t length = Utf8Sequence(text, codePoint);
        if (length > 0 && !Unprintable(codePoint)) {
            out.append(text.data(), length);
        } else {
            // A byte that begins no character is written alone; an
            // unprintable character, all of its bytes.
            if (length == 0) length = 1;
            for (std::size_t i = 0; i < length; ++i) {
                const auto u = static_cast<unsigned char>(text[i]);
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 0xF];
            }
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace halvic::vrpn
