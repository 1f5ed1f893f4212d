// Loading the render-side library and resolving its entry points by their plain names.
#include "LumoLibrary.h"

#include <dlfcn.h>
#include <cstdio>

namespace host {

bool LumoLibrary::open(const std::string& path) {
  close();
  // RTLD_NOW makes unresolved functions fail here rather than at their first call.
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* e = dlerror();
    lastError = e ? e : "dlopen failed";
    std::fprintf(stderr, "[ERROR] Host: cannot load %s: %s\n", path.c_str(), lastError.c_str());
    return false;
  }
// A name that is not found leaves null in the table; open still returns true, so callers must
// check the pointer or missing().
#define SOL_LUMO_RESOLVE(name) table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, #name));
  SOL_LUMO_EXPORTS(SOL_LUMO_RESOLVE)
#undef SOL_LUMO_RESOLVE
  for (const std::string& name : missing()) std::fprintf(stderr, "[WARNING] Host: %s is missing\n", name.c_str());
  return true;
}

// There is no dlclose, so function pointers copied from the table earlier still point at loaded
// code.
void LumoLibrary::close() {
  table = LumoExports();
  handle = nullptr;
}

std::vector<LumoLibrary::Entry> LumoLibrary::entries() const {
  std::vector<Entry> out;
#define SOL_LUMO_ENTRY(name) out.push_back({#name, reinterpret_cast<void*>(table.name)});
  SOL_LUMO_EXPORTS(SOL_LUMO_ENTRY)
#undef SOL_LUMO_ENTRY
  return out;
}

std::vector<std::string> LumoLibrary::missing() const {
  std::vector<std::string> out;
  for (const Entry& e : entries())
    if (!e.address) out.push_back(e.name);
  return out;
}

}  // namespace host
