// Loader library set-up: the file-name rule, loading beside this library when the rule gives a
// bare name (never through the system's library search), binding by name and the usable rules.
#include "LoaderLibraries.h"
#include <windows.h>
#include <io.h>
#include <cstring>
#include "FormatString.h"
#include "Log.h"
#include "SemicolonTokenizer.h"
#include "TextConversion.h"

namespace CacheIO {
namespace {

bool given(const char* s) { return s && *s; }
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Decides between the two load rules: a name with either kind of slash counts as a path, one
// without is bare and gets this module's folder put before it.
bool hasFolder(const char* path) {
  for (const char* p = path; *p; ++p)
    if (isSeparator(*p)) return true;
  return false;
}

// The folder of the module that holds this code, without a trailing separator.
bool ownModuleFolder(char* out, int outSize) {
  HMODULE self = nullptr;
  // The address of this very function identifies the module, so the answer is the library holding
  // this code even when another program hosts it. The reference count is left unchanged, so the
  // handle must not be released here.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ownModuleFolder), &self))
    return false;
  WCHAR wide[kLoaderPathSize];
  DWORD n = GetModuleFileNameW(self, wide, kLoaderPathSize);
  if (n == 0 || n >= DWORD(kLoaderPathSize)) return false;  // none, or cut
  int len = utf16ToUtf8(wide, out, outSize);
  if (len < 0 || len >= outSize) return false;
  char* cut = nullptr;
  // Keeps the last separator of either kind, so "C:\plug\a.dll" is cut to "C:\plug".
  for (char* p = out; *p; ++p)
    if (isSeparator(*p)) cut = p;
  if (!cut) return false;
  *cut = 0;
  return true;
}

// A bare file name is resolved against this library's own folder; a path is kept.
bool resolveLoadPath(const char* file, char* out, int outSize) {
  if (hasFolder(file)) return formatString(out, outSize, "%s", file) >= 0;
  char folder[kLoaderPathSize];
  if (!ownModuleFolder(folder, sizeof(folder))) return false;
  // A negative result from formatString is taken as text that does not fit, so a cut path never
  // reaches the load.
  return formatString(out, outSize, "%s/%s", folder, file) >= 0;
}

// Finds and loads one library; false when it is not there or does not load.
bool loadLibrary(DynamicLibrary& lib, const char* name, const char* searchDirs,
                 const char* suffix) {
  char file[kLoaderPathSize];
  char path[kLoaderPathSize];
  // The order matters: file is filled by the search before resolveLoadPath reads it, and a failed
  // search skips the second call.
  if (!findLoaderLibrary(file, sizeof(file), name, searchDirs, suffix) ||
      !resolveLoadPath(file, path, sizeof(path))) {
    logMessage("[ERROR] Loader library %s not found\n", name);
    return false;
  }
  if (!lib.load(path)) {
    logMessage("[ERROR] Loader library %s could not be loaded\n", path);
    return false;
  }
  return true;
}

template <class Fn>
void bind(const DynamicLibrary& lib, Fn*& slot, const char* name) {
  // The cast takes its type from the table's slot, so the declared function type has to match the
  // library's export; nothing checks this at run time.
  slot = reinterpret_cast<Fn*>(lib.getSymbol(name));
}

}  // namespace

bool findLoaderLibrary(char* out, int outSize, const char* name, const char* searchDirs,
                       const char* suffix) {
  if (!out || outSize <= 0) return false;
  out[0] = 0;
  if (!given(name)) return false;
  const char* ext = DynamicLibrary::kFileExtension;
  // Without folders nothing is looked up on disk: true means only that the name fitted into out.
  if (!given(searchDirs)) {
    int n = given(suffix) ? formatString(out, outSize, "%s_%s.%s", name, suffix, ext)
                          : formatString(out, outSize, "%s.%s", name, ext);
    if (n >= 0) return true;
    out[0] = 0;
    return false;
  }
  // Here the folders play no part in the name. The result is bare, so the load later looks beside
  // this module.
  if (!given(suffix)) {
    if (formatString(out, outSize, "%s.%s", name, ext) >= 0) return true;
    out[0] = 0;
    return false;
  }
  SemicolonTokenizer folders;
  // With folders "a;b/", name "volgate" and suffix "x", this tries "a/volgate_x" and then
  // "b/volgate_x", each with the extension. The first that exists wins, so folder order is
  // priority.
  for (const char* dir = folders.first(searchDirs); dir; dir = folders.next()) {
    size_t len = std::strlen(dir);
    const char* format = len > 0 && isSeparator(dir[len - 1]) ? "%s%s_%s.%s" : "%s/%s_%s.%s";
    if (formatString(out, outSize, format, dir, name, suffix, ext) < 0) continue;  // no fit
    if (_access(out, 0) == 0) return true;
  }
  // out may still hold the last name tried, so it is emptied before reporting failure.
  out[0] = 0;
  return false;
}

// The tables are kept by reference and written again on destruction, so they must outlive this
// object.
LoaderLibraries::LoaderLibraries(DensgateEntryPoints& densgate, VolgateEntryPoints& volgate)
    : m_densgateEntries(densgate), m_volgateEntries(volgate) {}

LoaderLibraries::~LoaderLibraries() { free(); }

void LoaderLibraries::loadDensgate(const char* searchDirs, const char* nameSuffix) {
  if (!loadLibrary(m_densgate, "densgate", searchDirs, nameSuffix)) return;
  DensgateEntryPoints& e = m_densgateEntries;
  bind(m_densgate, e.Initialize, "Initialize");
  bind(m_densgate, e.ImportFrameF3D, "ImportFrameF3D");
  bind(m_densgate, e.GetAvailableChannels, "GetAvailableChannels");
  // Initialize is called last, once every required pointer is known to be set.
  if (e.Initialize && e.ImportFrameF3D && e.GetAvailableChannels && e.Initialize() == 0) return;
  // Clearing the whole table marks the library as unusable, since init judges by the Initialize
  // pointer. The library itself stays loaded, which keeps init from trying it again.
  e = DensgateEntryPoints();
  logMessage("[ERROR] Loader library densgate is not usable\n");
}

void LoaderLibraries::loadVolgate(const char* searchDirs, const char* nameSuffix) {
  if (!loadLibrary(m_volgate, "volgate", searchDirs, nameSuffix)) return;
  VolgateEntryPoints& e = m_volgateEntries;
  bind(m_volgate, e.Initialize, "Initialize");
  bind(m_volgate, e.ImportFrameVDB, "ImportFrameVDB");
  bind(m_volgate, e.importFrameVDBFromStream, "importFrameVDBFromStream");
  bind(m_volgate, e.ReadVDBminMax, "ReadVDBminMax");
  bind(m_volgate, e.ReadVDBvoxel, "ReadVDBvoxel");
  bind(m_volgate, e.WriteVDBvoxel, "WriteVDBvoxel");
  bind(m_volgate, e.SumVDBcube2x2, "SumVDBcube2x2");
  bind(m_volgate, e.SumVDBcube3x3, "SumVDBcube3x3");
  bind(m_volgate, e.MinMaxVDBcube2x2, "MinMaxVDBcube2x2");
  bind(m_volgate, e.MinMaxVDBcube3x3, "MinMaxVDBcube3x3");
  bind(m_volgate, e.ForEachVDBvoxelPrep, "ForEachVDBvoxelPrep");
  bind(m_volgate, e.ForEachVDBvoxelStep, "ForEachVDBvoxelStep");
  bind(m_volgate, e.ForEachVDBvoxelNext, "ForEachVDBvoxelNext");
  bind(m_volgate, e.ForEachVDBvoxelEnd, "ForEachVDBvoxelEnd");
  bind(m_volgate, e.DeleteVDBgridData, "DeleteVDBgridData");
  bind(m_volgate, e.GetAvailableChannels, "GetAvailableChannels");
  bind(m_volgate, e.ExportFrame, "ExportFrame");
  // Only these four are required. The voxel, grid and export entries may be null in a usable
  // library, so callers must test them before use.
  if (e.Initialize && e.ImportFrameVDB && e.importFrameVDBFromStream && e.GetAvailableChannels &&
      e.Initialize() == 0)
    return;
  e = VolgateEntryPoints();
  logMessage("[ERROR] Loader library volgate is not usable\n");
}

// Folders and suffix matter only for a library not loaded yet; later calls with other values do
// not replace it. With flags 3 and only volgate usable, the result is 2.
int LoaderLibraries::init(int flags, const char* searchDirs, const char* nameSuffix) {
  int mask = 0;
  if (flags & kLoaderDensgate) {
    if (!m_densgate.isLoaded()) loadDensgate(searchDirs, nameSuffix);
    if (m_densgateEntries.Initialize) mask |= kLoaderDensgate;
  }
  if (flags & kLoaderVolgate) {
    if (!m_volgate.isLoaded()) loadVolgate(searchDirs, nameSuffix);
    if (m_volgateEntries.Initialize) mask |= kLoaderVolgate;
  }
  return mask;
}

void LoaderLibraries::free() {
  // The tables are emptied before the unload, so they never hold pointers into code that is gone.
  m_densgateEntries = DensgateEntryPoints();
  m_volgateEntries = VolgateEntryPoints();
  m_volgate.free();
  m_densgate.free();
}

namespace {
// Made at load; frees the libraries at unload.
LoaderLibraries g_libraries(boundDensgate(), boundVolgate());
}  // namespace

int initCacheIO(int flags, const char* searchDirs, const char* nameSuffix) {
  return g_libraries.init(flags, searchDirs, nameSuffix);
}

}  // namespace CacheIO
