// The host's atmospheric effect: the scene's record of the simulator's render settings (export
// as volume grid, probabilistic shading, gamma, samples, samples for GI rays) in its parameter
// block, the inverse gamma and the volume instance tree, at the byte offsets the render bridge
// reads in place.
// Thread contract: set up on the 3ds Max thread while nothing renders; the tree as its own.
#pragma once
#include <cstdint>
#include <max/iparamb2.h>
#include <max/render.h>
#include "VolumeInstanceTree.h"
#include "max/SimulatorAtmospheric.h"

namespace host {

class SimulatorAtmospheric final : public ::Atmospheric {
 public:
  // Its block holds the five parameters at their defaults: 0, 0, gamma 1, 1 sample, 1 sample.
  SimulatorAtmospheric();
  ~SimulatorAtmospheric() override = default;

  Class_ID ClassID() override { return SIMULATOR_ATMOSPHERIC_CLASS_ID; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  BOOL Active(TimeValue) override { return active ? TRUE : FALSE; }

  // In place, at the offsets of SimulatorAtmosphericLayout.
  uint8_t hostBytes[SimulatorAtmosphericLayout::kParamBlock - sizeof(::Atmospheric)] = {};
  IParamBlock2* pblock = nullptr;  // 152
  uint8_t moreHostBytes[SimulatorAtmosphericLayout::kInvGamma - SimulatorAtmosphericLayout::kParamBlock -
                        sizeof(IParamBlock2*)] = {};
  float invGamma = 1.0f;           // 296
  VolumeInstanceTree tree;         // 304

  // The host's own.
  ParamBlockDesc2 desc;
  maxstub::ParamBlock block;
  bool active = true;
};

}  // namespace host
