// One library loaded at run time (the loader libraries volgate and densgate).
// Thread contract: one thread at a time; load and free during set-up and unload.
#pragma once
#include <windows.h>

class DynamicLibrary {
 public:
  // The file extension of run-time libraries on this platform.
#ifdef _WIN32
  static constexpr const char* kFileExtension = "dll";
#else
  static constexpr const char* kFileExtension = "so";
#endif

  DynamicLibrary() = default;
  ~DynamicLibrary() { free(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at a UTF-8 path; false when one is already loaded (it stays) or on failure.
  bool load(const char* path);
  // The exported symbol, or null when it is missing or nothing is loaded. A plain pointer, as
  // dlsym gives it, so that callers cast it to their function type without a cast warning.
  void* getSymbol(const char* name) const;
  // Unloads the library (a failure is ignored); nothing when none is loaded.
  void free();
  bool isLoaded() const { return module != nullptr; }

 private:
  HMODULE module = nullptr;
};
