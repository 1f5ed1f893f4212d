// The render object asked for instances by several renderer threads at once: every node gets its
// own new shader in the simulator's list, none lost or doubled.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoCore.h>

#include "RenderDataRig.h"
#include "Watchdog.h"
#include "max/SolLumoExports.h"
#include "max/VolumeShaderLumoInstanceMax.h"
#include "max/VolumeShaderLumoMax.h"
#include "max/VolumeShaderLumoObjectMax.h"

namespace {

TEST(VolumeShaderLumoObjectMaxMT, ThreadsAskingAtOnceEachGetTheirOwnShader) {
  rdtest::LogFile log("renderobject_mt");
  rdtest::ProbabilisticScope atmospheric(false);
  rdtest::Simulator sim;
  // The nodes refer to this base object, and through the interface it offers they lead to the
  // simulator whose list the threads fill.
  sim.base.addInterface(kSimulatorParamsInterfaceId, static_cast<ISimulatorParams*>(&sim.sim));
  sim.settings.setInt("rendMode", 1);
  LumoUtils::LumoCore core;
  core.setInstancing(LumoUtils::kIdInstancing2018b, LumoUtils::Transform());
  // One object is shared by all the threads, so newInstance has to guard the list while it looks
  // up, creates and appends.
  VolumeShaderLumoObjectMax object(sim.params());
  constexpr int kThreads = 8, kPerThread = 4;
  std::vector<std::unique_ptr<maxstub::Node>> nodes;
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    nodes.emplace_back(new maxstub::Node(u"fire", 100 + i));
    nodes.back()->setObjectRef(&sim.base);
  }
  // Sized before the threads start. Each thread then writes only its own elements, and the vector
  // never moves, so the results need no lock.
  std::vector<LumoUtils::LumoRenderInstance*> got(nodes.size(), nullptr);
  soltest::withWatchdog([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int k = 0; k < kPerThread; ++k) {
          // Every thread owns a run of four indices: thread 2 at step 3 handles node 11.
          const int i = t * kPerThread + k;
          got[i] = object.newInstance(nodes[i].get(), &core, i);
        }
      });
    for (std::thread& th : threads) th.join();
  });
  ASSERT_EQ(sim.sim.volumeShaders.count, kThreads * kPerThread);
  // The threads append in no fixed order, so nodes and instances are compared as sets. A doubled
  // node would make the set smaller than the 32 entries.
  std::set<INode*> seen;
  std::set<LumoUtils::LumoRenderInstance*> instances;
  for (int i = 0; i < sim.sim.volumeShaders.count; ++i) {
    auto* s = static_cast<VolumeShaderLumoMax*>(sim.sim.volumeShaders.items[i]);
    seen.insert(s->renderData.node);
    instances.insert(s->renderInstance);
  }
  EXPECT_EQ(seen.size(), nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_NE(got[i], nullptr) << i;
    EXPECT_EQ(got[i]->node, nodes[i].get());
    EXPECT_EQ(instances.count(got[i]), 1u);
  }
  // No host shader was put in the list, so all its entries belong to the test. The count is then
  // zeroed so that no deleted shader can be reached through the list.
  for (int i = 0; i < sim.sim.volumeShaders.count; ++i) deleteVolumeShaderLumoMax1(sim.sim.volumeShaders.items[i]);
  sim.sim.volumeShaders.count = 0;
}

}  // namespace
