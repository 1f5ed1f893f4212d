// listDirectory over FindFirstFileA/FindNextFileA (UTF-8 names on this platform). The working
// table grows in steps of 100 entries and is handed over cut to the found count.
#include "DirListing.h"
#include <windows.h>
#include <climits>
#include <cstring>
#include "Log.h"
#include "sol_alloc.h"

namespace {
// Builds a list of matching paths in a private table and hands it to the listing only when the
// whole scan has succeeded. Until then the table owns the path strings, and a failure frees them
// all and leaves the listing alone. Afterwards the listing owns both strings and array, and its
// clear frees them.
void freePaths(char** paths, int n) {
  for (int i = 0; i < n; ++i) lufree(paths[i]);
  lufree(paths);
}

bool skipped(const char* name) {
  // The second character decides: ".config" is listed, while "..old" is skipped.
  return name[0] == '.' && (name[1] == 0 || name[1] == '.');
}
}  // namespace

bool DirListing::read(const char* wildcardPath) { return listDirectory(*this, wildcardPath); }

void DirListing::clear() {
  if (paths) freePaths(paths, pathCount);
  paths = nullptr;
  pathCount = 0;
}

const char* DirListing::getPath(int index) const {
  if (index < 0 || index >= pathCount) return nullptr;
  return paths[index];
}

bool listDirectory(DirListing& listing, const char* wildcardPath) {
  if (!wildcardPath) return false;
  size_t prefixLen = 0;
  for (size_t i = 0; wildcardPath[i]; ++i)
    if (wildcardPath[i] == '/' || wildcardPath[i] == '\\') prefixLen = i + 1;

  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(wildcardPath, &found);
  if (find == INVALID_HANDLE_VALUE) return false;

  char** table = nullptr;
  int count = 0;
  int capacity = 0;
  bool ok = true;
  do {
    const char* name = found.cFileName;
    // In a do-while loop, continue jumps to the condition, so the search still advances to the
    // next name.
    if (skipped(name)) continue;
    if (count == capacity) {
      if (capacity > INT_MAX - 100) {
        ok = false;
        break;
      }
      auto* grown = static_cast<char**>(lumalloc(sizeof(char*) * size_t(capacity + 100)));
      if (!grown) {
        ok = false;
        break;
      }
      if (count) std::memcpy(grown, table, sizeof(char*) * size_t(count));
      lufree(table);
      table = grown;
      capacity += 100;
    }
    size_t nameLen = std::strlen(name);
    auto* path = static_cast<char*>(lumalloc(prefixLen + nameLen + 1));
    if (!path) {
      ok = false;
      break;
    }
    std::memcpy(path, wildcardPath, prefixLen);
    std::memcpy(path + prefixLen, name, nameLen + 1);
    // count rises only once the path is stored, so on failure it covers exactly the strings to
    // free.
    table[count++] = path;
  } while (FindNextFileA(find, &found));
  FindClose(find);

  // Stays null when every match was skipped, which still counts as success.
  char** exact = nullptr;
  if (ok && count > 0) {
    exact = static_cast<char**>(lumalloc(sizeof(char*) * size_t(count)));
    if (exact)
      std::memcpy(exact, table, sizeof(char*) * size_t(count));
    else
      ok = false;
  }
  if (!ok) {
    logMessage("[ERROR] Out of memory while listing %s\n", wildcardPath);
    freePaths(table, count);
    return false;
  }
  // Frees only the pointer array; the strings now belong to exact.
  lufree(table);
  // The old content is dropped only here, after the last step that can fail.
  listing.clear();
  listing.paths = exact;
  listing.pathCount = count;
  return true;
}
