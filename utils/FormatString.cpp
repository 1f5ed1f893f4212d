// formatString over vsnprintf; debugPrintf sends UTF-8 text to OutputDebugStringA, which takes
// UTF-8 on this platform, so no wide conversion is needed.
#include "FormatString.h"
#include <windows.h>
#include <cstdio>

int formatStringV(char* buffer, int size, const char* format, va_list args) {
  if (size <= 0) return 0;
  if (!buffer) return -1;
  if (!format) {
    buffer[0] = 0;
    return -1;
  }
  int n = std::vsnprintf(buffer, size_t(size), format, args);
  if (n < 0) {
    buffer[0] = 0;
    return -1;
  }
  return n < size ? n : -1;
}

int formatString(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = formatStringV(buffer, size, format, args);
  va_end(args);
  return n;
}

void debugPrintf(const char* format, ...) {
  if (!format) return;
  char text[4096] = {};
  va_list args;
  va_start(args, format);
  formatStringV(text, sizeof text, format, args);
  va_end(args);
  OutputDebugStringA(text);
}
