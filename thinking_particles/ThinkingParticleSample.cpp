// The Sample operator's class: descriptor, parameter block, references, cloning and ports. Its
// step is Calculate.
#include "ThinkingParticleSample.h"

#include <max/remap.h>
#include "OperatorBlock.h"
#include "ValidatorSim.h"

namespace {
const MCHAR* const kClassName = u"SolvaneFX TP Sample";

ValidatorSim g_validator;

ParamBlockDesc2 g_blockDesc(ThinkingParticleSample::kBlockId, u"Parameters", 0, &ThinkingParticleSample::descriptor(),
                            P_AUTO_CONSTRUCT | P_AUTO_UI, 0, 1507, nullptr,
                            {
                                ParamDef(ThinkingParticleSample::kNode, u"node", TYPE_INODE)
                                    .withValidator(&g_validator)
                                    .withUI(TYPE_PICKNODEBUTTON, {1091}),
                            });

const MCHAR* const kInputNames[] = {u"On", u"Time", u"Position"};
const MCHAR* const kOutputNames[] = {u"Velocity", u"Smoke", u"Temperature", u"Fuel", u"Color", u"Viscosity", u"Speed"};
}  // namespace

ThinkingParticleSample::Descriptor::Descriptor()
    : OperatorClassDesc(Class_ID(0x75CA4C21, 0xB72D7170), kClassName, u"OP_SolvaneTPSample") {}

void* ThinkingParticleSample::Descriptor::Create(BOOL) { return asCreated(new ThinkingParticleSample()); }

ThinkingParticleSample::Descriptor& ThinkingParticleSample::descriptor() {
  static Descriptor d;
  return d;
}

ParamBlockDesc2& ThinkingParticleSample::blockDesc() { return g_blockDesc; }

ThinkingParticleSample::ThinkingParticleSample() { descriptor().MakeAutoParamBlocks(this); }

ThinkingParticleSample::~ThinkingParticleSample() { releaseOperatorBlock(*this); }

void ThinkingParticleSample::GetClassName(MSTR& s) { s = kClassName; }

Class_ID ThinkingParticleSample::ClassID() { return descriptor().ClassID(); }

Animatable* ThinkingParticleSample::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR ThinkingParticleSample::SubAnimName(int i) { return i == 0 ? MSTR(u"Parameter") : MSTR(); }

IParamBlock2* ThinkingParticleSample::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

RefTargetHandle ThinkingParticleSample::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void ThinkingParticleSample::SetReference(int i, RefTargetHandle target) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(target);
}

RefResult ThinkingParticleSample::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&,
                                                   RefMessage message, BOOL) {
  if (message == REFMSG_CHANGE && hTarget && hTarget == changeTarget)
    particleCalcTime = stepCalcTime = TIME_NegInfinity;
  return REF_SUCCEED;
}

ReferenceTarget* ThinkingParticleSample::Clone(RemapDir& remap) {
  auto* c = new ThinkingParticleSample();
  replaceOperatorBlock(*c, static_cast<IParamBlock2*>(remap.CloneRef(pblock)));
  BaseClone(this, c, remap);
  return c;
}

const MCHAR* ThinkingParticleSample::GetName() { return kClassName; }

BOOL ThinkingParticleSample::InitInOutputs(InOutNode* node) {
  node->AddInput(2, kInputNames[2], 12);
  static const int kTypes[] = {3, 25, 25, 25, 20, 25, 25};
  static const int kFlags[] = {6, 6, 22, 22, 22, 22, 22};
  for (int i = 0; i < 7; ++i) node->AddOutput(kTypes[i], kOutputNames[i], kFlags[i], 0);
  return TRUE;
}

const MCHAR* ThinkingParticleSample::GetInOutputName(InOutNode*, int num, BOOL input) {
  if (input) return num >= 0 && num < 3 ? kInputNames[num] : nullptr;
  return num >= 0 && num < 7 ? kOutputNames[num] : nullptr;
}

int ThinkingParticleSample::Calculate(int, void*, InOutNode*, DYN*) { return 1; }
