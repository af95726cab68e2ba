#include "nan_text.h"

#include <cstdint>
#include <cstring>

namespace halvic::tools {

namespace {

constexpr std::uint64_t kSign = 0x8000000000000000u;
constexpr std::uint64_t kExponent = 0x7ff0000000000000u;
constexpr std::uint64_t kQuiet = 0x0008000000000000u;
constexpr std::uint64_t kPayload = kQuiet - 1;

std::uint64_t BitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double FromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool StartsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((text[i] | 0x20) != word[i]) return false;
    return true;
}

int DigitValue(char c, int base) {
    int digit = 99;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') digit = (c | 0x20) - 'a' + 10;
    return digit < base ? digit : -1;
}

// Hexadecimal after 0x, else decimal; false when it is neither or does not
// fit in 51 bits.
bool ReadPayload(std::string_view digits, std::uint64_t &payload) {
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] | 0x20) == 'x') {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return false;
    payload = 0;
    for (char c : digits) {
        const int digit = DigitValue(c, base);
        if (digit < 0) return false;
        payload = payload * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (payload > kPayload) return false;
    }
    return true;
}

}  // namespace

void AppendNan(std::string &out, double value) {
    const std::uint64_t bits = BitsOf(value);
    if (bits & kSign) out += '-';
    const std::uint64_t payload = bits & kPayload;
    const bool quiet = (bits & kQuiet) != 0;
    if (quiet && payload == 0) {
        out += "nan";
        return;
    }
    out += quiet ? "nan(0x" : "snan(0x";
    static constexpr char kDigits[] = "0123456789abcdef";
    int shift = 48;
    while (shift > 0 && ((payload >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += kDigits[(payload >> shift) & 0xF];
    out += ')';
}

NanText ParseNan(std::string_view text, double &value, std::string &error) {
    const std::string_view whole = text;
    std::uint64_t bits = kExponent;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        if (text.front() == '-') bits |= kSign;
        text.remove_prefix(1);
    }
    bool quiet = true;
    if (StartsWithWord(text, "snan")) {
        quiet = false;
        text.remove_prefix(4);
    } else if (StartsWithWord(text, "nan")) {
        text.remove_prefix(3);
    } else {
        return NanText::NotNan;
    }
    std::uint64_t payload = 0;
    const auto bad = [&](const char *why) {
        error = "'" + std::string(whole) + "': " + why;
        return NanText::Bad;
    };
    if (!text.empty()) {
        if (text.front() != '(' || text.back() != ')')
            return bad("a NaN is nan, nan(PAYLOAD) or snan(PAYLOAD)");
        const std::string_view digits = text.substr(1, text.size() - 2);
        if (!digits.empty() && !ReadPayload(digits, payload))
            return bad("a NaN's payload is a number below 2^51 (0x7ffffffffffff), decimal or 0x...");
    }
    if (quiet) {
        bits |= kQuiet;
    } else if (payload == 0) {
        return bad("a signalling NaN needs a payload above 0");
    }
    value = FromBits(bits | payload);
    return NanText::Read;
}

}  // namespace halvic::tools
