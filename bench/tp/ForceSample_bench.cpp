// The Force operator's step over 1e5 and 1e6 particles in a 128^3 velocity grid, with the turn
// off (one sample) and on (seven), through Calculate in the stand-in host; beside it a plain
// loop with the same trilinear samples on the frame's float arrays and the same blend, and
// OpenVDB's BoxSampler over a Vec3SGrid of the same values. Also one Sample step with Velocity
// and four scalar outputs beside the same samples made directly.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Interpolation.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <max/inode.h>
#include <tp/helpernodes.h>
#include <tp/tpsdk.h>
#include "KelWriter.h"
#include "PackedGridWriter.h"
#include "TPExports.h"
#include "TPFrameLoader.h"
#include "ThinkingParticleForce.h"
#include "ThinkingParticleSample.h"
#include "cache/SolvaneFrameData.h"
#include "max/ISimulatorCache.h"

namespace {

constexpr int kRes = 128;
// At 4800 ticks per second this step is 1/30 s.
constexpr TimeValue kStep = 160;
// Three axis rows, then the offset: cell = world * 10 + 64, so world 0 falls on cell 64.
const float kGridTransform[12] = {10, 0, 0, 0, 10, 0, 0, 0, 10, 64, 64, 64};  // world -6.4..6.3

// k is the position in kChannels, not a channel number: k = 3 fills channel 1. The scalars get
// slopes that grow with k, so k = 3 at (10, 10, 0) gives 1 + 0.03 * 20 = 1.6.
float fieldAt(int k, float x, float y, float z) {
  switch (k) {
    case 0: return std::sin(0.05f * y) + 0.2f;
    case 1: return std::cos(0.07f * z) - 0.1f;
    case 2: return std::sin(0.03f * x + 0.02f * y);
    default: return 1.0f + 0.01f * float(k) * (x + y - z);  // scalars
  }
}
// Channels written: velocity 4 to 6, then temperature, smoke, fuel and viscosity.
const int kChannels[] = {4, 5, 6, 1, 2, 10, 22};

class Cache final : public ISimulatorCache {
 public:
  std::string pattern;
  int32_t getCacheFrameTime(double, int, float*, int32_t*) override { return GetTicksPerFrame(); }
  SOLUtils::SolString getCachePath(int) override { return SOLUtils::SolString(pattern.c_str()); }
  int usesPlayback(int) override { return 1; }
};

// Shared fixture for all the benchmarks here. The constructor writes one frame to disk, puts it
// behind a stub node for the operators, then loads it again for the plain loop and copies its
// velocities into an OpenVDB grid, so the contenders read the same values.
struct World {
  std::string dir;
  Cache cache;
  int presence = 0;
  maxstub::Object base{GEOMOBJECT_CLASS_ID};
  maxstub::Node node{u"sim", 1};
  host::TPFrameLoader loader;
  SolvaneFrameData* frame = nullptr;
  const float* v[3] = {};
  Matrix3 Q, G;
  openvdb::Vec3SGrid::Ptr vdb;
  ClassDesc2* desc[3] = {};

