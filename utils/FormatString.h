// Bounded printf-style formatting and the debugger output line built on it. Kept apart from the
// log: these write into caller buffers or the debugger, never into a file.
#pragma once
#include <cstdarg>
#include "Log.h"

// Formats into buffer (always terminated when size > 0). Returns the text's length, 0 for a size
// of 0 or less, or -1 when formatting fails or the text with its terminator did not fit (the
// buffer then holds the first size - 1 characters).
int formatString(char* buffer, int size, const char* format, ...) SOL_PRINTF_LIKE(3, 4);
int formatStringV(char* buffer, int size, const char* format, va_list args);

// Formats into a 4096-byte buffer (cut to 4095 characters) and sends it to the debugger output.
void debugPrintf(const char* format, ...) SOL_PRINTF_LIKE(1, 2);
