// The class descriptor of the Force operator.
#include "ThinkingParticleForce.h"

ThinkingParticleForce::Descriptor::Descriptor()
    : OperatorClassDesc(Class_ID(0x155A4C21, 0xB72D7471), u"SolvaneFX TP Force", u"OP_SolvaneTPForce") {}

// No operator objects are made by this descriptor yet.
void* ThinkingParticleForce::Descriptor::Create(BOOL) { return nullptr; }

ThinkingParticleForce::Descriptor& ThinkingParticleForce::descriptor() {
  static Descriptor d;
  return d;
}
