// What the reports carry: one set of values, a sweep, a count, or a file.
#pragma once

namespace halvic::server {

enum class Mode { Constant, Motion, Sequence, Replay };

}  // namespace halvic::server
