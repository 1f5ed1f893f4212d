// File names are UTF-8 on this platform, so names go to fopen and stat unchanged: there is no
// wide copy whose size could truncate the name or exhaust the stack.
#include "FileUtf8.h"
#include <sys/stat.h>
#include <cerrno>

FILE* fopenUtf8(const char* name, const char* mode) {
  if (!name || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(name, mode);
}

int64_t getFileModifiedTime(const char* path) {
  if (!path || !*path) return 0;
  struct stat st;
  if (::stat(path, &st) != 0) return 0;
  return int64_t(st.st_mtime);
}
