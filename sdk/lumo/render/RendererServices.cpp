// The renderer plug-in's class descriptor and the services of its library: the progress
// callback, the motion-blur interval and the asset manager.
#include <lumo/RendererServices.h>
#include <lumostub/RendererPlugin.h>
#include <max/render.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include "CharString.h"

namespace {

// Holds three process-wide answers for callers of the renderer's library: the progress callback,
// the motion-blur interval and the asset search folders. The lumostub setters fill them and the
// LumoUtils functions read them, from whichever thread. The callback is one atomic pointer; the
// other two sit behind locks, since their parts have to change together. The class descriptor
// makes a new renderer object on each Create.
std::atomic<LumoUtils::ProgressCallback*> g_progress{nullptr};

struct MoblurAnswer {
  std::mutex lock;
  bool answers = false;
  double start = 0, end = 0;
};
// Built on first use, so it is ready even for calls made during static initialization.
MoblurAnswer& moblurAnswer() {
  static MoblurAnswer a;
  return a;
}

class RendererClassDesc final : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return new maxstub::Renderer(LUMO_RENDERER_CLASS_ID); }
  const MCHAR* ClassName() override { return u"Lumo"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return LUMO_RENDERER_CLASS_ID; }
  const MCHAR* Category() override { return u""; }
  const MCHAR* InternalName() override { return u"Lumo"; }
  // This library's module.
  HINSTANCE HInstance() override {
    HMODULE m = nullptr;
    // An address inside this library identifies its module. The reference count is left alone, so
    // the handle needs no release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&lumostub::rendererClassDesc), &m);
    return reinterpret_cast<HINSTANCE>(m);
  }
};

bool isFile(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

// The part after the last separator of either kind.
std::string fileName(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Finds a path's file as it is, else by its name in the search folders.
class SearchFolderAssets final : public LumoUtils::AssetManager {
 public:
  // On success the text becomes the path found. When nothing is found the text is freed and set to
  // null, so callers cannot go on using the path they passed in.
  bool resolvePath(CharString& path) override {
    CharString::Buffer* b = path.handle();
    if (!b) return false;
    const std::string given = b->text ? b->text : "";
    std::string found;
    if (isFile(given)) {
      found = given;
    } else if (!given.empty()) {
      std::lock_guard<std::mutex> g(lock);
      // Folders are tried in order and the first match wins. Only the file name is kept:
      // maps/wood.png is looked for as wood.png in each folder.
      for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + fileName(given);
        if (isFile(candidate)) {
          found = candidate;
          break;
        }
      }
    }
    if (found.empty()) {
      if (b->text) b->freeBlock(b->text);
      b->text = nullptr;
      return false;
    }
    // The text belongs to the string's own allocator, so it is resized through the buffer, with
    // one byte more for the terminator.
    void* t = b->reallocate(b->text, found.size() + 1);
    if (!t) return false;  // the text is as it was
    b->text = static_cast<char*>(t);
    std::memcpy(b->text, found.c_str(), found.size() + 1);
    return true;
  }

  std::mutex lock;
  std::vector<std::string> folders;
};

SearchFolderAssets& assets() {
  static SearchFolderAssets a;
  return a;
}

}  // namespace

namespace LumoUtils {

ProgressCallback* getLumoProgressCallback() { return g_progress.load(); }

bool getMoblurInterval(INode*, LumoCore* renderer, double& startTicks, double& endTicks) {
  MoblurAnswer& a = moblurAnswer();
  std::lock_guard<std::mutex> g(a.lock);
  // On false the caller's start and end are left as they were.
  if (!renderer || !a.answers) return false;
  startTicks = a.start;
  endTicks = a.end;
  return true;
}

AssetManager* getLumoAssetManager(LumoCore* renderer) { return renderer ? &assets() : nullptr; }

}  // namespace LumoUtils

namespace lumostub {

ClassDesc* rendererClassDesc() {
  static RendererClassDesc desc;
  return &desc;
}

void setProgressCallback(LumoUtils::ProgressCallback* callback) { g_progress.store(callback); }

void setMoblurInterval(bool answers, double startTicks, double endTicks) {
  MoblurAnswer& a = moblurAnswer();
  std::lock_guard<std::mutex> g(a.lock);
  a.answers = answers;
  a.start = startTicks;
  a.end = endTicks;
}

void setAssetSearchFolders(const std::vector<std::string>& folders) {
  SearchFolderAssets& a = assets();
  std::lock_guard<std::mutex> g(a.lock);
  a.folders = folders;
}

}  // namespace lumostub
