// The Birth operator's step: lookup tables from the channel curves, candidates from the grid
// cells or one input position, the acceptance test, and the births handed downstream one by
// one.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "Bezier.h"
#include "BirthStep.h"
#include "FrameAccess.h"
#include "FrameFields.h"
#include "Log.h"
#include "SolArray.h"
#include "ThinkingParticleBirth.h"
#include "WorldToGrid.h"

namespace birth {

// Turns one time step into births. Enabled channel curves become lookup tables, candidates from a
// port or the grid are tested against the combined table heights and a random draw, and accepted
// world positions collect in an array. Particles are then created in one call and passed
// downstream singly. The tests and the birth loop share the operator's random generator, so the
// number and order of draws decide later results.
bool (*candidateGrowthHook)() = nullptr;

int lookupIndex(float v, float min, float max) {
  const double range = double(max) - double(min);
  // Subtracting in double keeps the range finite for any two finite floats, even where a float
  // difference would overflow.
  if (!(range > 0.0) || !std::isfinite(range) || std::isnan(v)) return 0;
  // With a range of 0 to 2, v = 1 gives 512.5 and so entry 512; v = 2 gives 1024, which the cap
  // below brings to 1023.
  const double f = std::floor((double(v) - double(min)) * 1024.0 / range + 0.5);
  if (!(f > 0.0)) return 0;
  if (f > 1023.0) return kTableSize - 1;
  return int(f);
}

namespace {

enum Combine { kAdd = 0, kMultiply = 1, kBiggest = 2 };

// One channel's part in the test: its grid channel, x range and table.
struct ChannelTable {
  int gridChannel = 0;
  float min = 0.0f;
  float max = 0.0f;
  std::vector<float> values;
};

// The curve of table parameter id at time t as a Bezier curve sampled at 1024 even steps over
// its x range. False for an empty curve: the channel then takes no part.
bool buildTable(IParamBlock2* pb, ParamID id, TimeValue t, ChannelTable& table) {
  const int n = pb->Count(id);
  if (n <= 0) return false;
  SOLUtils::Bezier curve;
  // A failed allocation counts like an empty curve: the channel is left out.
  if (!curve.points.setSize(n)) return false;
  float lo = 0.0f, hi = 0.0f;
  for (int i = 0; i < n; ++i) {
    const Point3 p = pb->GetPoint3(id, t, i);
    curve.points.items[i] = SOLUtils::Bezier::Point(p.x, p.y, 1);
    // The first point seeds both bounds, so the points need no x order and a curve lying wholly
    // above zero is not stretched down to it.
    if (i == 0 || p.x < lo) lo = p.x;
    if (i == 0 || p.x > hi) hi = p.x;
  }
  table.min = lo;
  table.max = hi;
  table.values.resize(kTableSize);
  // 1024 entries span 1023 intervals, so the first entry lies at lo and the last at hi.
  const float step = (hi - lo) * (1.0f / 1023.0f);
  for (int i = 0; i < kTableSize; ++i) table.values[size_t(i)] = curve.evaluate(lo + float(i) * step);
  return true;
}

// Makes a later cast to a 32-bit integer defined: NaN becomes 0 and values outside the range stop
// at its ends.
double clampToInt32(double v) {
  if (std::isnan(v)) return 0.0;
  if (v < double(INT32_MIN)) return double(INT32_MIN);
  if (v > double(INT32_MAX)) return double(INT32_MAX);
  return v;
}

// Gathers the accepted candidates of one step as world positions.
class CandidateTest {
 public:
  CandidateTest(ITPFrameLoader* loader, SolvaneFrameData* frame, const std::vector<ChannelTable>& tables, int combine,
                double scale, const Matrix3& G, TP_Random48& random, SOLUtils::SolArray<Point3>& out)
      : loader(loader), frame(frame), tables(tables), combine(combine), scale(scale), G(G), random(random), out(out) {}

  // Tests grid point p; a cell candidate is jittered within its cell.
  void test(Point3 p, bool cell) {
    // The start value is neutral for the mode. Heights 0.5 and 0.4 give 0.9 added, 0.2 multiplied
    // and 0.5 as the biggest. Without tables, multiply leaves 1 and the other modes 0.
    float e = combine == kMultiply ? 1.0f : 0.0f;
    for (const ChannelTable& table : tables) {
      float v = 0.0f;
      loader->sampleChannels(frame, p, table.gridChannel, 1, &v);
      const float h = table.values[size_t(lookupIndex(v, table.min, table.max))];
      switch (combine) {
        case kAdd: e += h; break;
        case kMultiply: e *= h; break;
        case kBiggest: if (h > e) e = h; break;
        default: break;
      }
    }
    // One draw is spent on every candidate, accepted or not; an accepted cell spends three more.
    const double r = random.drand48();
    // In percent mode a combined height of 0.5 at a rate of 20 is accepted for draws up to 0.1.
    if (r > double(e) * scale) return;
    if (cell) {
      // Separate declarators fix the draw order, which constructor arguments would leave
      // unspecified; the first draw goes to z.
      const double a = random.drand48(), b = random.drand48(), c = random.drand48();
      p = Point3(float(p.x + c - 0.5), float(p.y + b - 0.5), float(p.z + a - 0.5));
    }
    append(p * G);
  }

