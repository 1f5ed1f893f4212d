// The operators in the demo: loads libthinking_particles_sol.so with LoadLibraryA, hands it the
// host's frame loader and runs Birth, Force and Sample over the fire sample in a scene, one
// step per frame, printing what each frame did.
#include "DemoOperators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <tp/helpernodes.h>
#include <tp/scene.h>
#include <tp/tpsdk.h>
#include <win/library.h>
#include <win/module.h>
#include "DemoHostGrid.h"
#include "DemoTopView.h"
#include "PluginHeapCache.h"
#include "SimulatorBaseObject.h"
#include "SimulatorNode.h"
#include "TPFrameLoader.h"
#include "ThinkingParticleBirth.h"
#include "ThinkingParticleForce.h"
#include "cache/FrameDataArray.h"

namespace demo {
namespace {

// Drives three particle operators from a loaded library over a fire sequence and measures each
// step. OperatorRun's constructor loads the library, gives it the frame loader, registers and
// creates the operators and wires them into a scene; runFrame compares the particles before and
// after a step and reads the recorder's rows; finish takes it all down. The operators' code lives
// in the library, and the library is given a pointer to the loader in Parts, so the teardown order
// matters. runOperators makes the full trip and turns the outcome into an exit code.
constexpr ULONG kOperatorCategory = 0x10000003u;

using SetFrameLoaderFn = void (*)(ITPFrameLoader*);
using VoidFn = void (*)();
using ClassDescFn = void (*)(ClassDesc2**, ClassDesc2**, ClassDesc2**);
using SupportedFn = bool (*)();

struct Exports {
  SetFrameLoaderFn setFrameLoader = nullptr;
  VoidFn releaseCachedFrames = nullptr;
  VoidFn registerTPOperators = nullptr;
  ClassDescFn getTPOperatorsClassDesc = nullptr;
  SupportedFn isTPVersionSupported = nullptr;
};

template <typename F>
bool find(HMODULE m, const char* name, F& fn) {
  // The detour through void* converts the generic function pointer to the wanted signature, which
  // nothing checks: F must match the library's export.
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  if (!fn) std::printf("the operator library has no %s\n", name);
  return fn != nullptr;
}

// Thinking Particles' sub-class manager lives as long as the process, as its registrations do:
// the library registers each operator once per process.
tpstub::RecordingSubClassManager& subClassManager() {
  static tpstub::RecordingSubClassManager manager;
  return manager;
}

// The simulator's base object as the plug-in sees it: the host's, but with a cache whose path
// strings come from the plug-in's heap.
class PluginHeapObject final : public ::Object {
 public:
  PluginHeapObject(host::SimulatorBaseObject& b, ISimulatorCache* c) : base(b), cache(c) {}
  SClass_ID SuperClassID() override { return base.SuperClassID(); }
  // Answers the cache request with the plug-in heap cache and passes other interface ids on to the
  // host's object.
  void* GetInterface(ULONG id) override { return id == kSimulatorCacheInterfaceId ? cache : base.GetInterface(id); }

 private:
  host::SimulatorBaseObject& base;
  ISimulatorCache* cache;
};

// The operator of descriptor cd, made through its registration with the manager (found by
// the descriptor itself, so a registration of an unloaded copy is never touched).
DynOP* create(ClassDesc2* cd) {
  if (!cd) return nullptr;
  // Create returns a void pointer, so it is first cast to ReferenceTarget; the dynamic_cast then
  // gives null for an object that is no DynOP.
  for (const auto& r : subClassManager().registrations())
    if (r.cd == cd && r.category == kOperatorCategory)
      return dynamic_cast<DynOP*>(static_cast<ReferenceTarget*>(r.cd->Create(FALSE)));
  return nullptr;
}

}  // namespace

// The run's state behind the header. ok turns true in load and may be cleared again later in the
// constructor; loaderSet records that the library was given a pointer to loader, which finish must
// take back.
struct OperatorRun::Parts {
  HMODULE module = nullptr;
  Exports x;
  bool ok = false;
  bool loaderSet = false;
  host::SimulatorNode node;
  ISimulatorCache* cache = nullptr;
  std::unique_ptr<PluginHeapObject> object;
  host::TPFrameLoader loader;
  DynOP* birth = nullptr;
  DynOP* force = nullptr;
  DynOP* sample = nullptr;
  std::unique_ptr<tpstub::Scene> scene;
  tpstub::ParticleData data;
  // The order of these ports is the index into a row's values: 0 velocity, 1 temperature, 2 smoke,
  // 3 speed, 4 position.
  tpstub::Recorder recorder{{{tpstub::kVectorPort, u"Velocity"},
                             {tpstub::kFloatPort, u"Temperature"},
                             {tpstub::kFloatPort, u"Smoke"},
                             {tpstub::kFloatPort, u"Speed"},
                             {tpstub::kPointPort, u"Position"}}};

