// The atmospheric's members in place, its lookup among the scene's effects and the copy of its
// settings.
#include "max/SimulatorAtmospheric.h"

#include <max/maxapi.h>
#include "max/ISimulatorParams.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/SimulatorLayout.h"
#include "volume/VolumeShader.h"

namespace {
// Reaches the host's atmospheric through typed references at fixed byte offsets, and uses them to
// pass its settings on to a simulator. The copy finds the effect, reads its parameter block,
// writes the simulator's settings, then stores one inverse gamma in the effect and in the
// simulator's volume shaders. The offsets and types must match the host's layout, since nothing
// checks them at run time.
template <class T>
T& member(SimulatorAtmospheric* a, ptrdiff_t offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(a) + offset);
}
}  // namespace

IParamBlock2* atmosphericParams(SimulatorAtmospheric* a) {
  return a ? member<IParamBlock2*>(a, SimulatorAtmosphericLayout::kParamBlock) : nullptr;
}

// Returns a reference, so unlike its neighbours it cannot answer null; the caller must pass an
// existing atmospheric.
float& atmosphericInvGamma(SimulatorAtmospheric* a) { return member<float>(a, SimulatorAtmosphericLayout::kInvGamma); }

QNDTree* atmosphericInstanceTree(SimulatorAtmospheric* a) {
  return a ? &member<QNDTree>(a, SimulatorAtmosphericLayout::kInstanceTree) : nullptr;
}

SOLUtils::SolArray<VolumeShader*>* atmosphericVolumes(SimulatorAtmospheric* a) {
  return a ? &member<SOLUtils::SolArray<VolumeShader*>>(a, SimulatorAtmosphericLayout::kVolumeList) : nullptr;
}

SimulatorAtmospheric* findSimulatorAtmospheric() {
  Interface* core = GetCOREInterface();
  const int n = core->NumAtmospheric();
  for (int i = 0; i < n; ++i) {
    Atmospheric* a = core->GetAtmospheric(i);
    // The cast keeps the address unchanged, and the byte offsets count from it.
    if (a && a->ClassID() == SIMULATOR_ATMOSPHERIC_CLASS_ID) return reinterpret_cast<SimulatorAtmospheric*>(a);
  }
  return nullptr;
}

void copyRendererSettings(ISimulatorParams* sim) {
  if (!sim) return;
  SimulatorAtmospheric* atmos = findSimulatorAtmospheric();
  // Accepts a null atmospheric, so the check below covers both a missing effect and a missing
  // block.
  IParamBlock2* pb = atmosphericParams(atmos);
  if (!pb) return;
  namespace L = SimulatorAtmosphericLayout;
  sim->setInt("exportasvolgrid", 0, pb->GetInt(L::kExportAsVolumeGrid, 0), 0);
  sim->setFloat("gamma_mult", 0, pb->GetFloat(L::kGamma, 0), 0);
  sim->setInt("prob_rend", 0, pb->GetInt(L::kProbabilisticShading, 0) != 0 ? 1 : 0, 0);
  sim->setInt("prob_samples", 0, pb->GetInt(L::kSamples, 0), 0);
  sim->setInt("prob_samples_gi", 0, pb->GetInt(L::kSamplesGI, 0), 0);

  float g = pb->GetFloat(L::kGamma, 0);
  // Gamma 2 gives 0.5; a gamma of 0 stays 0 instead of being divided by.
  if (g > 1e-4) g = 1.0f / g;
  atmosphericInvGamma(atmos) = g;
  IVolumeShader3dsMax** shaders = simVolumeShaders(sim);
  const int32_t count = simVolumeCount(sim);
  for (int32_t i = 0; shaders && i < count; ++i) {
    ISolvaneFXVolRendSampler* sampler = shaders[i] ? shaders[i]->getVolRendSampler() : nullptr;
    // The downcast is unchecked and relies on the sampler being a VolumeShader.
    if (sampler) static_cast<VolumeShader*>(sampler)->renderParams.invGamma = g;
  }
}
