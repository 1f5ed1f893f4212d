// The particle shader's render instance: binding to the render and the frame's preparation.
#include "max/PartShaderLumoInstanceMax.h"

#include "max/IParticleShader3dsMax.h"
#include "max/ParticleShaderLumoMax.h"

// Ties the particle shader to the base instance's life cycle. The base class begins first and ends
// last, so the shader points at this instance and the core only while the base is set up.
PartShaderLumoInstanceMax::PartShaderLumoInstanceMax(ParticleShaderLumoMax* forShader, IParticleShader3dsMax* host)
    : SolvaneLumoInstanceMax(forShader), particleShader(forShader), hostInterface(host) {}

void PartShaderLumoInstanceMax::renderBegin(TimeValue t, LumoUtils::LumoCore* c) {
  SolvaneLumoInstanceMax::renderBegin(t, c);
  if (!particleShader) return;
  particleShader->instanceShadeData = static_cast<LumoUtils::LumoShadeData*>(this);
  particleShader->renderer = c;
}

void PartShaderLumoInstanceMax::frameBegin(TimeValue t, LumoUtils::LumoCore* c) {
  SolvaneLumoInstanceMax::frameBegin(t, c);
  // Runs after the base frameBegin, so the host prepares its frame on an instance that has already
  // begun it.
  if (hostInterface) hostInterface->prepareFrame(t);
}

void PartShaderLumoInstanceMax::renderEnd(LumoUtils::LumoCore* c) {
  if (particleShader) {
    particleShader->instanceShadeData = nullptr;
    particleShader->renderer = nullptr;
    // Minimum above maximum marks the box as empty.
    particleShader->worldBBox = LumoUtils::Box(LumoUtils::Vector(1e20f, 1e20f, 1e20f),
                                               LumoUtils::Vector(-1e20f, -1e20f, -1e20f));
  }
  SolvaneLumoInstanceMax::renderEnd(c);
}
