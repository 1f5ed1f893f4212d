// Opening files and reading their modification time by UTF-8 name.
#pragma once
#include <cstdint>
#include <cstdio>

// Opens a file; the name and mode are UTF-8. Null (errno EINVAL) for a null name or mode.
FILE* fopenUtf8(const char* name, const char* mode);
// The modification time in seconds since 1970, or 0 for a null or empty path or when the file
// cannot be examined.
int64_t getFileModifiedTime(const char* path);
