// densgate's log: one line per message on the standard error stream, prefixed "densgate: ".
// The library is loaded beside the render side and keeps no log file of its own.
// Thread contract: any thread.
#pragma once

namespace densgate {

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace densgate
