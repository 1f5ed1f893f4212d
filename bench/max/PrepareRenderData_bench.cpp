// The per-frame preparation of a volume shader for the sample fire, its cache frame kept in
// memory (two render times that show one cache frame, so the loader answers code 1), beside
// reading the preparation's settings through the simulator's settings interface alone in the
// same run. Prints the time per preparation, the ratio and the limit of 1 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <max/maxtypes.h>

#include "../../host/tools/DemoSequences.h"
#include "SimulatorParams.h"
#include "max/ISimulatorCache.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/PrepareRenderData.h"
#include "max/VolumeRenderData.h"
#include "volume/VolumeShader.h"

namespace {

class Cache final : public ISimulatorCache {
 public:
  int32_t getCacheFrameTime(double time, int, float*, int32_t*) override { return int32_t(time); }
  SOLUtils::SolString getCachePath(int) override { return SOLUtils::SolString(path.c_str()); }
  int usesPlayback(int) override { return 1; }
  std::string path;
};

class Shader final : public IVolumeShader3dsMax {
 public:
  // data receives the address of core, so core has to stay declared before it: members are
  // constructed in declaration order and destroyed in reverse.
  Shader() : data(&core, this, nullptr, nullptr) {}
  ISolvaneFXVolRendSampler* getVolRendSampler() override { return &core; }
  VolumeRenderData* getRenderData() override { return &data; }
  LumoUtils::Box getBoundingBox() override { return LumoUtils::Box(); }
  // The methods around here return fixed answers, so no transparency map or motion blur work
  // enters the measured time.
  int buildTransparencyMap() override { return 0; }
  uint8_t calcMotionBlurGrid(int) override { return 0; }
  bool getMotionBlurSettings(int, INode*, const int32_t*, int*, int*, bool*) override { return false; }
  Matrix3* getSimulatorTransform(Matrix3* out, INode*, int) override {
    *out = Matrix3();
    return out;
  }
  VolumeShader core;
  VolumeRenderData data;
};

// The settings one preparation reads (names and kinds), in its order.
const char* const kInts[] = {"earg", "darg", "targ", "rendMode", "lightcache", "pmbounces", "pmprimary", "jitter",
                             "invgizmo", "bounces", "rendstep", "rendshadstep", "fadebylevel", "fadebyvel",
                             "usefadeobj", "sampler", "usebias", "noscatter", "al_enable", "selfshadow", "al_decay",
                             "mbgrid", "mbsmooth", "optvolpass", "transpmode", "fire_opacity_mode", "earg", "darg",
                             "targ", "sarg", "mod_e", "mod_et", "mod_d", "mod_t", "solidbelow", "displacement",
                             "volnorm", "volzdepth", "frmblend", "ifyz", "enablesmoothvel", "enablesmoothfuel",
                             "enablesmoothuvw", "enablesmoothsmoke", "enablesmoothtemp", "inpoffset", "playat",
                             "inplength", "animmode", "loadnearest", "loopjnt", "loadnearest", "loopjnt", "usegizmo",
                             "displacement", "rendMode", "fire_opacity_mode", "rendMode"};
// One entry stands for one read, not for one setting. Names that occur twice, such as play_speed
// here or loadnearest above, have to stay, or the comparison loop would do fewer reads than a
// preparation.
const char* const kFloats[] = {"hhfactor", "borderFade", "displmul", "displfade", "displvelfade", "displgeomfade",
                               "surflevel", "difmul", "transfext", "transfown", "shad_strength", "subred",
                               "smoketransp", "stoptransp", "skiptransp", "play_speed", "bias", "brdfscatter",
                               "brdfscatternogi", "gridreduct", "self_illum_map_min_pow", "emult", "etmult",
                               "play_speed", "t2f", "mbmult"};
const char* const kPoints[] = {"simple_color", "smoothvel", "smoothfuel", "smoothuvw", "smoothsmoke", "smoothtemp"};
const char* const kTexmaps[] = {"etxt", "ettxt", "dtxt", "ttxt", "stex"};

// sim is built on settings and keeps using them, so settings has to be declared first. The
// simulator points to base, which in turn holds the cache, and all of them live and die together
// here.
struct Scene {
  host::NodeSettings settings;
  host::SimulatorParams sim{settings};
  Cache cache;
  maxstub::Object base{GEOMOBJECT_CLASS_ID};
  Shader shader;

