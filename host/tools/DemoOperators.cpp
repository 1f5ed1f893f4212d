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
#include "PluginHeapCache.h"
#include "SimulatorBaseObject.h"
#include "SimulatorNode.h"
#include "TPFrameLoader.h"
#include "ThinkingParticleBirth.h"
#include "ThinkingParticleForce.h"
#include "cache/FrameDataArray.h"

namespace demo {
namespace {

const int kTicksPerFrame = 160;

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
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  if (!fn) std::printf("the operator library has no %s\n", name);
  return fn != nullptr;
}

// The simulator's base object as the plug-in sees it: the host's, but with a cache whose path
// strings come from the plug-in's heap.
class PluginHeapObject final : public ::Object {
 public:
  PluginHeapObject(host::SimulatorBaseObject& b, ISimulatorCache* c) : base(b), cache(c) {}
  SClass_ID SuperClassID() override { return base.SuperClassID(); }
  void* GetInterface(ULONG id) override { return id == kSimulatorCacheInterfaceId ? cache : base.GetInterface(id); }

 private:
  host::SimulatorBaseObject& base;
  ISimulatorCache* cache;
};

DynOP* create(tpstub::RecordingSubClassManager& manager, ClassDesc2* cd) {
  if (!cd) return nullptr;
  ClassDesc* registered = manager.find(cd->ClassID());
  if (!registered) return nullptr;
  return dynamic_cast<DynOP*>(static_cast<ReferenceTarget*>(registered->Create(FALSE)));
}

void runScene(DynOP* birth, DynOP* force, DynOP* sample, int frames) {
  tpstub::Scene scene;
  PGroup* fire = scene.addGroup(u"Fire");
  static_cast<ThinkingParticleBirth*>(birth)->group = fire;
  const int births = scene.addSet();
  const int onFire = scene.addSet({fire});
  tpstub::ParticleData data;
  tpstub::Recorder recorder({{tpstub::kVectorPort, u"Velocity"},
                             {tpstub::kFloatPort, u"Temperature"},
                             {tpstub::kFloatPort, u"Smoke"},
                             {tpstub::kFloatPort, u"Speed"},
                             {tpstub::kPointPort, u"Position"}});
  scene.addOperator(births, birth);
  scene.addOperator(onFire, &data);
  scene.addOperator(onFire, force);
  scene.addOperator(onFire, sample);
  scene.addOperator(onFire, &recorder);
  scene.connect(&data, 0, force, 2);
  scene.connect(&data, 1, sample, 2);
  scene.connect(sample, 0, &recorder, recorder.port(0));
  scene.connect(sample, 2, &recorder, recorder.port(1));
  scene.connect(sample, 1, &recorder, recorder.port(2));
  scene.connect(sample, 6, &recorder, recorder.port(3));
  scene.connect(&data, 1, &recorder, recorder.port(4));

  MasterSystem& sys = scene.system();
  for (int f = 0; f < frames; ++f) {
    const TimeValue t = f * kTicksPerFrame;
    std::vector<Point3> before(size_t(sys.count()));
    std::vector<bool> aliveBefore(size_t(sys.count()));
    int aliveAtStart = 0;
    for (int id = 0; id < sys.count(); ++id) {
      aliveBefore[size_t(id)] = sys.alive(id);
      before[size_t(id)] = sys.Velocity(id);
      aliveAtStart += sys.alive(id) ? 1 : 0;
    }
    const int totalBefore = sys.count();
    recorder.clear();
    scene.run(t, t, 1);
    const int born = sys.count() - totalBefore;
    int alive = 0;
    for (int id = 0; id < sys.count(); ++id) alive += sys.alive(id) ? 1 : 0;
    const int deleted = aliveAtStart + born - alive;
    double dvSum = 0;
    int dvCount = 0;
    for (int id = 0; id < totalBefore; ++id) {
      if (!aliveBefore[size_t(id)] || !sys.alive(id)) continue;
      const Point3 d = sys.Velocity(id) - before[size_t(id)];
      dvSum += std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
      ++dvCount;
    }
    // Sample answers zeros outside its grid; a particle with every value zero counts as outside.
    int sampled = 0, outside = 0;
    float tMin = 0, tMax = 0, sMin = 0, sMax = 0;
    double speedSum = 0;
    int inside = 0;
    for (const tpstub::Recorder::Row& row : recorder.rows()) {
      if (row.time != t) continue;
      ++sampled;
      const Point3 v = row.values[0].p;
      const float temp = row.values[1].f, smoke = row.values[2].f, speed = row.values[3].f;
      if (v.x == 0 && v.y == 0 && v.z == 0 && temp == 0 && smoke == 0 && speed == 0) {
        ++outside;
        continue;
      }
      if (inside++ == 0) {
        tMin = tMax = temp;
        sMin = sMax = smoke;
      }
      tMin = std::min(tMin, temp);
      tMax = std::max(tMax, temp);
      sMin = std::min(sMin, smoke);
      sMax = std::max(sMax, smoke);
      speedSum += speed;
    }
    std::printf("tp frame %d: born %d (total %d, alive %d), force on %d (mean |dv| %.4g, %d deleted outside), "
                "sampled %d (%d outside the grid): temperature %.4g..%.4g, smoke %.4g..%.4g, speed mean %.4g\n",
                f, born, sys.count(), alive, aliveAtStart + born, dvCount ? dvSum / dvCount : 0.0, deleted, sampled,
                outside, tMin, tMax, sMin, sMax, inside ? speedSum / inside : 0.0);
  }
}

}  // namespace

