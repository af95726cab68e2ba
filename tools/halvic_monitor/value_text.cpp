#include "value_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "nan_text.h"

namespace halvic::monitor {

void AppendValue(std::string &out, double value) {
    // Spelled out, so the text is the same whatever the C library prints,
    // NaN payloads included.
    if (std::isnan(value)) {
        tools::AppendNan(out, value);
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char text[64];
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
#else
    // 17 significant digits always read back exactly.
    const int length = std::snprintf(text, sizeof text, "%.17g", value);
    out.append(text, static_cast<std::size_t>(length));
#endif
}

void AppendBits(std::string &out, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) {
        out += kDigits[(bits >> shift) & 0xF];
    }
}

}  // namespace halvic::monitor