  Scene() {
    char dir[] = "/tmp/prepare_bench_XXXXXX";
    // mkdtemp writes the final name into dir itself, which is why dir is a writable array and is
    // copied to folder only afterwards.
    if (!mkdtemp(dir) || !demo::writeFireSequence(dir, 1)) {
      std::fprintf(stderr, "cannot write the sample fire\n");
      std::exit(1);
    }
    folder = dir;
    cache.path = folder + "/fire_####.kel";
    // The cast hands over a pointer to the interface part of the cache, the type that belongs to
    // this interface id.
    base.addInterface(kSimulatorCacheInterfaceId, static_cast<ISimulatorCache*>(&cache));
    sim.simBaseObject = &base;
    settings.setInt("animmode", 1);  // every render time shows cache frame 0
    settings.setInt("earg", 1);
    settings.setInt("darg", 2);
    settings.setInt("targ", 2);
    settings.setInt("lightcache", 1);
    settings.setFloat("gridreduct", 100.0f);
    settings.setFloat("smoketransp", 0.5f);
    // One frame is 160 ticks, which matches the step of t in BM_PrepareRenderData and the time
    // 160.0 used for reading the settings.
    maxstub::setTicksPerFrame(160);
  }
  ~Scene() {
    // The shader's internal data is released while all members still exist, and the sample files
    // are removed after that.
    shader.core.releaseVolumeShaderInternal();
    std::system(("rm -rf '" + folder + "'").c_str());
  }
  std::string folder;
};

// Both benchmarks share this scene. As a static object it is destroyed at normal program exit,
// which also removes the temporary folder.
Scene* scene() {
  static Scene s;
  return &s;
}

// Times per iteration in nanoseconds, filled by Reporter and read by main. Zero means that the
// benchmark has not run.
double nsPrepare = 0, nsSettings = 0;

void BM_PrepareRenderData(benchmark::State& state) {
  Scene* s = scene();
  int t = 0;
  // The library may call this function several times while it looks for an iteration count, and
  // the scene survives between calls. Without the reset the loads of earlier calls would add up
  // and trip the check at the end.
  s->sim.framesChanged = 0;
  // This preparation may load the cache frame, so it runs before the timed loop. After
  // SkipWithError the loop body is not entered.
  if (!prepareRenderData(&s->sim, &s->shader, t, true, 0x105)) state.SkipWithError("first preparation failed");
  for (auto _ : state) {
    // Moving on by one frame gives every call a new render time, while the cache frame shown stays
    // the same.
    t += 160;
    benchmark::DoNotOptimize(prepareRenderData(&s->sim, &s->shader, t, true, 0x105));
  }
  // Only the first preparation loads: every later one keeps the frame (code 1, no change).
  if (s->sim.framesChanged > 1) state.SkipWithError("the cache frame was loaded again");
}

void BM_SettingsAlone(benchmark::State& state) {
  Scene* s = scene();
  ISimulatorParams* p = &s->sim;
  for (auto _ : state) {
    int sum = 0;
    float f = 0;
    // The results are summed and the sums passed to DoNotOptimize, so that the compiler cannot
    // drop the reads.
    for (const char* n : kInts) sum += p->getInt(n, 160.0, 0);
    for (const char* n : kFloats) f += p->getFloat(n, 160.0, 0);
    for (const char* n : kPoints) f += p->getPoint3(n, 160.0, 0).x;
    for (const char* n : kTexmaps) benchmark::DoNotOptimize(p->getTexmap(n, 160.0, 0));
    benchmark::DoNotOptimize(p->getString("usrchmap", 0.0, 0));
    benchmark::DoNotOptimize(p->getNode("gizmo", 0.0, 0));
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(f);
  }
}

BENCHMARK(BM_PrepareRenderData)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsAlone)->Unit(benchmark::kMicrosecond);

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // The adjusted time is per iteration in the run's own unit: 250 microseconds become 250000
      // ns. Units other than microseconds are taken as nanoseconds, so registering a benchmark in
      // milliseconds would need another factor here.
      const double ns = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0);
      if (r.benchmark_name().find("Prepare") != std::string::npos) nsPrepare = ns;
      if (r.benchmark_name().find("Settings") != std::string::npos) nsSettings = ns;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both benchmarks must have run, or there is no ratio to print. The limit of 1000 us is 1e6 ns,
  // and a preparation of exactly that length counts as missed. The verdict is only printed; the
  // exit code stays 0.
  if (nsPrepare > 0 && nsSettings > 0)
    std::printf("preparation %.1f us, settings alone %.1f us, ratio %.2f; limit 1000 us per preparation: %s\n",
                nsPrepare / 1e3, nsSettings / 1e3, nsPrepare / nsSettings, nsPrepare < 1e6 ? "met" : "MISSED");
  benchmark::Shutdown();
  return 0;
}
