// The host simulator's object as the render bridge sees it: its settings by name and time over
// the node's NodeSettings (ISimulatorParams), its render-ramp object (RenderRamps, building
// the ramp tables from the fire ramp and the node's settings) and the members that the bridge
// reads and writes in place, each at its byte offset from the ISimulatorParams pointer.
// Settings the host does not keep answer 0, empty or null.
#pragma once
#include <climits>
#include <cstdint>
#include <vector>

#include <max/ref.h>
#include "FireRamp.h"
#include "NodeSettings.h"
#include "SolArray.h"
#include "cache/FrameLoader.h"
#include "max/ISimulatorParams.h"
#include "max/RenderRamps.h"

class Mesh;
class IVolumeShader3dsMax;

namespace host {

// The simulator as a 3ds Max object: parameter blocks to log, and reference 0 that receives
// the render-cutter mesh tree.
// Thread contract: the 3ds Max thread.
class SimulatorMaxObject final : public ReferenceMaker {
 public:
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  int NumParamBlocks() override { return int(blocks.size()); }
  IParamBlock2* GetParamBlock(int i) override {
    return i >= 0 && size_t(i) < blocks.size() ? blocks[size_t(i)] : nullptr;
  }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? cutter : nullptr; }
  void SetReference(int i, RefTargetHandle target) override {
    if (i == 0) cutter = target;
  }

  std::vector<IParamBlock2*> blocks;  // not owned
  RefTargetHandle cutter = nullptr;
};

// Thread contract: as the node's settings, one thread at a time.
class SimulatorParams final : public ISimulatorParams, public RenderRamps {
 public:
  explicit SimulatorParams(NodeSettings& settings);
  // Frees the ramp tables.
  ~SimulatorParams();
  SimulatorParams(const SimulatorParams&) = delete;
  SimulatorParams& operator=(const SimulatorParams&) = delete;

  float smokeTransparencyScale(SolvaneFrameData*) override { return 1.0f; }
  int getInt(const char* name, double time, int index) override;
  float getFloat(const char* name, double time, int index) override;
  Point3 getPoint3(const char* name, double time, int index) override;
  SOLUtils::SolString getString(const char* name, double time, int index) override;
  Texmap* getTexmap(const char*, double, int) override { return nullptr; }
  INode* getNode(const char* name, double time, int index) override;
  int getNodeCount(const char* name) override;
  void setFloat(const char* name, double time, float value, int index) override;
  void setInt(const char* name, double time, int value, int index) override;
  short findParam(const char*, IParamBlock2** blockOut) override;
  void frameChanged() override { ++framesChanged; }

  // The missing tables, each of RenderRamps::kEntries entries from lumalloc: the fire ramp's
  // extinction and colours; the colour setting "simple_color"; the opacity density's
  // extinction, linear in the value. A failed allocation leaves the table null.
  void buildEmissionTables(double time) override;
  void buildDiffuseColors(double time) override;
  void buildOpacityCurve(double time) override;

  // In place, at the offsets of SimulatorLayout (the render ramps are the base at 8).
  SimulatorMaxObject simObject;                                         // 136
  uint8_t simObjectRoom[72 - sizeof(SimulatorMaxObject)] = {};
  uint32_t simFlags = 0;                                                // 208
  ::Object* simBaseObject = nullptr;                                    // 216
  FrameLoader frameLoader;                                              // 224 to 840
  int32_t requestedTime = INT_MIN;                                      // 840
  int32_t hostWord844 = 0;
  int32_t lastLoadTime = INT_MIN;                                       // 848
  int64_t loadStamp = 0;                                                // 856
  Mesh* renderMesh = nullptr;                                           // 864
  SOLUtils::SolArray<IVolumeShader3dsMax*> volumeShaders;              // items 880, count 888
  uint8_t hostFrameByte = 0;                                            // 904

  // The host's own.
  NodeSettings& settings;
  FireRamp fireRamp;
  float opacityDensity = 1.0f;  // smoke extinction per unit step at value 1
  int framesChanged = 0;
  int rampBuilds[3] = {0, 0, 0};  // calls of operations 1, 2 and 3
  // What findParam answers for "dontshow" (the message mute bits); none by default.
  IParamBlock2* dontShowBlock = nullptr;
  short dontShowId = -1;
};

}  // namespace host
