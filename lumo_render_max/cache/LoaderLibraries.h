// Finding, loading and binding the loader libraries densgate (Field3D) and volgate (OpenVDB).
// Each library is loaded at most once; its entry points are bound by name and kept only when
// the library is usable (its required entry points exist and Initialize answers 0).
#pragma once
#include "DynamicLibrary.h"
#include "LoaderBindings.h"

namespace CacheIO {

// initCacheIO flags and result bits.
constexpr int kLoaderDensgate = 1;
constexpr int kLoaderVolgate = 2;
// Size of the file-name buffer of the set-up.
constexpr int kLoaderPathSize = 1024;

// The file name to load for library `name` (UTF-8, at most outSize bytes with the terminator):
// with searchDirs and suffix, the first "<folder>[/]<name>_<suffix>.<ext>" that exists in the
// semicolon-separated folders (false, out empty, when none does or no name fits); with
// searchDirs but no suffix "<name>.<ext>"; without searchDirs "<name>_<suffix>.<ext>" or, also
// without a suffix, "<name>.<ext>". Null or empty texts count as not given.
bool findLoaderLibrary(char* out, int outSize, const char* name, const char* searchDirs,
                       const char* suffix);

// The two libraries and the tables their entry points are bound into.
// Thread contract: init and free on one thread, during set-up and unload only.
class LoaderLibraries {
 public:
  LoaderLibraries(DensgateEntryPoints& densgate, VolgateEntryPoints& volgate);
  ~LoaderLibraries();
  LoaderLibraries(const LoaderLibraries&) = delete;
  LoaderLibraries& operator=(const LoaderLibraries&) = delete;

  // Loads what flags ask for and is not loaded yet; returns the mask of the asked libraries
  // that are usable. A library that loaded but proved unusable stays so.
  int init(int flags, const char* searchDirs, const char* nameSuffix);
  // Clears the entry points and unloads both libraries.
  void free();

 private:
  void loadDensgate(const char* searchDirs, const char* nameSuffix);
  void loadVolgate(const char* searchDirs, const char* nameSuffix);

  DynamicLibrary m_densgate;
  DynamicLibrary m_volgate;
  DensgateEntryPoints& m_densgateEntries;
  VolgateEntryPoints& m_volgateEntries;
};

// The process-wide set-up, exported as solLumoInitCacheIO: binds into the tables of
// densgateEntryPoints() and volgateEntryPoints(); the libraries are freed at unload.
int initCacheIO(int flags, const char* searchDirs, const char* nameSuffix);

}  // namespace CacheIO
