// The render global context: the renderer of the current render (null while none renders).
// Thread contract: set while nothing renders; read from any thread.
#pragma once

namespace LumoUtils {

class LumoCore;

struct LumoRenderGlobalContext {
  LumoCore* renderer = nullptr;
};

// The context of the current render, or null.
LumoRenderGlobalContext* getRenderGlobalContext();

}  // namespace LumoUtils
