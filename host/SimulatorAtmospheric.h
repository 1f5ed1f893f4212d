// The host's atmospheric effect: the scene's record of the simulator's render settings (export
// as volume grid, probabilistic shading, gamma, samples, samples for GI rays) in its parameter
// block, the volumes the render objects add in mode 0, the inverse gamma and the volume instance
// tree, at the byte offsets the render bridge reads in place. It shades a ray segment through
// the render-side library's atmospheric export with its volume list.
// Thread contract: set up on the 3ds Max thread while nothing renders; Shade from every render
// thread at once; the tree as its own.
#pragma once
#include <cstdint>
#include <vector>
#include <max/iparamb2.h>
#include <max/render.h>
#include "AtmosphericVolumeList.h"
#include "VolumeInstanceTree.h"
#include "max/SimulatorAtmospheric.h"
#include "max/SolLumoExports.h"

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
  // Gathers the host interfaces of the listed volumes from the simulators; sizes the tree for
  // the renderer's threads.
  void Update(TimeValue t, Interval& valid) override;
  // Through the library's export; nothing without it.
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
             BOOL isBG = FALSE) override;

  // The simulators whose shaders the render objects add (not owned).
  void addSimulator(ISimulatorParams* sim) { simulators.push_back(sim); }
  // Empties the volume list, the gathered hosts and the tree for the next render.
  void reset();

  // In place, at the offsets of SimulatorAtmosphericLayout.
  uint8_t hostBytes[SimulatorAtmosphericLayout::kParamBlock - sizeof(::Atmospheric)] = {};
  IParamBlock2* pblock = nullptr;  // 152
  SOLUtils::SolArray<VolumeShader*> volumes;  // 160
  uint8_t moreHostBytes[SimulatorAtmosphericLayout::kInvGamma - SimulatorAtmosphericLayout::kVolumeList -
                        sizeof(SOLUtils::SolArray<VolumeShader*>)] = {};
  float invGamma = 1.0f;           // 296
  VolumeInstanceTree tree;         // 304

  // The host's own.
  ParamBlockDesc2 desc;
  maxstub::ParamBlock block;
  bool active = true;
  decltype(&::atmosVolumeShadeLumo) shadeExport = nullptr;  // the library's
  AtmosphericVolumeList list;
  std::vector<ISimulatorParams*> simulators;
};

}  // namespace host
