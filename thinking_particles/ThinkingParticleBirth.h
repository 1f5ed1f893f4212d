// ThinkingParticleBirth: the Thinking Particles operator that gives birth to particles from the
// grid, and its class descriptor.
#pragma once
#include "OperatorClassDesc.h"

class ThinkingParticleBirth {
 public:
  class Descriptor final : public OperatorClassDesc {
   public:
    Descriptor();
    void* Create(BOOL loading = FALSE) override;
  };
  // The one descriptor of the class.
  static Descriptor& descriptor();
};
