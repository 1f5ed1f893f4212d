// FindFirstFileA/FindNextFileA: the matching names of the folder are read once, at the first
// call, into one text block, sorted, and handed out in order from the search handle.
#include "win/find.h"
#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

namespace {
struct Entry {
  uint64_t key;     // 8 bytes of the name after the prefix all names share, for sorting
  uint32_t at;      // first byte of the name in FindSearch::text
  uint16_t length;  // below MAX_PATH
  unsigned char type;  // d_type of the directory entry
};
static_assert(sizeof(Entry) == 16, "16-byte entries");

struct FindSearch final : WinObject {
  std::string folder;  // with its trailing '/', or empty for the working folder
  std::string text;    // every matching name, each followed by a zero byte
  std::vector<Entry> entries;
  size_t next = 0;
  bool waitFor(DWORD) override { return false; }
  const char* name(const Entry& e) const { return text.data() + e.at; }
};

FindSearch* searchOf(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE || typeid(*find) != typeid(FindSearch)) return nullptr;
  return static_cast<FindSearch*>(find);
}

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

// The name and the directory attribute, from the directory entry alone: a stat per entry would
// cost several times the listing itself. Only an entry whose type the listing does not give
// (a link, or a file system without types) is looked up to tell a folder from a file.
void fill(const FindSearch& s, const Entry& e, WIN32_FIND_DATAA* data) {
  // The fields before the name are zeroed, the name is copied with its terminator.
  std::memset(data, 0, offsetof(WIN32_FIND_DATAA, cFileName));
  std::memcpy(data->cFileName, s.name(e), size_t(e.length) + 1);
  data->cAlternateFileName[0] = 0;
  bool folder = e.type == DT_DIR;
  if (e.type == DT_UNKNOWN || e.type == DT_LNK) {
    struct stat st;
    const std::string full = (s.folder.empty() ? std::string("./") : s.folder) + s.name(e);
    folder = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  data->dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}
// Byte order of the names (as strcmp orders them). Names of one folder tend to share a long
// prefix (cache_0001.kel, ...): the 8 bytes after it decide most comparisons as one integer.
void sortByName(FindSearch& s) {
  const char* first = s.name(s.entries[0]);
  size_t shared = s.entries[0].length;
  for (const Entry& e : s.entries) {
    const char* n = s.name(e);
    size_t k = 0;
    while (k < shared && n[k] == first[k]) ++k;
    shared = k;
  }
  for (Entry& e : s.entries) {
    uint64_t key = 0;
    const char* n = s.name(e) + shared;
    const size_t left = e.length - shared;
    for (size_t k = 0; k < 8; ++k) key = key << 8 | (k < left ? uint64_t(uint8_t(n[k])) : 0u);
    e.key = key;
  }
  // The entries by a radix sort over the key bytes that differ between names (the digits of a
  // numbered sequence), stable; entries with equal keys are then ordered by the rest.
  const size_t n = s.entries.size();
  uint64_t differing = 0;
  for (const Entry& e : s.entries) differing |= e.key ^ s.entries[0].key;
  std::vector<Entry> spare;
  for (unsigned shift = 0; shift < 64; shift += 8) {
    if (((differing >> shift) & 0xFF) == 0) continue;
    if (spare.size() != n) spare.resize(n);
    size_t start[257] = {};
    for (const Entry& e : s.entries) ++start[((e.key >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (const Entry& e : s.entries) spare[start[(e.key >> shift) & 0xFF]++] = e;
    s.entries.swap(spare);
  }
  const size_t from = shared + 8;
  auto byRest = [&s, from](const Entry& a, const Entry& b) {
    if (a.length < from || b.length < from) return a.length < b.length;
    return std::strcmp(s.name(a) + from, s.name(b) + from) < 0;
  };
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && s.entries[j].key == s.entries[i].key) ++j;
    if (j - i > 1) std::sort(s.entries.begin() + ptrdiff_t(i), s.entries.begin() + ptrdiff_t(j), byRest);
    i = j;
  }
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
  bool tooMany = false;
  while (dirent* e = ::readdir(dir)) {
    const size_t length = std::strlen(e->d_name);
    if (length < MAX_PATH && matches(namePattern.c_str(), e->d_name)) {
      if (s->text.size() > UINT32_MAX - MAX_PATH) {  // more names than a search can hold
        tooMany = true;
        break;
      }
      s->entries.push_back({0, uint32_t(s->text.size()), uint16_t(length), e->d_type});
      s->text.append(e->d_name, length + 1);
    }
  }
  ::closedir(dir);
  if (tooMany || s->entries.empty()) {
    delete s;
    SetLastError(tooMany ? ERROR_NOT_ENOUGH_MEMORY : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  sortByName(*s);
  fill(*s, s->entries[0], data);
  s->next = 1;
  return s;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  FindSearch* s = searchOf(find);
  if (!s || !data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (s->next >= s->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  fill(*s, s->entries[s->next++], data);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  FindSearch* s = searchOf(find);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete s;
  return TRUE;
}