 private:
  // A growth that fails empties the array and drops the candidate.
  void append(const Point3& w) {
    if (out.count >= out.max && candidateGrowthHook && !candidateGrowthHook()) {
      out.clearAndFree();
      logMessage("[WARNING] TP Birth: out of memory for the candidates; those gathered so far are dropped\n");
      return;
    }
    if (!out.appendItem(w))
      logMessage("[WARNING] TP Birth: out of memory for the candidates; those gathered so far are dropped\n");
  }

  ITPFrameLoader* loader;
  SolvaneFrameData* frame;
  // Held by reference, like random and out: the caller's tables must outlive the last test, and
  // the draws advance the caller's generator.
  const std::vector<ChannelTable>& tables;
  int combine;
  double scale;
  Matrix3 G;
  TP_Random48& random;
  SOLUtils::SolArray<Point3>& out;
};

// An input port's value replaces the parameter when the port is connected and reads.
float portOr(InOutNode* node, int port, DYN* dyn, float value) {
  if (tpstub::inputConnected(node, port)) tpstub::readFloat(node, port, dyn, value);
  return value;
}
int portOr(InOutNode* node, int port, DYN* dyn, int value) {
  if (tpstub::inputConnected(node, port)) tpstub::readInt(node, port, dyn, value);
  return value;
}

}  // namespace
}  // namespace birth

