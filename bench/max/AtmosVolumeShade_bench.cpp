// The atmospheric export per ray segment: one atmosVolumeShadeLumo call over a host volume list
// of 0, 1, 10 and 1000 volumes (the last through the instance tree), for camera rays, shadow
// rays and shadow rays of a light with an exclusion list, each beside shadeAtmosphericSegments
// called directly with the same segment, illuminator and volumes in the same run; the export's
// overhead over the direct call is printed at the end. The two run in alternating batches.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <VolumeInstanceTree.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoShadeContext.h>
#include <max/excllist.h>
#include <max/inode.h>
#include <max/iparamb2.h>

#include "AtmosphereScene.h"
#include "lumo/IlluminatorLumo.h"
#include "lumo/QNDTreeAtmosphericContext.h"
#include "max/HostVolumeList.h"
#include "max/SolLumoExports.h"
#include "volume/AtmosphericShading.h"
#include "volume/VolumeFlags.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::Vector;

enum Kind { kCamera = 0, kShadow = 1, kShadowExcluded = 2 };

// A scripted volume of kSteps march steps on the segment, with a node of its own.
constexpr int kSteps = 24;
class BenchShader : public vstest::AtmosShader {
 public:
  BenchShader(int i, int count) : node(u"volume", ULONG(100 + i)) {
    // Side by side along x, one unit wide each: the segment along x crosses them all.
    const float x = -0.5f * float(count) + float(i);
    vstest::placeShader(*this, 1, 4, 4, Vector(x, -2, -2));
    flags = VolumeFlag::kGridBound;
    objectFlags = ObjectFlag::kGIGenerate;
    scripted = true;
    record = false;
    // Steps where the segment from x = -1000 crosses the volume.
    for (int k = 0; k < kSteps; ++k)
      script.push_back({1000.0f + x + (float(k) + 0.5f) / kSteps, AColor(0.002f, 0.002f, 0.002f, 1),
                        AColor(0.001f, 0.001f, 0.001f, 1), LumoUtils::Color(0)});
    renderParams.stoptransp = 0.0f;
    renderParams.shad_strength = 1.0f;
    renderParams.noscatter = 0;
  }
  void* getHostObject(int index) override { return index == 1 ? nullptr : &node; }
  maxstub::Node node;
};

struct NoRays final : LumoUtils::LumoContext {
  LumoUtils::ThreadRenderData thread;
  NoRays() { threadData = &thread; }
  LumoContext* spawn(int, const LumoUtils::simd::Color3f&, uint64_t, const Vector&, int) override { return nullptr; }
  LumoContext* spawnAt(int, const Vector&, const LumoUtils::simd::Color3f&) override { return nullptr; }
  void release() override {}
  void setSurface(const LumoUtils::SurfaceRecord&, int) override {}
  void computeLighting(LumoUtils::BRDFSampler&, int) override {}
  float getSample(int) const override { return 0.5f; }
};

class SkipLight final : public LightDesc {
 public:
  ExclList* GetExclList() override { return &excl; }
  ExclList excl;
};

class Scene final : public HostVolumeList {
 public:
  explicit Scene(int count) {
    block.addParam(u"exportAsVolumeGrid", TYPE_INT, {0});
    block.addParam(u"probabilistic", TYPE_INT, {0});
    settings.block = &block;
    host::VolumeInstanceTreeSettings t;
    t.threadCount = 1;
    tree.configure(t);
    tree.maxTranspLevels = 100000;
    for (int i = 0; i < count; ++i) {
      shaders.emplace_back(new BenchShader(i, count));
      BenchShader& s = *shaders.back();
      VolumeShader* v = &s;
      list.appendItem(v);
      const float x = -0.5f * float(count) + float(i);
      QNDTree::addVolumeInstance(&tree, v, LumoUtils::Box(Vector(x, -2, -2), Vector(x + 1, 2, 2)));
      // Every other volume is excluded from the light and casts no shadow of it.
      if (i % 2) light.excl.AddNode(&s.node);
    }
    light.excl.SetFlag(NT_AFFECTSHADOWCAST, TRUE);
    sc.lumoContext = &context;
    context.maxContext = &sc;
  }
  bool testSegment(float, const Vector&, const Vector&, float) override { return !shaders.empty(); }
  void* renderSettings() override { return &settings; }
  SOLUtils::SolArray<VolumeHost>* volumeHosts() override { return &hosts; }
  SOLUtils::SolArray<VolumeShader*>* volumes() override { return &list; }
  QNDTree* instanceTree() override { return &tree; }
  float power() override { return 1.0f; }

  void setKind(Kind k) {
    sc.mode = k == kCamera ? SCMODE_NORMAL : SCMODE_SHADOW;
    sc.atmosSkipLight = k == kShadowExcluded ? &light : nullptr;
    context.rayFlags = k == kCamera ? LumoUtils::kRayCamera : LumoUtils::kRayShadow;
    // What a shadow ray of the light keeps: the volumes the list does not exclude.
    kept.clear();
    for (size_t i = 0; i < shaders.size(); ++i)
      if (k != kShadowExcluded || i % 2 == 0) kept.push_back(shaders[i].get());
  }

