// File system calls on POSIX.
#include <sys/stat.h>
#include <cerrno>
#include <string>
#include "win/file.h"

BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES*) {
  if (!path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (::mkdir(p.c_str(), 0777) == 0) return TRUE;
  // Only an entry that already exists, a plain file included, is told apart; other mkdir failures,
  // such as missing permission, become ERROR_PATH_NOT_FOUND.
  SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND);
  return FALSE;
}
