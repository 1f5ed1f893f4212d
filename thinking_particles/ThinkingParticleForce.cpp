// The Force operator's class: descriptor, parameter block, references, cloning, ports and the
// reset notification. Its step is Calculate.
#include "ThinkingParticleForce.h"

#include <max/remap.h>
#include "OperatorBlock.h"
#include "ValidatorSim.h"

namespace {
const MCHAR* const kClassName = u"SolvaneFX TP Force";

ValidatorSim g_validator;

ParamBlockDesc2 g_blockDesc(
    ThinkingParticleForce::kBlockId, u"Parameters", 0, &ThinkingParticleForce::descriptor(),
    P_AUTO_CONSTRUCT | P_AUTO_UI, 0, 1509, nullptr,
    {
        ParamDef(ThinkingParticleForce::kNode, u"node", TYPE_INODE, 0, 101)
            .withValidator(&g_validator)
            .withUI(TYPE_PICKNODEBUTTON, {1091}),
        ParamDef(ThinkingParticleForce::kInfluence, u"influence", TYPE_FLOAT, P_ANIMATABLE, 261)
            .withDefault(100)
            .withRange(0, 100)
            .withUI(TYPE_SPINNER, {1092, 1093}, EDITTYPE_FLOAT, true),
        ParamDef(ThinkingParticleForce::kInfluenceVariation, u"influence variation", TYPE_FLOAT, P_ANIMATABLE, 261)
            .withDefault(0)
            .withRange(0, 100)
            .withUI(TYPE_SPINNER, {1094, 1095}, EDITTYPE_FLOAT, true),
        ParamDef(ThinkingParticleForce::kSeed, u"seed", TYPE_INT)
            .withDefault(0)
            .withRange(0, 65535)
            .withUI(TYPE_SPINNER, {1142, 1143}, EDITTYPE_INT, true),
        ParamDef(ThinkingParticleForce::kIgnorePlaySpeed, u"ignore_play_speed", TYPE_BOOL, 0, 101)
            .withDefault(0)
            .withUI(TYPE_SINGLECHECKBOX, {1080}),
        ParamDef(ThinkingParticleForce::kRotate, u"rotate", TYPE_BOOL, 0, 101)
            .withDefault(1)
            .withUI(TYPE_SINGLECHECKBOX, {1081}),
        ParamDef(ThinkingParticleForce::kDeleteOutside, u"delete_outside", TYPE_BOOL, 0, 463)
            .withDefault(0)
            .withUI(TYPE_SINGLECHECKBOX, {1082}),
    });

const MCHAR* const kInputNames[] = {u"On", u"Time", u"Particle", u"Influence", u"Seed"};
}  // namespace

ThinkingParticleForce::Descriptor::Descriptor()
    : OperatorClassDesc(Class_ID(0x155A4C21, 0xB72D7471), kClassName, u"OP_SolvaneTPForce") {}

void* ThinkingParticleForce::Descriptor::Create(BOOL) { return asCreated(new ThinkingParticleForce()); }

ThinkingParticleForce::Descriptor& ThinkingParticleForce::descriptor() {
  static Descriptor d;
  return d;
}

ParamBlockDesc2& ThinkingParticleForce::blockDesc() { return g_blockDesc; }

ThinkingParticleForce::ThinkingParticleForce() { descriptor().MakeAutoParamBlocks(this); }

ThinkingParticleForce::~ThinkingParticleForce() { releaseOperatorBlock(*this); }

void ThinkingParticleForce::GetClassName(MSTR& s) { s = kClassName; }

Class_ID ThinkingParticleForce::ClassID() { return descriptor().ClassID(); }

Animatable* ThinkingParticleForce::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR ThinkingParticleForce::SubAnimName(int i) { return i == 0 ? MSTR(u"Parameter") : MSTR(); }

IParamBlock2* ThinkingParticleForce::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

RefTargetHandle ThinkingParticleForce::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void ThinkingParticleForce::SetReference(int i, RefTargetHandle target) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(target);
}

RefResult ThinkingParticleForce::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&,
                                                  RefMessage message, BOOL) {
  if (message == REFMSG_CHANGE && hTarget && hTarget == changeTarget)
    particleCalcTime = stepCalcTime = TIME_NegInfinity;
  return REF_SUCCEED;
}

ReferenceTarget* ThinkingParticleForce::Clone(RemapDir& remap) {
  auto* c = new ThinkingParticleForce();
  replaceOperatorBlock(*c, static_cast<IParamBlock2*>(remap.CloneRef(pblock)));
  BaseClone(this, c, remap);
  return c;
}

const MCHAR* ThinkingParticleForce::GetName() { return kClassName; }

BOOL ThinkingParticleForce::InitInOutputs(InOutNode* node) {
  node->AddInput(1, kInputNames[2], 12);
  node->AddInput(25, kInputNames[3], 4);
  node->AddInput(27, kInputNames[4], 4);
  return TRUE;
}

const MCHAR* ThinkingParticleForce::GetInOutputName(InOutNode*, int num, BOOL input) {
  return input && num >= 0 && num < 5 ? kInputNames[num] : nullptr;
}

int ThinkingParticleForce::EnumDyn(InOutNode*, int code, void*) {
  if (code == tpstub::kResetCode) reseed = true;
  return 0;
}

int ThinkingParticleForce::Calculate(int, void*, InOutNode*, DYN*) { return 1; }
