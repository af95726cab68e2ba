// Channel values as users write them: comma-separated numbers on the command
// line or in a CSV file. Anything strtod reads is accepted, so "-0", "inf"
// and hex floats ("0x1p-1074") all travel exactly; NaNs, payloads and signs
// included, are read alike on every system (nan_text.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvic::server {

// Parses one value (spaces around it allowed). Returns false with a
// one-line reason in `error`.
bool ParseValue(std::string_view field, double &value, std::string &error);

// Parses "v0,v1,..." (spaces around a value allowed). Between 1 and 128
// values. Returns false with a one-line reason in `error`.
bool ParseValueList(std::string_view text, std::vector<double> &values, std::string &error);

}  // namespace halvic::server