  World() {
    char tmpl[] = "/tmp/forcesample_benchXXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    // Lossless coding keeps the stored values equal to fieldAt, so no codec error enters the
    // comparison.
    host::EncodeOptions lossless;
    lossless.lossless = true;
    host::PackedGridWriter grid;
    int32_t mask = 0;
    std::vector<float> values(size_t(kRes) * kRes * kRes);
    for (int c = 0; c < 7; ++c) {
      // Cells run x fastest, then y, then z. Cell (1, 2, 3) is at 1 + 128 * 2 + 16384 * 3 = 49409,
      // and the OpenVDB copy and trilinear rely on this same order.
      size_t i = 0;
      for (int z = 0; z < kRes; ++z)
        for (int y = 0; y < kRes; ++y)
          for (int x = 0; x < kRes; ++x) values[i++] = fieldAt(c, float(x), float(y), float(z));
      grid.addCodecChannel(kChannels[c], values.data(), int64_t(values.size()), lossless);
      // Bit c stands for channel c; velocity channels 4 to 6 alone make 0x70.
      mask |= 1 << kChannels[c];
    }
    const int32_t cells[3] = {kRes, kRes, kRes};
    host::KelWriter w(6);
    w.tagChannelMask(mask);
    w.tagTransform(kGridTransform);
    w.tagGrid(cells, grid.words());
    w.tagFrameNumber(1);
    w.tagTimeScale(0.04f);
    w.write(dir + "/vel_0001.kel");
    cache.pattern = dir + "/vel_####.kel";
    base.addInterface(kSimulatorObjectInterfaceId, &presence);
    base.addInterface(kSimulatorCacheInterfaceId, static_cast<ISimulatorCache*>(&cache));
    node.setObjectRef(&base);
    // The loader is registered before an operator is created or a frame is loaded. It is a member
    // of this object, so the object has to outlive every Calculate call.
    setFrameLoader(&loader);
    getTPOperatorsClassDesc(&desc[0], &desc[1], &desc[2]);

    // The plain loop's and OpenVDB's copies of the same values.
    loader.loadFrame(&frame, 1, cache.pattern.c_str(), nullptr, true, true, false, false, false);
    // Each channel is requested from the loader before its raw data pointer is taken below or
    // BM_SampleDirect samples it.
    for (int c : kChannels) loader.getChannel(frame, c);
    for (int k = 0; k < 3; ++k) v[k] = frame->getChannelData(4 + k);
    // The node is at the identity: world to grid is the grid transform.
    Q = Matrix3(Point3(kGridTransform[0], kGridTransform[1], kGridTransform[2]),
                Point3(kGridTransform[3], kGridTransform[4], kGridTransform[5]),
                Point3(kGridTransform[6], kGridTransform[7], kGridTransform[8]),
                Point3(kGridTransform[9], kGridTransform[10], kGridTransform[11]));
    // G leads from cells back to world. Points take the offset too, so cell 74 becomes world 1;
    // velocities go through VectorTransform, which applies only the 0.1 scale.
    G = Inverse(Q);
    openvdb::initialize();
    vdb = openvdb::Vec3SGrid::create(openvdb::Vec3s(0, 0, 0));
    auto acc = vdb->getAccessor();
    for (int z = 0; z < kRes; ++z)
      for (int y = 0; y < kRes; ++y)
        for (int x = 0; x < kRes; ++x) {
          const size_t i = size_t(x) + size_t(kRes) * (size_t(y) + size_t(kRes) * size_t(z));
          acc.setValue(openvdb::Coord(x, y, z), openvdb::Vec3s(v[0][i], v[1][i], v[2][i]));
        }
  }
  // Cached frames and the fixture's own frame are let go while the loader member still exists. The
  // file goes before the folder, because remove fails on a folder that is not empty.
  ~World() {
    releaseCachedFrames();
    if (frame) loader.releaseFrame(frame);
    std::remove((dir + "/vel_0001.kel").c_str());
    std::remove(dir.c_str());
  }
};

World& world() {
  static World w;
  return w;
}

// Particles spread evenly over the grid's inside, in world space.
std::vector<Point3> positions(int n) {
  // The fixed seed gives every contender the same positions. Cells drawn from 1.5 to 125.5 put
  // neighbours between 0.5 and 126.5, so the upper corner of a trilinear sample is at most 127,
  // the last index.
  std::mt19937 rng(7);
  // Neighbours one cell away stay inside too.
  std::uniform_real_distribution<float> u(1.5f, float(kRes) - 2.5f);
  std::vector<Point3> p(static_cast<size_t>(n));
  for (Point3& q : p) q = Point3(u(rng), u(rng), u(rng)) * world().G;
  return p;
}

// Trilinear sample of the three velocity arrays at a grid point inside the grid.
inline Point3 trilinear(const float* const v[3], const Point3& g) {
  // There are no bounds checks: the floor of each coordinate must be from 0 to 126, since the cell
  // above it is read as well.
  const float fx = std::floor(g.x), fy = std::floor(g.y), fz = std::floor(g.z);
  const int x = int(fx), y = int(fy), z = int(fz);
  const float tx = g.x - fx, ty = g.y - fy, tz = g.z - fz;
  const size_t sy = kRes, sz = size_t(kRes) * kRes, i = size_t(x) + sy * size_t(y) + sz * size_t(z);
  float out[3];
  for (int k = 0; k < 3; ++k) {
    const float* a = v[k] + i;
    // Four blends along x, two along y and one along z. Values 2 and 6 with tx = 0.25 give 3.
    const float c00 = a[0] + (a[1] - a[0]) * tx, c10 = a[sy] + (a[sy + 1] - a[sy]) * tx;
    const float c01 = a[sz] + (a[sz + 1] - a[sz]) * tx, c11 = a[sz + sy] + (a[sz + sy + 1] - a[sz + sy]) * tx;
    const float c0 = c00 + (c10 - c00) * ty, c1 = c01 + (c11 - c01) * ty;
    out[k] = c0 + (c1 - c0) * tz;
  }
  return Point3(out[0], out[1], out[2]);
}

// The operator's arithmetic after its samples: the draw, the blend and, with the neighbours'
// velocities, the turn.
struct Blend {
  TP_Random48 random;
  float scale = 0.04f;
  void apply(MasterSystem& s, int id, const Matrix3& G, const Point3& w, const Point3* vn, int neighbours) {
    const float r = float(random.drand48());
    // 0.5 matches the influence of 50 set in BM_Operator. The spread factor is zero, so the draw
    // is made and paid for but does not change i.
    float i = 0.5f;
    i = i - r * (0.0f * i);
    i = i > 1.0f ? 1.0f : i > 0.0f ? i : 0.0f;
    const float seconds = float(kStep) * (1.0f / 4800.0f);
    // The influence is per second, so it is turned into a share for this step: 1 - 0.5^(1/30) is
    // about 0.023. Thirty such steps leave half of the old velocity, whatever the step length.
    const float U = 1.0f - float(std::pow(double(1.0f - i), double(seconds)));
    // The sampled velocity is scaled to the particle's per-tick units, 0.04 / 160 = 0.00025,
    // before it is mixed with the old one.
    s.SetVelocity(id, w * (scale / float(kStep)) * U + s.Velocity(id) * (1.0f - U));
    if (!neighbours) return;
    static const Point3 e[6] = {Point3(1, 0, 0),  Point3(0, 1, 0),  Point3(0, 0, 1),
                                Point3(-1, 0, 0), Point3(0, -1, 0), Point3(0, 0, -1)};
    Point3 a;
    // w is already in world space, while vn still holds grid-space samples and is converted here.
    // Subtracting w means a uniform flow adds no turn; a swirl adds up along its axis.
    for (int k = 0; k < 6; ++k) a += CrossProd(G.VectorTransform(e[k]), G.VectorTransform(vn[k]) - w);
    const Point3 omega = a * (seconds / (0.4f * s.Mass(id)));
    const double len = std::sqrt(double(DotProd(omega, omega)));
    // Almost no rotation leaves no usable axis to divide by. Written as a negation, the test also
    // stops on NaN.
    if (!(len > 1e-6)) return;
    const Point3 axis(float(omega.x / len), float(omega.y / len), float(omega.z / len));
    s.SetAlignment(id, RotAngleAxisMatrix(axis, float(len * U)) * s.Alignment(id));
  }
};

void fill(MasterSystem& s, const std::vector<Point3>& p) {
  s.clear();
  std::vector<int> ids(p.size());
  s.create(int(p.size()), ids.data());
  // Positions are set by index rather than through ids, so this relies on a cleared system
  // numbering its particles from 0.
  for (size_t i = 0; i < p.size(); ++i) s.SetPosition(int(i), p[i]);
}

void BM_Operator(benchmark::State& state) {
  World& w = world();
  const std::vector<Point3> p = positions(int(state.range(0)));
  // Create's result goes through ReferenceTarget first, then down to DynOP, so that any pointer
  // adjustment between the two classes is made.
  DynOP* op = static_cast<DynOP*>(static_cast<ReferenceTarget*>(w.desc[1]->Create()));
  maxstub::pickNode(op->GetParamBlock(0), ThinkingParticleForce::kNode, &w.node);
  op->GetParamBlock(0)->SetValue(ThinkingParticleForce::kInfluence, 0, 50.0f);
  op->GetParamBlock(0)->SetValue(ThinkingParticleForce::kRotate, 0, int(state.range(1)));
  tpstub::ParticleData data;
  InOutNode node(op), dataNode(&data);
  tpstub::connect(&dataNode, 0, &node, 2);
  MasterSystem s;
  fill(s, p);
  DYN dyn;
  dyn.time = 0;
  dyn.stepTicks = kStep;
  dyn.system = &s;
  for (auto _ : state)
    for (int id = 0; id < int(p.size()); ++id) {
      // One call handles one particle, chosen through dyn. Output number -1 asks for the step
      // itself; BM_SampleOperator reads a value with a real output number.
      dyn.particle = id;
      op->Calculate(-1, nullptr, &node, &dyn);
    }
  // Items are particles, which lets main turn the rate into nanoseconds per particle.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.size()));
  op->DeleteThis();
}

// The sampler is a template parameter so its call can be inlined. It takes a point in cells and
// returns a velocity in grid axes; everything around it is shared, so the plain and OpenVDB runs
// differ only in sampling.
template <class Sampler>
void runLoop(benchmark::State& state, Sampler&& sample) {
  World& w = world();
  const std::vector<Point3> p = positions(int(state.range(0)));
  const int rotate = int(state.range(1));
  MasterSystem s;
  fill(s, p);
  Blend blend;
  static const Point3 e[6] = {Point3(1, 0, 0),  Point3(0, 1, 0),  Point3(0, 0, 1),
                              Point3(-1, 0, 0), Point3(0, -1, 0), Point3(0, 0, -1)};
  for (auto _ : state)
    for (int id = 0; id < int(p.size()); ++id) {
      // World to cells first, because one neighbour step is one cell. With rotate on, each
      // particle costs seven samples; with it off, vn is never read.
      const Point3 g = s.Position(id) * w.Q;
      const Point3 w0 = w.G.VectorTransform(sample(g));
      Point3 vn[6];
      if (rotate)
        for (int k = 0; k < 6; ++k) vn[k] = sample(g + e[k]);
      blend.apply(s, id, w.G, w0, vn, rotate ? 6 : 0);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.size()));
}

