// The kernel32 pseudo module, symbol lookup, and the module that holds an address with its path.
#include "win/module.h"
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include "win/topology.h"

namespace {
// Answers module and symbol queries from the dynamic linker, with a stand-alone handle for
// kernel32. Handles other than that one are dlopen pointers, so each function sorts out the
// kernel32 tag before calling the linker. Kernel32 symbols come from the current topology provider
// and others from dlsym, while two names under a lock can make one module or one procedure seem
// absent. Paths run the other way: the linker's map or /proc/self/exe gives the bytes, which are
// turned into UTF-16 for the caller.
char g_kernel32Tag;
// The address of a private byte, so it cannot equal a handle from dlopen. It must not reach a dl
// function.
HMODULE kernel32() { return reinterpret_cast<HMODULE>(&g_kernel32Tag); }

template <class F>
FARPROC asProc(F f) {
  // A null provider entry stays null, and GetProcAddress then reports it as not found.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

std::mutex g_missingLock;
std::string g_missingModule, g_missingProcedure;

bool isMissing(const std::string& which, const char* name, bool anyCase) {
  std::lock_guard<std::mutex> g(g_missingLock);
  // Empty means that nothing is marked missing.
  if (which.empty()) return false;
  return anyCase ? strcasecmp(which.c_str(), name) == 0 : which == name;
}

// "lib" + the name without its extension + ".so".
std::string libraryFileName(const char* name) {
  std::string base(name);
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base.erase(0, slash + 1);
  const size_t dot = base.rfind('.');
  // Only the last extension goes: "dir\foo.bar.dll" gives "libfoo.bar.so". A dot in first place is
  // kept, so ".dll" does not become an empty name.
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return "lib" + base + ".so";
}
}  // namespace

namespace winstub {
void setMissingModule(const char* name) {
  std::lock_guard<std::mutex> g(g_missingLock);
  // Null or an empty name ends the pretence.
  g_missingModule = name ? name : "";
}
void setMissingProcedure(const char* name) {
  std::lock_guard<std::mutex> g(g_missingLock);
  g_missingProcedure = name ? name : "";
}
}  // namespace winstub

HMODULE GetModuleHandleA(LPCSTR name) {
  // Answered before the missing test, so setMissingModule cannot hide kernel32.
  if (name && (strcasecmp(name, "kernel32.dll") == 0 || strcasecmp(name, "kernel32") == 0))
    return kernel32();
  if (name && *name && !isMissing(g_missingModule, name, true)) {
    // RTLD_NOLOAD finds a library that is already loaded and never loads one.
    void* h = ::dlopen(libraryFileName(name).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h) {
      // A loaded module stays loaded while it is used; the handle takes no reference.
      ::dlclose(h);
      return static_cast<HMODULE>(h);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  FARPROC f = nullptr;
  // Comes before the module is looked at, so the marked name is absent from every module, kernel32
  // included. Case counts here, unlike for module names.
  if (isMissing(g_missingProcedure, name, false)) {
    f = nullptr;
  } else if (module == kernel32()) {
    // Fetched on each call, so a lookup follows the provider that is current at that moment.
    const winstub::TopologyProvider& t = winstub::currentTopology();
    if (std::strcmp(name, "GetNumaHighestNodeNumber") == 0) f = asProc(t.getNumaHighestNodeNumber);
    else if (std::strcmp(name, "GetNumaNodeProcessorMask") == 0) f = asProc(t.getNumaNodeProcessorMask);
    else if (std::strcmp(name, "GetLogicalProcessorInformationEx") == 0)
      f = asProc(t.getLogicalProcessorInformationEx);
    else if (std::strcmp(name, "SetThreadGroupAffinity") == 0) f = asProc(t.setThreadGroupAffinity);
  } else {
    f = reinterpret_cast<FARPROC>(dlsym(reinterpret_cast<void*>(module), name));
  }
  if (!f) SetLastError(ERROR_PROC_NOT_FOUND);
  return f;
}

#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122u
#endif

namespace {
// File-name bytes to UTF-16: valid UTF-8 is decoded, any other byte b travels as the library's
// escape pair (0xDBC0, 0xDC00 + b), as the text conversion of the utility library does.
std::u16string fileNameToUtf16(const std::string& s) {
  std::u16string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.c_str());
  while (*p) {
    uint32_t cp = 0;
    int n = 0;
    // The first byte gives the length and the top bits. A continuation byte or one from 0xF8 up
    // leaves n at 0 and is escaped below.
    if (p[0] < 0x80) cp = p[0], n = 1;
    else if ((p[0] & 0xE0) == 0xC0) cp = p[0] & 0x1F, n = 2;
    else if ((p[0] & 0xF0) == 0xE0) cp = p[0] & 0x0F, n = 3;
    else if ((p[0] & 0xF8) == 0xF0) cp = p[0] & 0x07, n = 4;
    bool ok = n > 0;
    // Stops at the first byte that is no continuation, which includes the terminating zero, so a
    // cut-off sequence is not read past its end.
    for (int k = 1; ok && k < n; ++k) {
      ok = (p[k] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Smallest code point for each length. 0xC0 0x80 decodes to 0, below 0x80, and is refused as
    // overlong.
    static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= minimum[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000);
    // Only one byte is used up, and decoding starts again at the next: 0xE9 0x41 gives 0xDBC0,
    // 0xDCE9 and then 0x41.
    if (!ok) {
      out += char16_t(0xDBC0);
      out += char16_t(0xDC00 + p[0]);
      ++p;
      continue;
    }
    if (cp >= 0x10000) {
      // 0x1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    p += n;
  }
  return out;
}

std::string mainProgramPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  // readlink adds no terminating zero, so the length comes from n.
  return std::string(buf, size_t(n));
}
}  // namespace

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR addressOrName, HMODULE* module) {
  // Cleared first, so the caller sees null after each failure below.
  if (module) *module = nullptr;
  // Lookup works by address alone; a call without that flag is refused.
  if (!module || !(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Dl_info info;
  link_map* map = nullptr;
  if (!::dladdr1(reinterpret_cast<const void*>(addressOrName), &info,
                 reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ||
      !map) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // The main program has an empty name in the link map, and dlopen takes null for it.
  const char* name = map->l_name && map->l_name[0] ? map->l_name : nullptr;
  // This dlopen adds a reference. Without the unchanged-refcount flag it belongs to the caller,
  // who gives it back with FreeLibrary.
  void* h = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (!h) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // The module stays loaded while its code runs, so the handle outlives the dropped reference.
  if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) ::dlclose(h);
  *module = static_cast<HMODULE>(h);
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  if (module == kernel32()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string name;
  if (module) {
    link_map* map = nullptr;
    if (::dlinfo(reinterpret_cast<void*>(module), RTLD_DI_LINKMAP, &map) != 0 || !map) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    if (map->l_name && map->l_name[0]) name = map->l_name;
  }
  // Covers a null module and the main program's own handle, whose map name is empty.
  if (name.empty()) name = mainProgramPath();
  // An absolute path is kept as it is, links included. If realpath fails, the relative name stays.
  if (!name.empty() && name[0] != '/') {
    if (char* full = ::realpath(name.c_str(), nullptr)) {
      name = full;
      ::free(full);
    }
  }
  if (name.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string w = fileNameToUtf16(name);
  if (!path || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // size counts the terminating zero. Ten units fit a size of 11; with a size of 10, nine units
  // and a zero are written and 10 is returned.
  if (w.size() >= size) {
    w.copy(reinterpret_cast<char16_t*>(path), size - 1);
    path[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  w.copy(reinterpret_cast<char16_t*>(path), w.size());
  path[w.size()] = 0;
  return DWORD(w.size());
}
