// ThinkingParticleForce: the Thinking Particles operator that drives particle velocity and
// orientation from the grid velocity, and its class descriptor.
#pragma once
#include "OperatorClassDesc.h"

class ThinkingParticleForce {
 public:
  class Descriptor final : public OperatorClassDesc {
   public:
    Descriptor();
    void* Create(BOOL loading = FALSE) override;
  };
  // The one descriptor of the class.
  static Descriptor& descriptor();
};