  void load();
  void buildScene();
};

void OperatorRun::Parts::load() {
  const std::string path = std::string(SOL_TP_DIR) + "/libthinking_particles_sol.so";
  module = LoadLibraryA(path.c_str());
  if (!module) {
    std::printf("cannot load %s\n", path.c_str());
    return;
  }
  // The chain stops at the first missing export, so a single name is printed.
  ok = find(module, "setFrameLoader", x.setFrameLoader) && find(module, "releaseCachedFrames", x.releaseCachedFrames) &&
       find(module, "registerTPOperators", x.registerTPOperators) &&
       find(module, "getTPOperatorsClassDesc", x.getTPOperatorsClassDesc) &&
       find(module, "isTPVersionSupported", x.isTPVersionSupported);
  if (ok && !x.isTPVersionSupported()) {
    std::printf("the operator library does not support this Thinking Particles version\n");
    ok = false;
  }
}

void OperatorRun::Parts::buildScene() {
  scene = std::make_unique<tpstub::Scene>();
  PGroup* fire = scene->addGroup(u"Fire");
  // Birth gets the same group that the second set is built on, which is how its particles reach
  // Force, Sample and the recorder.
  static_cast<ThinkingParticleBirth*>(birth)->group = fire;
  const int births = scene->addSet();
  const int onFire = scene->addSet({fire});
  scene->addOperator(births, birth);
  scene->addOperator(onFire, &data);
  scene->addOperator(onFire, force);
  scene->addOperator(onFire, sample);
  scene->addOperator(onFire, &recorder);
  scene->connect(&data, 0, force, 2);
  scene->connect(&data, 1, sample, 2);
  scene->connect(sample, 0, &recorder, recorder.port(0));
  // Sample's outputs 2 and 1 cross over to ports 1 and 2; connecting them straight would exchange
  // the printed temperature and smoke ranges.
  scene->connect(sample, 2, &recorder, recorder.port(1));
  scene->connect(sample, 1, &recorder, recorder.port(2));
  scene->connect(sample, 6, &recorder, recorder.port(3));
  // The same output that feeds Sample's input 2, so the recorded position is the one Sample was
  // given.
  scene->connect(&data, 1, &recorder, recorder.port(4));
}

OperatorRun::OperatorRun(const std::string& dir, int frames) : parts(std::make_unique<Parts>()) {
  Parts& p = *parts;
  p.load();
  if (!p.ok) return;
  host::SimulatorNode& node = p.node;
  node.name = "Fire";
  node.cachePattern = dir + "/fire_####.kel";
  node.settings.setInt("frmblend", 0);
  node.settings.setFloat("play_speed", 1.0f);
  node.settings.setInt("inplength", std::max(frames - 1, 0));
  node.settings.setInt("animmode", 0);
  node.settings.setInt("loadnearest", 0);
  p.cache = makeDemoPluginHeapCache(&node.baseObject(), node.cachePattern.c_str());
  if (!p.cache) {
    std::printf("no simulator cache for the operators\n");
    p.ok = false;
    return;
  }
  p.object = std::make_unique<PluginHeapObject>(node.baseObject(), p.cache);
  // The node now shows the wrapper, so an operator asking its object for the cache gets the
  // plug-in heap one; finish puts the base object back.
  static_cast<maxstub::Node*>(node.sceneNode())->setObjectRef(p.object.get());
  p.x.setFrameLoader(&p.loader);
  p.loaderSet = true;
  tpstub::setSubClassManager(&subClassManager());
  p.x.registerTPOperators();
  tpstub::setSubClassManager(nullptr);
  ClassDesc2* cd[3] = {};
  p.x.getTPOperatorsClassDesc(&cd[0], &cd[1], &cd[2]);
  p.birth = create(cd[0]);
  p.force = create(cd[1]);
  p.sample = create(cd[2]);
  if (!p.birth || !p.force || !p.sample) {
    std::printf("the operators were not registered\n");
    p.ok = false;
    return;
  }
  for (DynOP* op : {p.birth, p.force, p.sample}) maxstub::pickNode(op->GetParamBlock(0), 0, node.sceneNode());
  IParamBlock2* b = p.birth->GetParamBlock(0);
  b->SetValue(ThinkingParticleBirth::kRateType, 0, 1);
  b->SetValue(ThinkingParticleBirth::kRatePerSec, 0, 300.0f);
  b->SetValue(ThinkingParticleBirth::kUseT, 0, 1);
  IParamBlock2* f = p.force->GetParamBlock(0);
  f->SetValue(ThinkingParticleForce::kInfluence, 0, 50.0f);
  f->SetValue(ThinkingParticleForce::kRotate, 0, 1);
  f->SetValue(ThinkingParticleForce::kDeleteOutside, 0, 1);
  p.buildScene();
}

OperatorRun::~OperatorRun() { finish(); }

// ok alone is not enough: the scene is built in the constructor's last step, and scene() and
// system() dereference it.
bool OperatorRun::ready() const { return parts && parts->ok && parts->scene; }
tpstub::Scene& OperatorRun::scene() { return *parts->scene; }
MasterSystem& OperatorRun::system() { return parts->scene->system(); }
const tpstub::Recorder& OperatorRun::recorder() const { return parts->recorder; }

// The grid keeps a reference to the loader in Parts and hands its frame back there, so it must be
// destroyed before finish.
std::unique_ptr<HostGrid> OperatorRun::grid(int f) {
  return std::make_unique<HostGrid>(parts->node, parts->loader, TimeValue(f) * kTicksPerFrame);
}

OperatorFrame OperatorRun::runFrame(int f) {
  OperatorFrame out;
  out.frame = f;
  if (!ready()) return out;
  MasterSystem& sys = system();
  const TimeValue t = TimeValue(f) * kTicksPerFrame;
  std::vector<Point3> before(size_t(sys.count()));
  std::vector<bool> aliveBefore(size_t(sys.count()));
  for (int id = 0; id < sys.count(); ++id) {
    aliveBefore[size_t(id)] = sys.alive(id);
    before[size_t(id)] = sys.Velocity(id);
  }
  const int resets = scene().resetCount();
  parts->recorder.clear();
  scene().run(t, t, 1);
  // A reset cleared the particles: nothing was alive before the step.
  if (scene().resetCount() != resets) {
    before.clear();
    aliveBefore.clear();
  }
  const int aliveAtStart = int(std::count(aliveBefore.begin(), aliveBefore.end(), true));
  const int totalBefore = int(before.size());
  out.candidates = static_cast<ThinkingParticleBirth*>(parts->birth)->lastCandidates;
  out.total = sys.count();
  // Both totals include dead particles, so deaths do not lower born; after a reset totalBefore is
  // 0 and the whole total counts as born.
  out.born = out.total - totalBefore;
  for (int id = 0; id < sys.count(); ++id) out.alive += sys.alive(id) ? 1 : 0;
  // With 100 alive at the start, 10 born and 105 alive afterwards, forceOn is 110 and
  // deletedOutside 5.
  out.forceOn = aliveAtStart + out.born;
  out.deletedOutside = out.forceOn - out.alive;
  double dvSum = 0;
  int dvCount = 0;
  // Ids from totalBefore upwards are newborn and have no earlier velocity, so the mean leaves them
  // out, as it does particles that died in the step.
  for (int id = 0; id < totalBefore; ++id) {
    if (!aliveBefore[size_t(id)] || !sys.alive(id)) continue;
    const Point3 d = sys.Velocity(id) - before[size_t(id)];
    dvSum += std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    ++dvCount;
  }
  out.meanDv = dvCount ? dvSum / dvCount : 0.0;
  // Inside or outside Sample's grid test, by the recorded position through the host's Q.
  const std::unique_ptr<HostGrid> g = grid(f);
  double speedSum = 0;
  int inside = 0;
  for (const tpstub::Recorder::Row& row : parts->recorder.rows()) {
    if (row.time != t) continue;
    ++out.sampled;
    // Without a loaded frame inside() is false, so the row counts as outside.
    if (!g->inside(g->toGrid(row.values[4].p))) {
      ++out.outside;
      continue;
    }
    const float temp = row.values[1].f, smoke = row.values[2].f;
    // The first inside row seeds both ranges; otherwise the initial zeros would enter them.
    if (inside++ == 0) {
      out.tMin = out.tMax = temp;
      out.sMin = out.sMax = smoke;
    }
    out.tMin = std::min(out.tMin, temp);
    out.tMax = std::max(out.tMax, temp);
    out.sMin = std::min(out.sMin, smoke);
    out.sMax = std::max(out.sMax, smoke);
    speedSum += row.values[3].f;
  }
  out.speedMean = inside ? speedSum / inside : 0.0;
  return out;
}

// Each step checks what exists, so this also cleans up after a constructor that stopped early. The
// destructor calls it too; once parts is null, the remembered count is returned.
int OperatorRun::finish() {
  if (!parts) return left;
  Parts& p = *parts;
  // The scene goes first because it was given the addresses of the operators, data and recorder;
  // left as a member, it would be destroyed after the last two.
  p.scene.reset();
  for (DynOP* op : {p.birth, p.force, p.sample})
    if (op) op->DeleteThis();
  p.birth = p.force = p.sample = nullptr;
  if (p.loaderSet) {
    // Cached frames go back while the library still has its loader, and both calls need the
    // library loaded.
    p.x.releaseCachedFrames();
    p.x.setFrameLoader(nullptr);
  }
  if (p.object) static_cast<maxstub::Node*>(p.node.sceneNode())->setObjectRef(&p.node.baseObject());
  if (p.cache) destroyDemoPluginHeapCache(p.cache);
  p.object.reset();
  if (p.module) FreeLibrary(p.module);
  parts.reset();
  left = getFrameRegistry()->count;
  return left;
}


int runOperators(const std::string& dir, int frames, const std::string& image) {
  std::printf("\n== Thinking Particles operators over fire_####.kel\n");
  OperatorRun run(dir, frames);
  bool ok = run.ready();
  for (int f = 0; ok && f < frames; ++f) {
    const OperatorFrame r = run.runFrame(f);
    std::printf("tp frame %d: candidates %d, born %d (total %d, alive %d), force on %d (mean |dv| %.4g, %d deleted "
                "outside), sampled %d (%d outside the grid): temperature %.4g..%.4g, smoke %.4g..%.4g, speed mean %.4g\n",
                f, r.candidates, r.born, r.total, r.alive, r.forceOn, r.meanDv, r.deletedOutside, r.sampled, r.outside,
                r.tMin, r.tMax, r.sMin, r.sMax, r.speedMean);
  }
  if (ok && !image.empty() && frames > 0) {
    std::vector<Point3> positions;
    for (const tpstub::Recorder::Row& row : run.recorder().rows()) positions.push_back(row.values[4].p);
    std::string error;
    // The temporary grid lives until writeTopView has returned, so its frame is handed back before
    // finish counts.
    if (writeTopView(image, *run.grid(frames - 1), positions, &error)) {
      std::printf("image: %s (top view of frame %d: smoke of the middle slice, particles in orange)\n", image.c_str(),
                  frames - 1);
    } else {
      std::printf("no top view: %s\n", error.c_str());
      ok = false;
    }
  }
  // Called here rather than left to the destructor because the count decides the result: a good
  // run with one frame left returns 1.
  const int left = run.finish();
  std::printf("operators: frames left in the registry: %d\n", left);
  return ok && left == 0 ? 0 : 1;
}

}  // namespace demo