void BM_PlainLoop(benchmark::State& state) {
  const float* const* v = world().v;
  runLoop(state, [v](const Point3& g) { return trilinear(v, g); });
}

void BM_OpenVDB(benchmark::State& state) {
  // One accessor serves the whole run, so its cached tree nodes help nearby lookups. BoxSampler
  // expects index coordinates, and values were stored at their cell indices, so g passes
  // unchanged.
  auto acc = world().vdb->getConstAccessor();
  runLoop(state, [&acc](const Point3& g) {
    const openvdb::Vec3s r = openvdb::tools::BoxSampler::sample(acc, openvdb::Vec3R(g.x, g.y, g.z));
    return Point3(r.x(), r.y(), r.z());
  });
}

// One Sample step per position with Velocity, Smoke, Temperature, Fuel and Viscosity connected.
void BM_SampleOperator(benchmark::State& state) {
  World& w = world();
  const std::vector<Point3> p = positions(int(state.range(0)));
  DynOP* op = static_cast<DynOP*>(static_cast<ReferenceTarget*>(w.desc[2]->Create()));
  maxstub::pickNode(op->GetParamBlock(0), ThinkingParticleSample::kNode, &w.node);
  tpstub::ParticleData data;
  tpstub::Recorder sink({{3, u"v"}, {25, u"s"}, {25, u"t"}, {25, u"f"}, {25, u"n"}});
  InOutNode node(op), dataNode(&data), sinkNode(&sink);
  tpstub::connect(&dataNode, 1, &node, 2);
  // Output 4 stays unconnected; the sink takes outputs 0 to 3 and 5.
  const int outs[5] = {0, 1, 2, 3, 5};
  for (int k = 0; k < 5; ++k) tpstub::connect(&node, outs[k], &sinkNode, sink.port(k));
  MasterSystem s;
  fill(s, p);
  DYN dyn;
  dyn.time = 0;
  dyn.stepTicks = kStep;
  dyn.system = &s;
  float sum = 0;
  for (auto _ : state)
    for (int id = 0; id < int(p.size()); ++id) {
      dyn.particle = id;
      op->Calculate(-1, nullptr, &node, &dyn);
      float smoke;
      // Read after the step and with the same particle still set in dyn. Adding the value to sum
      // keeps the result in use.
      op->Calculate(1, &smoke, &node, &dyn);
      sum += smoke;
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.size()));
  op->DeleteThis();
}

