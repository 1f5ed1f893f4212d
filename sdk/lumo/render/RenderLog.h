// The renderer's own log (lumostub::renderLog reads it back).
#pragma once
#include <cstdarg>

void renderLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void renderLogV(const char* format, va_list args);
