// The host's entry point that makes the fire light of a simulator's volume shader.
#include <new>

#include "Log.h"
#include "max/FireLightsLumoMax.h"
#include "max/SolLumoExports.h"

SOL_LUMO_EXPORT FireLightsLumoMax* createFireLightsBaseLumoMax(INode* node, void* data) {
  FireLightsLumoMax* light = new (std::nothrow) FireLightsLumoMax(node, static_cast<VolumeShader*>(data));
  if (!light) logMessage("[ERROR] createFireLightsBaseLumoMax: no memory for the fire light\n");
  return light;
}
