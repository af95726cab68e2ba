// Blanks around the fields the server reads (values, replay rows, connect
// requests): spaces, tabs and the CR a Windows line end leaves behind.
#pragma once

#include <string_view>

namespace halvic::server {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

inline std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace halvic::server
