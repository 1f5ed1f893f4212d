// ThinkingParticleSample: the Thinking Particles operator that samples grid channels at a
// position, and its class descriptor.
#pragma once
#include "OperatorClassDesc.h"

class ThinkingParticleSample {
 public:
  class Descriptor final : public OperatorClassDesc {
   public:
    Descriptor();
    void* Create(BOOL loading = FALSE) override;
  };
  // The one descriptor of the class.
  static Descriptor& descriptor();
};
