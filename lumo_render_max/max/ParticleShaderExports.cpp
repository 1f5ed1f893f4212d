// The host's entry points that create and delete particle shaders.
#include <new>

#include "max/ParticleShaderLumoMax.h"
#include "max/SolLumoExports.h"

SOL_LUMO_EXPORT IParticleShader3dsMax* createParticleShaderLumoMax(INode* node, void* simData,
                                                                   HostParticleShader* hostObject) {
  ParticleShaderLumoMax* shader = new (std::nothrow) ParticleShaderLumoMax(node, simData, hostObject);
  return shader ? static_cast<IParticleShader3dsMax*>(shader) : nullptr;
}

// The whole object goes through the interface's virtual destructor.
SOL_LUMO_EXPORT void deleteParticleShaderLumoMax(IParticleShader3dsMax* shader) { delete shader; }
