// LoadLibrary and FreeLibrary on the dynamic linker.
#include "win/library.h"
#include <dlfcn.h>
#include <string>

namespace {
// Loads and releases shared objects through dlopen and dlclose. A wide path is first turned into
// file-name bytes and then takes the same way as a narrow one, where backslashes become slashes.
// The handle is the dlopen pointer itself, so FreeLibrary passes it straight to dlclose.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// UTF-16 to the bytes of a file name: surrogate pairs join, code points 0x100000-0x1000FF are
// the library's escapes of single bytes that were not valid UTF-8.
std::string toFileName(LPCWSTR w) {
  std::string out;
  for (size_t i = 0; w[i]; ++i) {
    uint32_t cp = w[i];
    // At the last unit, w[i + 1] is the terminating zero, which fails the low-surrogate test.
    if (cp >= 0xD800 && cp < 0xDC00 && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      // 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(w[i + 1]) - 0xDC00);
      ++i;
    }
    // The pair 0xDBC0, 0xDCE9 joins to 0x1000E9 and comes out as the single byte 0xE9.
    if (cp >= 0x100000 && cp <= 0x1000FF)
      out += char(cp - 0x100000);
    else
      appendUtf8(out, cp);
  }
  return out;
}
}  // namespace

HMODULE LoadLibraryA(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  // RTLD_NOW makes unresolved functions fail here instead of at their first call.
  void* h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HMODULE>(h);
}

HMODULE LoadLibraryW(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryA(toFileName(path).c_str());
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ::dlclose(module) == 0 ? TRUE : FALSE;
}
