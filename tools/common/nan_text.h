// NaNs as text, the same on every system: "nan" and "-nan" for the default
// quiet NaN, "nan(0x123)" for a quiet NaN with a payload (what glibc's strtod
// reads it as: the quiet bit and the payload), "snan(0x123)" for a
// signalling one. C libraries differ here (MinGW's strtod drops the quiet
// bit of "nan(0x123)", printf shows no payload at all), so a recording
// replays bit for bit only if both ends spell NaNs themselves.
#pragma once

#include <string>
#include <string_view>

namespace halvic::tools {

// Appends `value`, which must be a NaN.
void AppendNan(std::string &out, double value);

enum class NanText {
    NotNan,  // not spelled as a NaN: leave it to the number reader
    Read,    // `value` holds the NaN
    Bad,     // a NaN spelling that is wrong; `error` says why
};
// Reads "nan", "-nan", "+nan", "nan()", "nan(0x...)", "nan(123)", "snan(...)",
// in any letter case; the payload must fit in 51 bits, and that of a
// signalling NaN must not be 0 (which would be an infinity).
NanText ParseNan(std::string_view text, double &value, std::string &error);

}  // namespace halvic::tools
