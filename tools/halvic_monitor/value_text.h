// Doubles as text that reads back to the same value: the shortest form that
// round-trips, "inf", "-inf", "nan" ("-nan" when the sign bit is set).
#pragma once

#include <string>

namespace halvic::monitor {

// Appends `value` to `out`.
void AppendValue(std::string &out, double value);

}  // namespace halvic::monitor
