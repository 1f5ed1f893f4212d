// ParticleShaderTexSampler: the shading context of a particle shader's map lookup: a texture
// sampler whose view vector is the lookup's first vector.
// Thread contract: one sampler per lookup and thread.
#pragma once
#include "max/TextureSampler.h"

class ParticleShaderTexSampler : public TextureSampler {
 public:
  ~ParticleShaderTexSampler() override = default;
  Point3 V() override { return uvw; }
};
