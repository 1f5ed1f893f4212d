// Two simulators' render objects asked for mode-0 instances by several renderer threads at once:
// the host atmospheric's volume list and instance tree hold every new shader exactly once.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoCore.h>
#include <lumo/LumoRenderObject.h>

#include "HostFrames.h"
#include "LumoLibrary.h"
#include "RenderDataRig.h"
#include "SimulatorBaseObject.h"
#include "SimulatorNode.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "max/SimulatorLayout.h"
#include "max/SolLumoExports.h"
#include "volume/VolumeShader.h"

namespace {

// Eight threads, four per simulator, call newInstance three times each on the two render objects
// while sharing one LumoCore. The main thread builds the simulators and the 24 nodes beforehand,
// and joins the workers before it compares the atmospheric's list and tree with the shaders the
// simulators hold. Shaders made by the calls stay in their simulator's array, so the test deletes
// them itself, in an order that matters.
TEST(AtmosphericVolumesMT, TwoRenderObjectsAddEveryShaderOnce) {
  rdtest::HostScope scope;
  rdtest::LogFile log("atmos_volumes_mt");
  maxstub::setTicksPerFrame(160);
  rdtest::ProbabilisticScope atmospheric(false);
  const std::string pattern = hosttest::writeSmokeFrame(soltest::makeTempDir("atmos_volumes_mt"), 0);
  host::LumoExports table;
  table.createRenderSpecificData = &createRenderSpecificData;
  table.destroyRenderSpecificData = &destroyRenderSpecificData;

  constexpr int kSimulators = 2, kThreadsPerSimulator = 4, kPerThread = 3;
  std::vector<std::unique_ptr<host::SimulatorNode>> sims;
  std::vector<LumoUtils::LumoRenderObject*> objects;
  for (int s = 0; s < kSimulators; ++s) {
    sims.emplace_back(new host::SimulatorNode(s == 0 ? "FireA" : "FireB"));
    host::SimulatorNode& sim = *sims.back();
    sim.cachePattern = pattern;
    sim.settings.setInt("rendMode", 0);
    sim.settings.setInt("rendstep", 25);
    sim.settings.setInt("darg", 2);
    // The node goes on using the table through this pointer, so the table is declared before sims
    // and is destroyed after them.
    sim.setRenderLibrary(&table);
    objects.push_back(sim.renderObject());
    ASSERT_NE(objects.back(), nullptr);
  }
  LumoUtils::LumoCore core;
  core.setInstancing(LumoUtils::kIdInstancing2018b, LumoUtils::Transform());
  std::vector<std::unique_ptr<maxstub::Node>> nodes;
  for (int i = 0; i < kSimulators * kThreadsPerSimulator * kPerThread; ++i) {
    nodes.emplace_back(new maxstub::Node(u"instance", 200 + i));
    nodes.back()->setObjectRef(&sims[size_t(i) % kSimulators]->baseObject());
  }
  soltest::withWatchdog([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kSimulators * kThreadsPerSimulator; ++t)
      threads.emplace_back([&, t] {
        for (int k = 0; k < kPerThread; ++k) {
          // Thread t takes nodes t, t + 8 and t + 16, so 0 to 23 are handed out once each. As 8 is
          // a multiple of kSimulators, a thread stays with one simulator: thread 3 gets 3, 11 and
          // 19, which all belong to simulator 1, as in the setObjectRef loop above.
          const int i = t + k * kSimulators * kThreadsPerSimulator;
          objects[size_t(i) % kSimulators]->newInstance(nodes[size_t(i)].get(), &core, i);
        }
      });
    for (std::thread& th : threads) th.join();
  });

  std::map<VolumeShader*, int> listed;
  const SOLUtils::SolArray<VolumeShader*>& volumes = atmospheric.atmospheric.volumes;
  for (int i = 0; i < volumes.count; ++i) ++listed[volumes.items[i]];
  int made = 0;
  for (auto& sim : sims) {
    SOLUtils::SolArray<IVolumeShader3dsMax*>& shaders = sim->simulator().volumeShaders;
    made += shaders.count;
    for (int i = 0; i < shaders.count; ++i) {
      auto* v = static_cast<VolumeShader*>(shaders.items[i]->getVolRendSampler());
      // operator[] gives 0 for a shader missing from the list, and a shader added twice counts 2,
      // so both a lost and a repeated entry fail here.
      EXPECT_EQ(listed[v], 1) << i;
    }
  }
  EXPECT_EQ(made, int(nodes.size()));
  EXPECT_EQ(volumes.count, made);
  EXPECT_EQ(atmospheric.atmospheric.tree.primitiveCount, made);

  // The atmospheric's list holds raw pointers to the shaders' samplers, so it is emptied before
  // the shaders are deleted below.
  atmospheric.atmospheric.reset();
  for (auto& sim : sims) {
    sim->setRenderLibrary(nullptr);
    destroyRenderSpecificData(sim->params());
    SOLUtils::SolArray<IVolumeShader3dsMax*>& shaders = sim->simulator().volumeShaders;
    for (int i = 0; i < shaders.count; ++i) deleteVolumeShaderLumoMax1(shaders.items[i]);
    // The array still holds the pointers just deleted; a count of 0 keeps later code from walking
    // them.
    shaders.count = 0;
  }
}

}  // namespace
