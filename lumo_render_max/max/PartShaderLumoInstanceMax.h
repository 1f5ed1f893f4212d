// PartShaderLumoInstanceMax: the render instance of a particle shader: binds the shader to the
// render, runs the frame's preparation at each frame begin and unbinds at the end.
// Thread contract: life-cycle calls on the renderer's scene thread while nothing renders;
// getUVWCoords from all render threads at once.
#pragma once
#include "max/SolvaneLumoInstanceMax.h"

class IParticleShader3dsMax;
class ParticleShaderLumoMax;

class PartShaderLumoInstanceMax : public SolvaneLumoInstanceMax {
 public:
  PartShaderLumoInstanceMax(ParticleShaderLumoMax* forShader, IParticleShader3dsMax* host);

  void renderBegin(TimeValue t, LumoUtils::LumoCore* core) override;
  void frameBegin(TimeValue t, LumoUtils::LumoCore* core) override;
  // Unbinds and leaves the shader's world box empty.
  void renderEnd(LumoUtils::LumoCore* core) override;
  // Particles have no texture coordinates: (0, 0, 0, 0).
  void getUVWCoords(float out[4], const LumoUtils::LumoContext&) override {
    for (int i = 0; i < 4; ++i) out[i] = 0.0f;
  }

  ParticleShaderLumoMax* particleShader;  // the same object as shader
  IParticleShader3dsMax* hostInterface;   // the same shader's, not owned
};
