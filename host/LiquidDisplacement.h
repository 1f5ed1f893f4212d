// The host's displacement of collected particles: the texture displacement of the liquid's
// volume shader, so that particles follow the liquid's displaced surface. Points come in the
// liquid's grid space and the move goes back to world space through the grid's linear part.
// Thread contract: after construction displace may run on any number of jobs at once (the
// shader's displacement lookup only reads).
#pragma once
#include <cstdint>

#include "particles/ParticleDisplacement.h"

class VolumeShader;

class LiquidDisplacement : public ParticleDisplacement {
 public:
  // liquid: the liquid's volume shader with its displacement prepared (or null); time: the
  // motion-blur time (0 shutter open, 1 close) of the transforms and the lookup.
  explicit LiquidDisplacement(VolumeShader* liquid, float time = 0.0f);

  // out = scale x the lookup's sample offset, in grid cells. A sample at p reads the liquid at
  // p + offset, so its surface shows moved by -offset: scale -1 moves a particle with it. axis
  // is not needed: the lookup gives the whole vector. Zero when not enabled.
  LumoUtils::Vector* displace(LumoUtils::Vector* out, int axis, const LumoUtils::Vector& point,
                              float scale, int jobIndex) override;

  // The host's enabled byte: a liquid whose displacement is ready for lookups.
  uint8_t enabled = 0;

 private:
  VolumeShader* liquid;
  float time;
};
