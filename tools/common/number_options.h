// Number values on the tools' command lines, read strictly (no sign, no
// spaces, nothing after the number) and alike in both tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvic::tools {

// Decimal digits only, at most `limit`.
bool ParseWholeNumber(const std::string &text, std::uint64_t limit, std::uint64_t &out);
// Anything strtod reads whole that is finite, above 0 and at most `limit`.
bool ParsePositiveNumber(const std::string &text, double limit, double &out);
// Whether `text` is a number of the kind the parser above reads, only too
// large: digits beyond `limit`, or what strtod reads whole as above `limit`
// (infinity included), so that the message can say so.
bool WholeNumberTooLarge(const std::string &text, std::uint64_t limit);
bool NumberTooLarge(const std::string &text, double limit);
// "--flag is too large, got 'text' (at most limit)".
std::string TooLargeMessage(const std::string &flag, const std::string &text,
                            const std::string &limit);

// --count N and --seconds S, which both tools take to end a run: false with
// the message to print when the value will not do.
bool ParseCountOption(const std::string &value, std::optional<std::uint64_t> &count,
                      std::string &error);
bool ParseSecondsOption(const std::string &value, std::optional<double> &seconds,
                        std::string &error);

}  // namespace halvic::tools