void ThinkingParticleBirth::birthStep(InOutNode* node, DYN* dyn) {
  using namespace birth;
  enum Port { kOn = 1, kParticle = 2, kPosition = 3, kRate = 4, kSeedIn = 5, kLifeIn = 6, kLifeVarIn = 7,
              kSizeIn = 8, kSizeVarIn = 9, kMassIn = 10, kMassVarIn = 11 };
  if (!pblock || !dyn) return;
  // Reset before the early returns below, so a step that stops there reports no candidates.
  lastCandidates = 0;
  const TimeValue t = dyn->time;
  INode* simNode = pblock->GetINode(kNode, t);
  if (!simNode) return;
  // An unconnected port counts as on; a connected one that is false or unreadable ends the step.
  if (tpstub::inputConnected(node, kOn)) {
    bool on = false;
    if (!tpstub::readBool(node, kOn, dyn, on) || !on) return;
  }
  // The seed is applied once per request, and only in a step that is switched on.
  if (reseed) {
    seed = portOr(node, kSeedIn, dyn, pblock->GetInt(kSeed, 0));
    random.srand48(seed);
    reseed = false;
  }
  ITPFrameLoader* loader = frameLoader();
  SolvaneFrameData* frame = getCachedFrame(t, simNode);
  if (!loader || !frame || !dyn->system) return;

  // The rate: a probability factor, or the number of particles still owed.
  const int rateType = pblock->GetInt(kRateType, t);
  float raw = pblock->GetFloat(rateType == 0 ? kRatePercent : kRatePerSec, t);
  // Unlike portOr, a connected rate port that cannot be read ends the step instead of falling back
  // to the parameter.
  if (tpstub::inputConnected(node, kRate) && !tpstub::readFloat(node, kRate, dyn, raw)) return;
  const bool perSecond = rateType != 0;
  // At 4800 ticks per second, 2400 elapsed ticks at 100 per second make 50; with 30 already
  // counted, 20 are owed.
  const double rate = perSecond ? double(dyn->elapsedTicks) * double(raw) / 4800.0 - double(animationCounter)
                                : double(raw) * 0.01;

  std::vector<ChannelTable> tables;
  for (const CurveChannel& ch : kCurveChannels) {
    if (!pblock->GetInt(ch.enable, 0)) continue;
    const FloatGridHandle* handle = loader->getChannel(frame, ch.gridChannel);
    if (!handle || !handle->present) continue;
    ChannelTable table;
    table.gridChannel = ch.gridChannel;
    if (buildTable(pblock, ch.curve, t, table)) tables.push_back(std::move(table));
  }

  Matrix3 Q, G;
  if (!worldToGrid(simNode, t, frame, &Q, &G)) return;
  const int32_t* res = frameResolution(frame);
  const bool positionPort = tpstub::inputConnected(node, kPosition);
  const bool particlePort = !positionPort && tpstub::inputConnected(node, kParticle);

  SOLUtils::SolArray<Point3> candidates;
  if (perSecond && std::isfinite(rate) && rate > 0.0) {
    // Never more room than this step's candidates can take.
    double most = positionPort || particlePort ? 1.0 : double(std::max(res[0], 0)) * std::max(res[1], 0) * std::max(res[2], 0);
    // The cap keeps the cast within int. This is only a reservation: accepted candidates may
    // outnumber the rate, and append then grows the array.
    int room = int(std::min({rate, most, double(INT_MAX - 16)}));
    if (room > 0) candidates.grow(room, true);
  }
  const int combine = pblock->GetInt(kCombine, 0);
  // Per second, the test ignores the rate, which thins the accepted candidates afterwards.
  CandidateTest test(loader, frame, tables, combine, perSecond ? 1.0 : rate, G, random, candidates);
  if (positionPort) {
    Point3 p;
    if (tpstub::readPoint3(node, kPosition, dyn, p)) test.test(p * Q, false);
  } else if (particlePort) {
    int id = -1;
    if (tpstub::readParticle(node, kParticle, dyn, id) && dyn->system) test.test(dyn->system->Position(id) * Q, false);
  } else {
    for (int z = 0; z < res[2]; ++z)
      for (int y = 0; y < res[1]; ++y)
        for (int x = 0; x < res[0]; ++x) test.test(Point3(float(x), float(y), float(z)), true);
  }
  tables.clear();
  lastCandidates = candidates.count;

  int n = candidates.count;
  double stride = 1.0;
  if (perSecond && rate < double(n)) {
    // Spreads the births over the whole candidate list: 10 candidates at rate 4.5 give stride 2.22
    // and 4 births, from entries 0, 2, 4 and 6. A rate below 1 yields none and stays owed, since
    // the counter does not move.
    stride = double(n) / rate;
    n = rate > 0.0 ? int(rate) : 0;
  }
  if (n <= 0) return;

  std::unique_ptr<int[]> ids(new (std::nothrow) int[size_t(n)]);
  if (!ids) {
    logMessage("[WARNING] TP Birth: out of memory for the particle ids\n");
    return;
  }
  // The returned count replaces the request, so the loop touches no more ids than were created.
  n = dyn->CreateParticles(n, ids.get());
  const int lifespan = portOr(node, kLifeIn, dyn, pblock->GetInt(kLifespan, t));
  float size = portOr(node, kSizeIn, dyn, pblock->GetFloat(kSize, t));
  float mass = portOr(node, kMassIn, dyn, pblock->GetFloat(kMass, t));
  const double lifeVar = double(portOr(node, kLifeVarIn, dyn, pblock->GetFloat(kLifespanVariation, t))) / 100.0;
  const double sizeVar = double(portOr(node, kSizeVarIn, dyn, pblock->GetFloat(kSizeVariation, t))) / 100.0;
  const double massVar = double(portOr(node, kMassVarIn, dyn, pblock->GetFloat(kMassVariation, t))) / 100.0;
  // In double: lifespans up to INT_MAX frames overflow an int32 count of ticks.
  const double L = clampToInt32(double(lifespan) / FRAMEPERTICKS);

  for (int j = 0; j < n; ++j) {
    const int id = ids[size_t(j)];
    // The min guards against rounding past the last candidate.
    const Point3 position = candidates.items[std::min(int(double(j) * stride), candidates.count - 1)];
    // All three are drawn even at zero variation, so changing one variation leaves the others'
    // draws alone.
    const double r1 = random.drand48(), r2 = random.drand48(), r3 = random.drand48();
    // Variation shortens: L = 1000 with 25 percent and r1 = 0.5 gives 875. The second clamp covers
    // variations that push the result out of range.
    const double life = clampToInt32(L - r1 * (L * lifeVar));
    dyn->system->SetPosition(id, position);
    dyn->system->SetLife(id, TimeValue(life));
    dyn->system->SetSize(id, float(double(size) - r2 * (sizeVar * double(size))));
    dyn->system->SetMass(id, float(double(mass) - r3 * (massVar * double(mass))));
    if (group) dyn->system->SetGroup(id, group);
    ++frameCounter;
    // This count is what the per-second rate subtracts in the next step.
    ++animationCounter;
    // Set after the particle's properties and before Calculate, so the downstream pass runs with a
    // finished particle as the current one.
    lastBorn = id;
    dyn->calculateList = calculateList;
    node->SetOutReCalculate(-1, dyn);
    calculateList->Calculate(dyn);
  }
  // No birth is current any more; the list is cleared here without being calculated again.
  lastBorn = -1;
  dyn->calculateList = calculateList;
  node->SetOutReCalculate(-1, dyn);
  calculateList->Clear();
}
