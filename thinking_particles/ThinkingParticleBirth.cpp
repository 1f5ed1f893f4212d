// The class descriptor of the Birth operator.
#include "ThinkingParticleBirth.h"

ThinkingParticleBirth::Descriptor::Descriptor()
    : OperatorClassDesc(Class_ID(0x752A4041, 0xB72D7B7F), u"SolvaneFX TP Birth", u"OP_SolvaneTPBirth") {}

// No operator objects are made by this descriptor yet.
void* ThinkingParticleBirth::Descriptor::Create(BOOL) { return nullptr; }

ThinkingParticleBirth::Descriptor& ThinkingParticleBirth::descriptor() {
  static Descriptor d;
  return d;
}
