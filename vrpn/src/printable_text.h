// Text that came from a peer or a user, made safe to quote in a one-line
// message: control bytes could otherwise end the line early or rewrite what
// a terminal shows.
#pragma once

#include <string>
#include <string_view>

namespace halvic::vrpn {

// `text` with every control byte (below 0x20, and 0x7F) written as \xNN.
std::string PrintableText(std::string_view text);

}  // namespace halvic::vrpn
