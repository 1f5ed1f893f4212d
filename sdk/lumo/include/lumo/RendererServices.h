// Services of the renderer library that plug-ins call while they prepare or render: the
// progress callback of the current render, a node's motion-blur interval and the asset
// manager that resolves file paths.
// Thread contract: any thread may call; the asset manager resolves on the calling thread.
#pragma once

class CharString;
class INode;

namespace LumoUtils {

class LumoCore;
class ProgressCallback;

// The renderer's progress callback of the current render, or null. Plug-ins find it in the
// renderer's library by its decorated name.
ProgressCallback* getLumoProgressCallback();

// The shutter interval that the renderer uses for node, in ticks; false when it has none.
bool getMoblurInterval(INode* node, LumoCore* renderer, double& startTicks, double& endTicks);

class AssetManager {
 public:
  // Resolves the path in place: the text becomes the path the renderer finds the file at;
  // when it finds none, the text becomes null and the answer is false.
  virtual bool resolvePath(CharString& path) = 0;

 protected:
  ~AssetManager() = default;
};

// The renderer's asset manager, or null.
AssetManager* getLumoAssetManager(LumoCore* renderer);

}  // namespace LumoUtils
