// densgate's log lines, formatted whole before one write so lines of threads do not mix.
#include "DensgateLog.h"
#include <cstdarg>
#include <cstdio>

namespace densgate {

void logLine(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "densgate: %s\n", text);
}

}  // namespace densgate
