// The host's displacement of collected particles by one fixed offset, in world space (both
// transforms the identity): a particle moves by scale x offset wherever it is.
// Thread contract: after construction displace may run on any number of jobs at once.
#pragma once
#include "particles/ParticleDisplacement.h"

class ConstantDisplacement : public ParticleDisplacement {
 public:
  explicit ConstantDisplacement(const LumoUtils::Vector& offset) : offset(offset) {}

  LumoUtils::Vector* displace(LumoUtils::Vector* out, int axis, const LumoUtils::Vector& point, float scale,
                              int jobIndex) override;

  LumoUtils::Vector offset;
};
