// The Sample operator's class: descriptor, parameter block, references, cloning and ports, and
// its step: the grid channels of the connected outputs sampled at a world position.
#include "ThinkingParticleSample.h"

#include <cmath>
#include <cstring>

#include <max/remap.h>
#include "OperatorDialogs.h"
#include "OperatorRollup.h"
#include "FrameAccess.h"
#include "FrameFields.h"
#include "OperatorBlock.h"
#include "ValidatorSim.h"
#include "WorldToGrid.h"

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

// Indexed by port number, so the order here must match kOnInput and kPositionInput and the number
// passed to AddInput.
const MCHAR* const kInputNames[] = {u"On", u"Time", u"Position"};
const MCHAR* const kOutputNames[] = {u"Velocity", u"Smoke", u"Temperature", u"Fuel", u"Color", u"Viscosity", u"Speed"};

// Ports.
constexpr int kOnInput = 0;
constexpr int kPositionInput = 2;
// These values are the port numbers and also the type that Calculate receives. Their order must
// stay in step with kOutputNames, with kTypes and kFlags in InitInOutputs, and with the floats
// table in Calculate.
enum Output { kVelocityOut, kSmokeOut, kTemperatureOut, kFuelOut, kColorOut, kViscosityOut, kSpeedOut };

// Grid channel ids.
constexpr int kTemperature = 1, kSmoke = 2, kSpeed = 3, kVelocityX = 4, kColorR = 7, kFuel = 10, kViscosity = 22;

// Inside the sampled grid: 0 <= g < resolution - 1 on every axis; a NaN fails.
bool insideGrid(const Point3& g, const int32_t res[3]) {
  // The upper bound is resolution - 1 so that the cell after g still exists on each axis. With a
  // resolution of 10, g = 8.9 passes and 9.0 fails; a resolution of 1 lets nothing through.
  for (int a = 0; a < 3; ++a)
    if (!(g[a] >= 0.0f && g[a] < float(res[a] - 1))) return false;
  return true;
}

// count components from channel first at g, made ready first; zeros when nothing was written.
void sample(ITPFrameLoader* loader, SolvaneFrameData* frame, const Point3& g, int first, int count, float* out) {
  for (int k = 0; k < count; ++k) {
    out[k] = 0.0f;
    loader->getChannel(frame, first + k);
  }
  // A failed call discards whatever it wrote, so the caller gets zeros in all components rather
  // than a mix.
  if (!loader->sampleChannels(frame, g, first, count, out))
    for (int k = 0; k < count; ++k) out[k] = 0.0f;
}

float sampleOne(ITPFrameLoader* loader, SolvaneFrameData* frame, const Point3& g, int channel) {
  float v = 0.0f;
  sample(loader, frame, g, channel, 1, &v);
  return v;
}
}  // namespace

ThinkingParticleSample::Descriptor::Descriptor()
    : OperatorClassDesc(Class_ID(0x75CA4C21, 0xB72D7170), kClassName, u"OP_SolvaneTPSample") {}

void* ThinkingParticleSample::Descriptor::Create(BOOL) { return asCreated(new ThinkingParticleSample()); }

ThinkingParticleSample::Descriptor& ThinkingParticleSample::descriptor() {
  // Built on the first call. The initializer of g_blockDesc makes such a call during static
  // initialization, so a plain global here could be used before it was constructed.
  static Descriptor d;
  return d;
}

ParamBlockDesc2& ThinkingParticleSample::blockDesc() { return g_blockDesc; }

// Creates the parameter block of g_blockDesc, which arrives in pblock through SetReference.
ThinkingParticleSample::ThinkingParticleSample() { descriptor().MakeAutoParamBlocks(this); }

namespace {
OperatorRollup& rollup() {
  // One rollup serves all operators of this class; what belongs to an instance is its map.
  static OperatorRollup r(kSampleDialog, nullptr);
  return r;
}
}  // namespace

ThinkingParticleSample::~ThinkingParticleSample() {
  // The map goes first because it displays the parameter block that the next call releases.
  rollup().release(map);
  releaseOperatorBlock(*this);
}

void ThinkingParticleSample::BeginEditParams(IObjParam*, ULONG, Animatable* prev) {
  rollup().begin(map, pblock, prev, GetName());
}

void ThinkingParticleSample::EndEditParams(IObjParam*, ULONG flags, Animatable*) {
  if (flags & 1) rollup().end(map);
}

void ThinkingParticleSample::GetClassName(MSTR& s) { s = kClassName; }

Class_ID ThinkingParticleSample::ClassID() { return descriptor().ClassID(); }

Animatable* ThinkingParticleSample::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR ThinkingParticleSample::SubAnimName(int i) { return i == 0 ? MSTR(u"Parameter") : MSTR(); }

IParamBlock2* ThinkingParticleSample::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

RefTargetHandle ThinkingParticleSample::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void ThinkingParticleSample::SetReference(int i, RefTargetHandle target) {
  // Only stores the pointer, as 3ds Max does the reference bookkeeping around this call. Other
  // indices are ignored.
  if (i == 0) pblock = static_cast<IParamBlock2*>(target);
}

RefResult ThinkingParticleSample::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&,
                                                   RefMessage message, BOOL) {
  // The null test matters because changeTarget may itself be null, and two nulls must not count as
  // a match. Negative infinity equals no real time, so results stored for an earlier time stop
  // counting as current.
  if (message == REFMSG_CHANGE && hTarget && hTarget == changeTarget)
    particleCalcTime = stepCalcTime = TIME_NegInfinity;
  return REF_SUCCEED;
}