int runOperators(const std::string& dir, int frames) {
  std::printf("\n== Thinking Particles operators over fire_####.kel\n");
  const std::string path = std::string(SOL_TP_DIR) + "/libthinking_particles_sol.so";
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    std::printf("cannot load %s\n", path.c_str());
    return 1;
  }
  Exports x;
  bool ok = find(module, "setFrameLoader", x.setFrameLoader) &&
            find(module, "releaseCachedFrames", x.releaseCachedFrames) &&
            find(module, "registerTPOperators", x.registerTPOperators) &&
            find(module, "getTPOperatorsClassDesc", x.getTPOperatorsClassDesc) &&
            find(module, "isTPVersionSupported", x.isTPVersionSupported);
  if (ok && !x.isTPVersionSupported()) {
    std::printf("the operator library does not support this Thinking Particles version\n");
    ok = false;
  }
  if (ok) {
    host::SimulatorNode node;
    node.name = "Fire";
    node.cachePattern = dir + "/fire_####.kel";
    node.settings.setInt("frmblend", 0);
    node.settings.setFloat("play_speed", 1.0f);
    node.settings.setInt("inplength", frames - 1);
    node.settings.setInt("animmode", 0);
    node.settings.setInt("loadnearest", 0);
    ISimulatorCache* cache = makeDemoPluginHeapCache(&node.baseObject(), node.cachePattern.c_str());
    PluginHeapObject object(node.baseObject(), cache);
    auto* sceneNode = static_cast<maxstub::Node*>(node.sceneNode());
    sceneNode->setObjectRef(&object);
    host::TPFrameLoader loader;
    x.setFrameLoader(&loader);
    tpstub::RecordingSubClassManager manager;
    tpstub::setSubClassManager(&manager);
    x.registerTPOperators();
    tpstub::setSubClassManager(nullptr);
    ClassDesc2* cd[3] = {};
    x.getTPOperatorsClassDesc(&cd[0], &cd[1], &cd[2]);
    DynOP* birth = create(manager, cd[0]);
    DynOP* force = create(manager, cd[1]);
    DynOP* sample = create(manager, cd[2]);
    if (birth && force && sample) {
      for (DynOP* op : {birth, force, sample}) maxstub::pickNode(op->GetParamBlock(0), 0, node.sceneNode());
      IParamBlock2* b = birth->GetParamBlock(0);
      b->SetValue(ThinkingParticleBirth::kRateType, 0, 1);
      b->SetValue(ThinkingParticleBirth::kRatePerSec, 0, 300.0f);
      b->SetValue(ThinkingParticleBirth::kUseT, 0, 1);
      IParamBlock2* p = force->GetParamBlock(0);
      p->SetValue(ThinkingParticleForce::kInfluence, 0, 50.0f);
      p->SetValue(ThinkingParticleForce::kRotate, 0, 1);
      p->SetValue(ThinkingParticleForce::kDeleteOutside, 0, 1);
      runScene(birth, force, sample, frames);
    } else {
      std::printf("the operators were not registered\n");
      ok = false;
    }
    for (DynOP* op : {birth, force, sample})
      if (op) op->DeleteThis();
    x.releaseCachedFrames();
    x.setFrameLoader(nullptr);
    sceneNode->setObjectRef(&node.baseObject());
    destroyDemoPluginHeapCache(cache);
  }
  FreeLibrary(module);
  const int left = getFrameRegistry()->count;
  std::printf("operators: frames left in the registry: %d\n", left);
  return ok && left == 0 ? 0 : 1;
}

}  // namespace demo
