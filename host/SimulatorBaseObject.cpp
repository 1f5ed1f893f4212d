// The simulator base object's interfaces and its cache answers from the node's settings.
#include "SimulatorBaseObject.h"

#include <climits>
#include <cmath>
#include <lumo/LumoRenderObject.h>
#include <max/maxtypes.h>
#include "SimulatorParams.h"

namespace host {

void* SimulatorBaseObject::GetInterface(ULONG id) {
  if (id == kSimulatorObjectInterfaceId) return this;
  // ISimulatorCache is the second base and lies at a different address from the object itself. The
  // cast applies that offset, which would be lost if this were returned as a plain void pointer.
  if (id == kSimulatorCacheInterfaceId) return static_cast<ISimulatorCache*>(this);
  if (id == kSimulatorParamsInterfaceId) return node.params();
  if (id == LumoUtils::kLumoRenderObjectInterfaceId) return node.renderObject();
  return nullptr;
}

int32_t SimulatorBaseObject::getCacheFrameTime(double time, int, float* loopWeight, int32_t* loopFrame) {
  // Converting a NaN or out-of-range double to int is undefined, so such times are answered here,
  // leaving loopWeight and loopFrame unwritten. A time that passes is truncated toward zero: 160.9
  // becomes 160.
  if (!std::isfinite(time) || time < double(INT_MIN) || time > double(INT_MAX)) return INT_MIN;
  return node.cacheTimeFor(int(time), GetTicksPerFrame(), loopWeight, loopFrame);
}

SOLUtils::SolString SimulatorBaseObject::getCachePath(int) { return SOLUtils::SolString(node.cachePattern.c_str()); }

int SimulatorBaseObject::usesPlayback(int) { return node.usesPlayback ? 1 : 0; }

}  // namespace host