ReferenceTarget* ThinkingParticleSample::Clone(RemapDir& remap) {
  auto* c = new ThinkingParticleSample();
  // The constructor has already given the copy a default block, so the cloned one has to replace
  // it rather than just be assigned.
  replaceOperatorBlock(*c, static_cast<IParamBlock2*>(remap.CloneRef(pblock)));
  BaseClone(this, c, remap);
  return c;
}

const MCHAR* ThinkingParticleSample::GetName() { return kClassName; }

BOOL ThinkingParticleSample::InitInOutputs(InOutNode* node) {
  node->AddInput(2, kInputNames[2], 12);
  // Both tables are indexed by Output. Types 3 and 20 go with the three-float values, 25 with the
  // single floats, matching the sizes Calculate copies.
  static const int kTypes[] = {3, 25, 25, 25, 20, 25, 25};
  static const int kFlags[] = {6, 6, 22, 22, 22, 22, 22};
  for (int i = 0; i < 7; ++i) node->AddOutput(kTypes[i], kOutputNames[i], kFlags[i], 0);
  return TRUE;
}

const MCHAR* ThinkingParticleSample::GetInOutputName(InOutNode*, int num, BOOL input) {
  if (input) return num >= 0 && num < 3 ? kInputNames[num] : nullptr;
  return num >= 0 && num < 7 ? kOutputNames[num] : nullptr;
}

// Works in two modes. A negative type runs the step for one particle and keeps the results in the
// members; a type from 0 up copies one of those results to out. The step must therefore run before
// the outputs are read. The answer is 1 in both modes, also when there is nothing to sample.
int ThinkingParticleSample::Calculate(int type, void* out, InOutNode* node, DYN* dyn) {
  if (type >= 0) {
    if (!out || type > kSpeedOut) return 1;
    // The null entries belong to velocity and colour, which the branches below copy as three
    // floats before the table is used.
    const float* floats[] = {nullptr, &smoke, &temperature, &fuel, nullptr, &viscosity, &speed};
    if (type == kVelocityOut)
      std::memcpy(out, &velocity, 12);
    else if (type == kColorOut)
      std::memcpy(out, &colour, 12);
    else
      std::memcpy(out, floats[type], 4);
    return 1;
  }

  // Cleared before the first early return, so a particle that is switched off or outside the grid
  // reads zeros and not the previous particle's values.
  velocity = colour = Point3();
  smoke = temperature = fuel = viscosity = speed = 0.0f;
  if (!dyn || !pblock) return 1;
  // An unconnected On port counts as on; a connected one that reads false or cannot be read ends
  // the step.
  if (tpstub::inputConnected(node, kOnInput)) {
    bool on = false;
    if (!tpstub::readBool(node, kOnInput, dyn, on) || !on) return 1;
  }
  INode* sim = pblock->GetINode(kNode, dyn->time);
  if (!sim) return 1;
  SolvaneFrameData* frame = getCachedFrame(dyn->time, sim);
  ITPFrameLoader* loader = frameLoader();
  if (!frame || !loader) return 1;

  Point3 position;
  // Unlike the On port, a failed read does not end the step: the default Point3 is sampled, as
  // with no connection.
  if (tpstub::inputConnected(node, kPositionInput) && !tpstub::readPoint3(node, kPositionInput, dyn, position))
    position = Point3();
  Matrix3 Q, G;
  if (!worldToGrid(sim, dyn->time, frame, &Q, &G)) return 1;
  const Point3 g = position * Q;
  if (!insideGrid(g, frameResolution(frame))) return 1;

  // With the velocity output connected, speed is the length of the converted velocity. With only
  // the speed output connected it is the raw speed channel, without G or the per-tick scale.
  if (tpstub::outputConnected(node, kVelocityOut)) {
    // A step of no length has no velocity per tick: velocity and speed stay zero.
    if (dyn->stepTicks > 0) {
      float v[3];
      sample(loader, frame, g, kVelocityX, 3, v);
      const float s = frameVelocityScale(frame) / float(dyn->stepTicks);
      // VectorTransform leaves out the translation, as a velocity is a direction. With G the
      // identity, a scale of 320 and 160 ticks, s is 2: a sampled (3, 0, 4) becomes (6, 0, 8) and
      // speed 10.
      velocity = G.VectorTransform(Point3(v[0], v[1], v[2])) * s;
      speed = std::sqrt(DotProd(velocity, velocity));
    }
  } else if (tpstub::outputConnected(node, kSpeedOut)) {
    speed = sampleOne(loader, frame, g, kSpeed);
  }
  if (tpstub::outputConnected(node, kColorOut)) {
    float c[3];
    sample(loader, frame, g, kColorR, 3, c);
    colour = Point3(c[0], c[1], c[2]);
  }
  // Channels are fetched only for connected outputs; the others keep the zero set above.
  if (tpstub::outputConnected(node, kTemperatureOut)) temperature = sampleOne(loader, frame, g, kTemperature);
  if (tpstub::outputConnected(node, kSmokeOut)) smoke = sampleOne(loader, frame, g, kSmoke);
  if (tpstub::outputConnected(node, kFuelOut)) fuel = sampleOne(loader, frame, g, kFuel);
  if (tpstub::outputConnected(node, kViscosityOut)) viscosity = sampleOne(loader, frame, g, kViscosity);
  return 1;
}
