// DynamicLibrary over LoadLibrary/GetProcAddress/FreeLibrary. File names are UTF-8 on this
// platform, so the path goes to the system as it is, without a wide copy.
#include "DynamicLibrary.h"

bool DynamicLibrary::load(const char* path) {
  if (module || !path) return false;
  module = LoadLibraryA(path);
  return module != nullptr;
}

void* DynamicLibrary::getSymbol(const char* name) const {
  if (!module) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

void DynamicLibrary::free() {
  if (!module) return;
  FreeLibrary(module);
  module = nullptr;
}
