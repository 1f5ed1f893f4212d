// The render global contexts: the renderer of the current render (null while none renders),
// and the second context that the renderer's library hands out by its decorated name, which
// fills a render instance's own light list.
// Thread contract: set while nothing renders; read from any thread.
#pragma once
#include <vector>

class INode;
class LightDesc;

namespace LumoUtils {

class LumoCore;

struct LumoRenderGlobalContext {
  LumoCore* renderer = nullptr;
};

// The context of the current render, or null.
LumoRenderGlobalContext* getRenderGlobalContext();

class LumoRenderInstance;

class LumoRenderGlobalContext2 {
 public:
  virtual ~LumoRenderGlobalContext2() = default;
  // Operation 19: instance's own light list becomes the scene lights that light node.
  virtual void getNodeLights(INode* node, LumoRenderInstance* instance);

  std::vector<LightDesc*> lights;  // the scene's lights (not owned)
};

// The second context of the renderer, or null. Plug-ins find it in the renderer's library
// "lumorender2021.dlr" by its decorated name.
LumoRenderGlobalContext2* getRenderGlobalContext2();

}  // namespace LumoUtils
