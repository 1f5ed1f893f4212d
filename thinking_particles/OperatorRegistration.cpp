// registerTPOperators, getTPOperatorsClassDesc and isTPVersionSupported: the operators'
// registration with Thinking Particles, once per descriptor.
#include <tp/tpsdk.h>

#include "TPExports.h"
#include "ThinkingParticleBirth.h"
#include "ThinkingParticleForce.h"
#include "ThinkingParticleSample.h"

namespace {
constexpr ULONG kOperatorCategory = 0x10000003u;
bool g_registered[3] = {false, false, false};  // Birth, Force, Sample

ClassDesc2* descriptorAt(int i) {
  switch (i) {
    case 0:
      return &ThinkingParticleBirth::descriptor();
    case 1:
      return &ThinkingParticleForce::descriptor();
    default:
      return &ThinkingParticleSample::descriptor();
  }
}
}  // namespace

extern "C" {
void registerTPOperators() {
  for (int i = 0; i < 3; ++i) {
    if (g_registered[i]) continue;
    // Asked again for each descriptor: a missing manager leaves that one for a later call.
    if (SubClassManager* manager = GetSubClassManager()) {
      manager->Register(kOperatorCategory, descriptorAt(i), 0);
      g_registered[i] = true;
    }
  }
}

void getTPOperatorsClassDesc(ClassDesc2** birth, ClassDesc2** force, ClassDesc2** sample) {
  ClassDesc2** out[3] = {birth, force, sample};
  for (int i = 0; i < 3; ++i)
    if (out[i]) *out[i] = descriptorAt(i);
}

bool isTPVersionSupported() {
  int major = 0, minor = 0, build = 0, revision = 0;
  TP_GetTPVersion(&major, &minor, &build, &revision);
  return major > 6 || (major == 6 && minor >= 7);
}
}
