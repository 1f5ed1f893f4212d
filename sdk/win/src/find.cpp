// FindFirstFileA/FindNextFileA: the matching names of the folder are read once, at the first
// call, and handed out in order from the search handle.
#include "win/find.h"
#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {
struct FindSearch final : WinObject {
  std::string folder;  // with its trailing '/', or empty for the working folder
  std::vector<std::string> names;
  size_t next = 0;
  bool waitFor(DWORD) override { return false; }
};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// '*' matches any run of bytes, '?' one byte; everything else matches itself, ASCII case folded.
bool matches(const char* pat, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pat == '*') {
      star = pat++;
      resume = name;
    } else if (*pat == '?' || (*pat && lowerAscii(*pat) == lowerAscii(*name))) {
      ++pat;
      ++name;
    } else if (star) {
      pat = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  return *pat == 0;
}

void toFileTime(const timespec& t, FILETIME* ft) {
  // 100 ns intervals since 1601-01-01.
  int64_t v = (int64_t(t.tv_sec) + 11644473600ll) * 10000000ll + t.tv_nsec / 100;
  ft->dwLowDateTime = DWORD(uint64_t(v) & 0xFFFFFFFFu);
  ft->dwHighDateTime = DWORD(uint64_t(v) >> 32);
}

void fill(const FindSearch& s, const std::string& name, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof *data);
  std::memcpy(data->cFileName, name.c_str(), name.size() + 1);
  struct stat st;
  std::string full = (s.folder.empty() ? std::string("./") : s.folder) + name;
  if (::stat(full.c_str(), &st) != 0) {
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    return;
  }
  data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (!(st.st_mode & S_IWUSR)) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  data->nFileSizeHigh = DWORD(size >> 32);
  data->nFileSizeLow = DWORD(size & 0xFFFFFFFFu);
  toFileTime(st.st_mtim, &data->ftLastWriteTime);
  toFileTime(st.st_atim, &data->ftLastAccessTime);
  toFileTime(st.st_ctim, &data->ftCreationTime);
}
}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string p(pattern);
  for (char& c : p)
    if (c == '\\') c = '/';
  size_t cut = p.rfind('/');
  std::string folder = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
  std::string namePattern = cut == std::string::npos ? p : p.substr(cut + 1);
  if (namePattern == "*.*") namePattern = "*";
  if (namePattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto* s = new (std::nothrow) FindSearch;
  if (!s) {
    ::closedir(dir);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  s->folder = folder;
  while (dirent* e = ::readdir(dir)) {
    if (std::strlen(e->d_name) < MAX_PATH && matches(namePattern.c_str(), e->d_name))
      s->names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  if (s->names.empty()) {
    delete s;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(s->names.begin(), s->names.end());
  fill(*s, s->names[0], data);
  s->next = 1;
  return s;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  auto* s = (find && find != INVALID_HANDLE_VALUE) ? dynamic_cast<FindSearch*>(find) : nullptr;
  if (!s || !data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (s->next >= s->names.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  fill(*s, s->names[s->next++], data);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  auto* s = (find && find != INVALID_HANDLE_VALUE) ? dynamic_cast<FindSearch*>(find) : nullptr;
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete s;
  return TRUE;
}
