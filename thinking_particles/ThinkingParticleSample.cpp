// The class descriptor of the Sample operator.
#include "ThinkingParticleSample.h"

ThinkingParticleSample::Descriptor::Descriptor()
    : OperatorClassDesc(Class_ID(0x75CA4C21, 0xB72D7170), u"SolvaneFX TP Sample", u"OP_SolvaneTPSample") {}

// No operator objects are made by this descriptor yet.
void* ThinkingParticleSample::Descriptor::Create(BOOL) { return nullptr; }

ThinkingParticleSample::Descriptor& ThinkingParticleSample::descriptor() {
  static Descriptor d;
  return d;
}
