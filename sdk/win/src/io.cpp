// _access on access(2).
#include <io.h>
#include <unistd.h>
#include <string>

// Tests a path with access(2) after turning its backslashes into slashes; mode 6 asks for both
// write and read.
int _access(const char* path, int mode) {
  if (!path || (mode & ~6)) return -1;
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  int want = F_OK;
  if (mode & 2) want |= W_OK;
  if (mode & 4) want |= R_OK;
  return ::access(p.c_str(), want) == 0 ? 0 : -1;
}
