// The renderer's scene-instancing interface (asked by one of four 64-bit ids): while the
// renderer instances a node, it answers the transform that node renders with.
// Thread contract: set up while nothing renders; read from any thread.
#pragma once
#include <cstdint>
#include "PluginBase.h"
#include "Transform.h"

namespace LumoUtils {

class InstancingInterface : public PluginInterface {
 public:
  // The instanced node's transform at time (ticks).
  virtual Transform getTransform(double time) = 0;
};

}  // namespace LumoUtils