  struct Settings {
    uint8_t bytes[kRenderSettingsParamBlock] = {};
    IParamBlock2* block = nullptr;
  };
  maxstub::ParamBlock block;
  Settings settings;
  SOLUtils::SolArray<VolumeHost> hosts;
  SOLUtils::SolArray<VolumeShader*> list;
  host::VolumeInstanceTree tree;
  std::vector<std::unique_ptr<BenchShader>> shaders;
  std::vector<VolumeShader*> kept;
  SkipLight light;
  NoRays context;
  LumoUtils::LumoShadeContext sc;
};

Scene& scene(int count) {
  static std::map<int, std::unique_ptr<Scene>> scenes;
  std::unique_ptr<Scene>& s = scenes[count];
  if (!s) s.reset(new Scene(count));
  return *s;
}

const Point3 kP0(-1000, 0, 0), kP1(1000, 0, 0);

bool callExport(Scene& s) {
  float colour[3] = {0.25f, 0.25f, 0.25f}, coverage[3];
  // A shadow ray's ends come swapped (light last); either way the segment runs along +x.
  const bool shaded = atmosVolumeShadeLumo(&s, &s.sc, s.sc.mode ? kP1 : kP0, s.sc.mode ? kP0 : kP1, colour, coverage);
  benchmark::DoNotOptimize(coverage);
  return shaded;
}

// The core call the export makes, with what the export sets up around it.
void callDirect(Scene& s, QNDTreeAtmosphericContext& context, bool shadow) {
  if (s.kept.empty()) return;
  const Vector start(kP0.x, kP0.y, kP0.z), end(kP1.x, kP1.y, kP1.z);
  VolumeShaderLumo::IlluminatorLumo illum(&s.context, false);
  illum.threadIndex = 0;
  illum.getCameraParams(illum.camera);
  illum.beginShade();
  if (shadow) illum.rayKindFlags |= VolumeShader::Illuminator::kRayShadow;
  LumoUtils::Color c(0.25f), alpha(0.0f);
  shadeAtmosphericSegments(&context, start, end, shadow ? nullptr : &c, alpha, illum, 0.0f, s.kept.data(),
                           int(s.kept.size()), false, 1.0f, 0);
  illum.endShade();
  benchmark::DoNotOptimize(alpha);
}

// Export and direct calls in alternating batches, so that the load of the machine weighs on
// both alike; the iteration time is the export's, the counters hold both per call.
void BM_ExportBesideDirect(benchmark::State& state) {
  Scene& s = scene(int(state.range(0)));
  const Kind kind = Kind(state.range(1));
  s.setKind(kind);
  QNDTreeAtmosphericContext context(&s.tree);
  constexpr int kBatch = 8;
  double exportSeconds = 0, directSeconds = 0;
  int64_t calls = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) callExport(s);
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) callDirect(s, context, kind != kCamera);
    const auto t2 = std::chrono::steady_clock::now();
    exportSeconds += std::chrono::duration<double>(t1 - t0).count();
    directSeconds += std::chrono::duration<double>(t2 - t1).count();
    calls += kBatch;
  }
  state.counters["export_us"] = exportSeconds / double(calls) * 1e6;
  state.counters["direct_us"] = directSeconds / double(calls) * 1e6;
}

void volumesAndKinds(benchmark::internal::Benchmark* b) {
  b->Args({0, kCamera});
  for (int n : {1, 10, 1000})
    for (int k : {kCamera, kShadow, kShadowExcluded}) b->Args({n, k});
}

BENCHMARK(BM_ExportBesideDirect)->Apply(volumesAndKinds);

// Keeps each run's per-call figures (the median of repetitions when there are several).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double exportUs = 0, directUs = 0;
  };
  std::map<std::string, Figures> figures;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      if (!(r.aggregate_name == "median" || (r.aggregate_name.empty() && !medians.count(name)))) continue;
      if (r.aggregate_name == "median") medians.insert(name);
      auto e = r.counters.find("export_us"), d = r.counters.find("direct_us");
      if (e != r.counters.end() && d != r.counters.end()) figures[name] = {e->second, d->second};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* kinds[3] = {"camera", "shadow", "shadow, exclusion list"};
  for (int n : {0, 1, 10, 1000})
    for (int k = 0; k < 3; ++k) {
      if (n == 0 && k > 0) continue;
      auto it = reporter.figures.find("BM_ExportBesideDirect/" + std::to_string(n) + "/" + std::to_string(k));
      if (it == reporter.figures.end()) continue;
      const RatioReporter::Figures& f = it->second;
      if (n == 0) {
        std::printf("%4d volumes %-23s export %9.3f us per call (limit 1 us)\n", n, kinds[k], f.exportUs);
        continue;
      }
      std::printf("%4d volumes %-23s export %9.3f us  direct %9.3f us  overhead %+.1f%% (limit a few per cent)\n",
                  n, kinds[k], f.exportUs, f.directUs, 100.0 * (f.exportUs / f.directUs - 1.0));
    }
  benchmark::Shutdown();
  return 0;
}
