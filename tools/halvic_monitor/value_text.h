// Doubles as text that reads back to the same value: the shortest form that
// round-trips, "inf", "-inf", "nan" ("-nan" when the sign bit is set),
// "nan(0x123)" for a NaN with a payload, "snan(0x123)" for a signalling one.
#pragma once

#include <string>

namespace halvic::monitor {

// Appends `value` to `out`.
void AppendValue(std::string &out, double value);

// Appends the 64 bits of `value` (IEEE 754 binary64) as 16 lowercase hex
// digits, sign first: the one form that shows NaN payloads, so that values
// can be compared bit for bit between machines.
void AppendBits(std::string &out, double value);

}  // namespace halvic::monitor
