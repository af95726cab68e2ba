#include "reports/values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "blank_text.h"
#include "nan_text.h"
#include "wire.h"

namespace halvic::server {

namespace wire = halvic::vrpn::wire;

bool ParseValue(std::string_view field, double &value, std::string &error) {
    const std::string_view text = Trim(field);
    if (text.empty()) {
        error = "empty value";
        return false;
    }
    // NaNs are read here, not by strtod, whose NaN payloads differ between
    // C libraries.
    switch (tools::ParseNan(text, value, error)) {
    case tools::NanText::Read: return true;
    case tools::NanText::Bad: return false;
    case tools::NanText::NotNan: break;
    }
    // strtod wants a terminated string; numbers fit on the stack, so a
    // replay file's millions of fields cost no allocation each.
    char shortText[64];
    std::string longText;
    const char *start = shortText;
    if (text.size() < sizeof shortText) {
        text.copy(shortText, text.size());
        shortText[text.size()] = '\0';
    } else {
        longText.assign(text);
        start = longText.c_str();
    }
    char *end = nullptr;
    errno = 0;
    value = std::strtod(start, &end);
    if (end != start + text.size()) {
        error = "'" + std::string(text) + "' is not a number";
        return false;
    }
    // Overflow is refused (the user asked for a number that does not exist);
    // underflow to a subnormal or zero is what the user wrote, so it stays.
    if (errno == ERANGE && (value == HUGE_VAL || value == -HUGE_VAL)) {
        error = "'" + std::string(text) + "' is out of range for a double";
        return false;
    }
    return true;
}

bool ParseValueList(std::string_view text, std::vector<double> &values, std::string &error) {
    values.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view field =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                               : comma - start);
        double value = 0;
        if (!ParseValue(field, value, error)) {
            error = "value " + std::to_string(values.size() + 1) + ": " + error;
            return false;
        }
        if (values.size() == static_cast<std::size_t>(wire::kMaxChannels)) {
            error = "more than " + std::to_string(wire::kMaxChannels) + " values";
            return false;
        }
        values.push_back(value);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace halvic::server
