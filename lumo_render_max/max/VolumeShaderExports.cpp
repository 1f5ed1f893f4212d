// The host's entry points that create and delete volume shaders.
#include <new>

#include "max/SolLumoExports.h"
#include "max/VolumeShaderLumoMax.h"

SOL_LUMO_EXPORT IVolumeShader3dsMax* createVolumeShaderLumoMax(INode* node, void* simData) {
  VolumeShaderLumoMax* shader = new (std::nothrow) VolumeShaderLumoMax(node, simData);
  return shader ? static_cast<IVolumeShader3dsMax*>(shader) : nullptr;
}

SOL_LUMO_EXPORT void deleteVolumeShaderLumoMax1(IVolumeShader3dsMax* shader) { delete shader; }

// The whole object goes through the VolumeShader part's virtual destructor.
SOL_LUMO_EXPORT void deleteVolumeShaderLumoMax2(VolumeShader* shader) { delete shader; }