void BM_SampleDirect(benchmark::State& state) {
  World& w = world();
  const std::vector<Point3> p = positions(int(state.range(0)));
  float sum = 0;
  for (auto _ : state)
    for (const Point3& q : p) {
      const Point3 g = q * w.Q;
      const float gp[3] = {g.x, g.y, g.z};
      float v[3], t, sm, f, n;
      w.frame->sampleChannels(gp, 4, 3, v);
      w.frame->sampleChannels(gp, 1, 1, &t);
      w.frame->sampleChannels(gp, 2, 1, &sm);
      w.frame->sampleChannels(gp, 10, 1, &f);
      w.frame->sampleChannels(gp, 22, 1, &n);
      // Only the velocity needs the turn to world axes and the per-tick scale; scalars are used as
      // sampled.
      const Point3 vel = w.G.VectorTransform(Point3(v[0], v[1], v[2])) * (0.04f / float(kStep));
      sum += sm + t + f + n + vel.x;
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.size()));
}

class RateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      // function_name is the registered name alone, such as "force/100000/plain", without the
      // arguments and iteration count that the full name adds. main looks results up by it.
      if (it != r.counters.end()) rates[r.run_name.function_name] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the fixture now, so that writing and loading the grid does not fall inside the first
  // benchmark.
  world();
  const char* sizes[] = {"100000", "1000000"};
  for (int rotate = 0; rotate <= 1; ++rotate)
    for (int n = 0; n < 2; ++n) {
      const long count = n ? 1000000 : 100000;
      const std::string tail = std::string(sizes[n]) + (rotate ? "/rotate" : "/plain");
      benchmark::RegisterBenchmark(("force/" + tail).c_str(), BM_Operator)->Args({count, rotate})->Iterations(n ? 3 : 20);
      benchmark::RegisterBenchmark(("loop/" + tail).c_str(), BM_PlainLoop)->Args({count, rotate})->Iterations(n ? 3 : 20);
      benchmark::RegisterBenchmark(("openvdb/" + tail).c_str(), BM_OpenVDB)->Args({count, rotate})->Iterations(n ? 3 : 20);
    }
  benchmark::RegisterBenchmark("sample/100000", BM_SampleOperator)->Args({100000})->Iterations(20);
  benchmark::RegisterBenchmark("sampleDirect/100000", BM_SampleDirect)->Args({100000})->Iterations(20);

  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rate to time per item: 2e7 items per second is 50 ns. A benchmark that was filtered out gives
  // 0, and the callers below skip their row on it.
  auto ns = [&](const std::string& name) {
    const auto it = reporter.rates.find(name);
    return it == reporter.rates.end() ? 0.0 : 1e9 / it->second;
  };
  std::printf("\n%-22s %12s %12s %12s %10s %10s\n", "particles", "force ns", "loop ns", "openvdb ns", "vs loop",
              "vs openvdb");
  for (int rotate = 0; rotate <= 1; ++rotate)
    for (int n = 0; n < 2; ++n) {
      const std::string tail = std::string(sizes[n]) + (rotate ? "/rotate" : "/plain");
      const double f = ns("force/" + tail), l = ns("loop/" + tail), o = ns("openvdb/" + tail);
      if (f == 0 || l == 0 || o == 0) continue;
      std::printf("%-22s %12.1f %12.1f %12.1f %10.2f %10.2f\n", tail.c_str(), f, l, o, f / l, f / o);
    }
  const double so = ns("sample/100000"), sd = ns("sampleDirect/100000");
  if (so > 0 && sd > 0)
    std::printf("sample step %.1f ns, direct samples %.1f ns, ratio %.2f\n", so, sd, so / sd);
  benchmark::Shutdown();
  return 0;
}
