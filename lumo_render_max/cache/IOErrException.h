// The .kel reader's file steps: a short read or a failed seek logs its label and throws
// IOErrException, which the reader catches at its top. Apart from the reader so that the
// failure rule can be tested alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

class IOErrException {
 public:
  explicit IOErrException(const char* label = nullptr) : label(label) {}
  const char* label;
};

// Reads count items of size bytes; a zero-sized read does nothing. A short read logs the label
// (nothing for null) and throws.
void readOrThrow(void* buffer, size_t size, size_t count, FILE* file, const char* label);
// fseek with 64-bit offsets; a failure logs the label and throws.
void seekOrThrow(FILE* file, int64_t offset, int origin, const char* label);
// Logs the label (nothing for null) and throws.
[[noreturn]] void throwIOErr(const char* label);
