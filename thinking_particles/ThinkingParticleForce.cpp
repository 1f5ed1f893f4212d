// The Force operator's class: descriptor, parameter block, references, cloning, ports and the
// reset notification, and its step: a particle's velocity blended toward the grid velocity at
// its position, its orientation turned by the local curl.
#include "ThinkingParticleForce.h"

#include <cmath>

#include <max/remap.h>
#include "OperatorDialogs.h"
#include "OperatorRollup.h"
#include "FrameAccess.h"
#include "FrameFields.h"
#include "OperatorBlock.h"
#include "ValidatorSim.h"
#include "WorldToGrid.h"

namespace {
// Steers one particle per Calculate call by a simulated velocity field. The call takes the
// particle from its port, maps its position into the grid of the picked node's cached frame,
// samples the velocity there and blends it into the particle's own; with rotation on it also
// samples six neighbouring points and turns the particle. The random generator is shared by the
// operator's calls, and a reset event makes a later call seed it again. The remaining methods give
// 3ds Max the parameter block, rollup, clone and ports.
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

// The index is the port number used below; InitInOutputs adds entries 2 to 4.
const MCHAR* const kInputNames[] = {u"On", u"Time", u"Particle", u"Influence", u"Seed"};

// Ports.
constexpr int kOnInput = 0;
constexpr int kParticleInput = 2;
constexpr int kInfluenceInput = 3;
constexpr int kSeedInput = 4;

constexpr int kVelocityX = 4;             // grid channels 4 to 6
// 3ds Max counts 4800 ticks to the second, so a step of 160 ticks lasts a thirtieth of a second.
constexpr float kSecondsPerTick = 1.0f / 4800.0f;
constexpr float kFixedVelocityScale = 0.03333f;  // in place of the frame's scale
constexpr float kMassFactor = 0.4f;       // of the mass in the turn rate
constexpr float kSmallestTurn = 1e-6f;

// Within the grid box, faces included; a NaN fails.
bool insideBox(const Point3& g, const float box[6]) {
  // The box holds three minimums, then three maximums, so axis a runs from box[a] to box[3 + a].
  for (int a = 0; a < 3; ++a)
    if (!(box[a] <= g[a] && g[a] <= box[3 + a])) return false;
  return true;
}

bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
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

namespace {
OperatorRollup& rollup() {
  static OperatorRollup r(kForceDialog, nullptr);
  return r;
}
}  // namespace

// The page goes first, while the block that it shows still exists.
ThinkingParticleForce::~ThinkingParticleForce() {
  rollup().release(map);
  releaseOperatorBlock(*this);
}

void ThinkingParticleForce::BeginEditParams(IObjParam*, ULONG, Animatable* prev) {
  rollup().begin(map, pblock, prev, GetName());
}

void ThinkingParticleForce::EndEditParams(IObjParam*, ULONG flags, Animatable*) {
  if (flags & 1) rollup().end(map);
}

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

// The copy is built with a default block, which the clone of this operator's block then replaces.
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

// Only the flag is set here; Calculate reads the seed, so a seed changed after the reset but
// before that call still counts.
int ThinkingParticleForce::EnumDyn(InOutNode*, int code, void*) {
  if (code == tpstub::kResetCode) reseed = true;
  return 0;
}

// The result is 1 on every path, so the caller cannot tell a skipped step from a finished one. The
// returns after SetVelocity skip just the turn; the new velocity stays.
int ThinkingParticleForce::Calculate(int, void*, InOutNode* node, DYN* dyn) {
  if (!dyn || !dyn->system || !pblock) return 1;
  // An unconnected port means on. A connected one that cannot be read, or that gives false, ends
  // the step.
  if (tpstub::inputConnected(node, kOnInput)) {
    bool on = false;
    if (!tpstub::readBool(node, kOnInput, dyn, on) || !on) return 1;
  }
  int id = -1;
  if (!tpstub::readParticle(node, kParticleInput, dyn, id)) return 1;
  INode* sim = pblock->GetINode(kNode, dyn->time);
  if (!sim) return 1;
  // A connected and readable port wins over the parameter. This runs once per reset: seeding at
  // each call would give every particle the same random number.
  if (reseed) {
    seed = pblock->GetInt(kSeed, 0);
    int fromPort = 0;
    if (tpstub::inputConnected(node, kSeedInput) && tpstub::readInt(node, kSeedInput, dyn, fromPort)) seed = fromPort;
    random.srand48(seed);
    reseed = false;
  }
  SolvaneFrameData* frame = getCachedFrame(dyn->time, sim);
  ITPFrameLoader* loader = frameLoader();
  if (!frame || !loader) return 1;
  float box[6];
  loader->getGridBox(box, frame, 0);

  Matrix3 Q, G;
  if (!worldToGrid(sim, dyn->time, frame, &Q, &G)) return 1;
  MasterSystem& system = *dyn->system;
  // Q takes world positions into grid coordinates, in which the box and the samples are given; G
  // turns grid vectors back into world ones.
  const Point3 g = system.Position(id) * Q;
  if (!insideBox(g, box)) {
    if (pblock->GetInt(kDeleteOutside, 0)) system.Die(id);
    return 1;
  }

  float v[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) loader->getChannel(frame, kVelocityX + k);
  // A failed sample counts as a velocity of zero, so the particle is slowed and not left alone: U
  // = 0.5 would halve its velocity.
  if (!loader->sampleChannels(frame, g, kVelocityX, 3, v)) v[0] = v[1] = v[2] = 0.0f;
  const Point3 w = G.VectorTransform(Point3(v[0], v[1], v[2]));

  float influence = pblock->GetFloat(kInfluence, 0);
  float fromPort = 0.0f;
  if (tpstub::inputConnected(node, kInfluenceInput) && tpstub::readFloat(node, kInfluenceInput, dyn, fromPort))
    influence = fromPort;
  influence *= 0.01f;
  const float variation = pblock->GetFloat(kInfluenceVariation, dyn->time) * 0.01f;
  // A number is drawn even when the variation is 0, so switching variation on or off does not
  // shift the sequence for later particles.
  const float r = float(random.drand48());
  // Variation lowers a positive influence and does not raise it: influence 0.8, variation 0.5 and
  // r = 0.5 give 0.8 - 0.5 * 0.4 = 0.6.
  influence = influence - r * (variation * influence);
  influence = influence > 1.0f ? 1.0f : influence > 0.0f ? influence : 0.0f;  // a NaN gives 0

  // A step of no length moves nothing; the velocity per tick would be inf x 0.
  if (dyn->stepTicks <= 0) return 1;
  const float seconds = float(dyn->stepTicks) * kSecondsPerTick;
  // Influence is the share of the gap to the grid velocity that closes in one second, however long
  // the steps are. With 0.75, half a second gives U = 1 - 0.25^0.5 = 0.5; two such steps leave
  // 0.25 of the gap, as one step of a full second does.
  const float U = 1.0f - float(std::pow(double(1.0f - influence), double(seconds)));
  const float s = pblock->GetInt(kIgnorePlaySpeed, dyn->time) ? kFixedVelocityScale : frameVelocityScale(frame);
  const Point3 old = system.Velocity(id);
  // U = 1 takes over the scaled grid velocity and U = 0 keeps the old one.
  system.SetVelocity(id, w * (s / float(dyn->stepTicks)) * U + old * (1.0f - U));

  if (!pblock->GetInt(kRotate, 0)) return 1;
  static const Point3 kOffsets[6] = {Point3(1, 0, 0),  Point3(0, 1, 0),  Point3(0, 0, 1),
                                     Point3(-1, 0, 0), Point3(0, -1, 0), Point3(0, 0, -1)};
  Point3 a;
  // Sums offset x velocity difference over six points one cell away, a discrete curl. If the field
  // spins about z at rate c and G is the identity, the four offsets in x and y give c each and the
  // two in z give 0, so a = (0, 0, 4c).
  for (const Point3& e : kOffsets) {
    const Point3 n = g + e;
    float vn[3] = {0, 0, 0};
    // A neighbour outside the box or without a sample adds nothing, so near a face the turn rests
    // on fewer points.
    if (!insideBox(n, box) || !loader->sampleChannels(frame, n, kVelocityX, 3, vn)) continue;
    a += CrossProd(G.VectorTransform(e), G.VectorTransform(Point3(vn[0], vn[1], vn[2])) - w);
  }
  // A particle without positive mass has no turn rate.
  const float mass = system.Mass(id);
  if (!(mass > 0.0f)) return 1;
  const Point3 omega = a * (seconds / (kMassFactor * mass));
  if (!finite(omega)) return 1;
  // Doubles hold the squares of any finite float, where float squares could overflow.
  const double length = std::sqrt(double(omega.x) * omega.x + double(omega.y) * omega.y + double(omega.z) * omega.z);
  const float angle = float(length * U);
  // Tested before the division by length below; the negated comparison also stops a NaN.
  if (!(length > kSmallestTurn) || !std::isfinite(angle)) return 1;
  const Point3 axis(float(omega.x / length), float(omega.y / length), float(omega.z / length));
  const Matrix3 R = RotAngleAxisMatrix(axis, angle);
  system.SetAlignment(id, R * system.Alignment(id));
  return 1;
}
