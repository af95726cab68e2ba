// Text that came from a peer or a user, made safe to quote in a one-line
// message: control bytes could otherwise end the line early or rewrite what
// a terminal shows.
#pragma once

#include <string>
#include <string_view>

namespace halvic::vrpn {

// `text` with every byte that is not part of printable UTF-8 text written
// as \xNN: control bytes (below 0x20, 0x7F), bytes of no well-formed UTF-8
// character (Latin-1 text, a cut or overlong sequence), and the bytes of
// the characters a terminal acts on (the C1 controls, the line and
// paragraph separators, the marks and overrides that reorder text).
std::string PrintableText(std::string_view text);

}  // namespace halvic::vrpn
