// The host's atmospheric effect as the render bridge reads it in place: recognised by its class
// id among the scene's atmospherics, with its parameter block, its volume list, its inverse
// gamma and the volume instance tree at fixed byte offsets; and the copy of its settings into a
// simulator.
// Thread contract: the thread that prepares rendering; render objects append to the volume
// list under one lock of them all.
#pragma once
#include <cstddef>
#include <max/iparamb2.h>

#include "SolArray.h"

class ISimulatorParams;
class QNDTree;
class VolumeShader;
// The host's object; the library knows only the members below.
class SimulatorAtmospheric;

#define SIMULATOR_ATMOSPHERIC_CLASS_ID Class_ID(0x15ea4421u, 0x62877065u)

namespace SimulatorAtmosphericLayout {
enum : ptrdiff_t { kParamBlock = 152, kVolumeList = 160, kInvGamma = 296, kInstanceTree = 304 };
// Parameter ids of its block.
enum : ParamID {
  kExportAsVolumeGrid = 0,  // int
  kProbabilisticShading = 1,  // int
  kGamma = 2,               // float
  kSamples = 3,             // int
  kSamplesGI = 4,           // int
};
}  // namespace SimulatorAtmosphericLayout

IParamBlock2* atmosphericParams(SimulatorAtmospheric* a);
float& atmosphericInvGamma(SimulatorAtmospheric* a);
QNDTree* atmosphericInstanceTree(SimulatorAtmospheric* a);
// The volumes shaded as atmospherics; null without an atmospheric.
SOLUtils::SolArray<VolumeShader*>* atmosphericVolumes(SimulatorAtmospheric* a);

// The first of the scene's atmospheric effects with the class id; null when none.
SimulatorAtmospheric* findSimulatorAtmospheric();

// With the atmospheric found: writes "exportasvolgrid", "gamma_mult", "prob_rend",
// "prob_samples" and "prob_samples_gi" into the simulator at time 0, and the inverse gamma
// (1 / gamma above 1e-4, else the gamma as it is) into the atmospheric and into every volume
// shader of the simulator.
void copyRendererSettings(ISimulatorParams* sim);
