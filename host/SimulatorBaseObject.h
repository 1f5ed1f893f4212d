// The simulator's 3ds Max base object: what a scene node of the simulator leads to. It answers
// the simulator's presence, its cache interface, its settings (ISimulatorParams) and its
// render object over a host::SimulatorNode. The pointer at byte 1024 is kept free for the
// render-side library's render object.
#pragma once
#include <max/ref.h>
#include "SimulatorNode.h"
#include "max/ISimulatorCache.h"
#include "max/SimulatorLayout.h"

namespace host {

// Thread contract: as the SimulatorNode, one thread at a time.
class SimulatorBaseObject final : public ::Object, public ISimulatorCache {
 public:
  explicit SimulatorBaseObject(SimulatorNode& node) : node(node) {}
  SimulatorBaseObject(const SimulatorBaseObject&) = delete;
  SimulatorBaseObject& operator=(const SimulatorBaseObject&) = delete;
  ~SimulatorBaseObject() override = default;

  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  // The simulator presence id, ISimulatorCache, ISimulatorParams and the render object; null
  // for any other.
  void* GetInterface(ULONG id) override;

  // The node's playback mapping at the scene's ticks per frame; INT_MIN for a time that is not
  // a finite int32 tick count.
  int32_t getCacheFrameTime(double time, int kind, float* loopWeight, int32_t* loopFrame) override;
  SOLUtils::SolString getCachePath(int kind) override;
  int usesPlayback(int kind) override;

  SimulatorNode& node;
  uint8_t hostBytes[SimulatorLayout::kBaseObjectRenderSlot - sizeof(::Object) - sizeof(ISimulatorCache) -
                    sizeof(SimulatorNode*)] = {};
  void* renderObjectSlot = nullptr;  // byte 1024
};

}  // namespace host
