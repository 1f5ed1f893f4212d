// The render-side library's entry points linked into a test, in the host's export table: the
// render object's and the volume shader's, and the same with the fire lights'.
#pragma once
#include "LumoLibrary.h"
#include "max/SolLumoExports.h"

namespace hosttest {

inline host::LumoExports linkedShaderExports() {
  host::LumoExports table;
  table.createRenderSpecificData = &createRenderSpecificData;
  table.destroyRenderSpecificData = &destroyRenderSpecificData;
  table.createVolumeShaderLumoMax = &createVolumeShaderLumoMax;
  table.deleteVolumeShaderLumoMax1 = &deleteVolumeShaderLumoMax1;
  return table;
}

inline host::LumoExports linkedFireExports() {
  host::LumoExports table = linkedShaderExports();
  table.createFireLightsBaseLumoMax = &createFireLightsBaseLumoMax;
  return table;
}

}  // namespace hosttest
