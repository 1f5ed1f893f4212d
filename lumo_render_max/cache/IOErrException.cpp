// Short reads and failed seeks as exceptions.
#include "cache/IOErrException.h"
#include <windows.h>
#include "Log.h"

// The exception keeps the pointer only, so the label must outlive the catch.
void throwIOErr(const char* label) {
  if (label) logMessage("%s", label);
  throw IOErrException(label);
}

// Zero-sized reads return early because fread's 0 would look short; buffer may then be null.
void readOrThrow(void* buffer, size_t size, size_t count, FILE* file, const char* label) {
  if (size == 0 || count == 0) return;
  if (std::fread(buffer, size, count, file) != count) throwIOErr(label);
}

void seekOrThrow(FILE* file, int64_t offset, int origin, const char* label) {
  if (_fseeki64(file, offset, origin) != 0) throwIOErr(label);
}
