// The host's steps around a render of its simulator nodes: the shader per node through the
// library in the simulator's list (kept whole when the list cannot grow), the renderer's
// settings and the scene's atmospheric, and per frame after the instances' frame begin the
// transparency map and the self-illumination pass over the prepared frame.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <lumo/lumalloc.h>
#include <lumostub/Renderer.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/maxheap.h>
#include <max/object.h>

#include "HotCube.h"
#include "LinkedExports.h"
#include "LumoLibrary.h"
#include "RenderDataRig.h"
#include "SimulatorBaseObject.h"
#include "SimulatorNode.h"
#include "SimulatorParams.h"
#include "TempDir.h"
#include "VolumeRenderHost.h"
#include "max/SimulatorAtmospheric.h"
#include "max/SolLumoExports.h"
#include "volume/VolumeShader.h"
#include "FrontCamera.h"

namespace {

using hosttest::linkedFireExports;

using hosttest::writeHotCube;

// Drives host::VolumeRenderHost over simulator nodes, from adding them to releasing everything.
// addNode creates a shader through the export table and records it both in the host and in the
// node's simulator list; applySettings then prepares the renderer, and frameSteps runs from a
// callback inside each rendered frame. release undoes this, so it comes before the checks for
// leftovers. Those checks read state shared by the whole process: live blocks on two heaps, the
// created scene nodes and the current atmospheric.
TEST(VolumeRenderHost, EachNodeGetsTheLibrarysShaderInItsList) {
  rdtest::HostScope scope;
  rdtest::LogFile log("renderhost_nodes");
  const host::LumoExports table = linkedFireExports();
  // Both counts are taken before the nodes and the host exist, so the comparison after the inner
  // scope covers everything they allocate.
  const int64_t live = lumostub::liveBlocks(), maxLive = maxstub::maxHeapLiveBlocks();
  {
    // Declared ahead of the host, the nodes are destroyed after it, so the shaders' pointers to
    // them hold for the host's whole life.
    host::SimulatorNode a("FireA"), b("FireB");
    host::VolumeRenderHost host(table);
    ASSERT_TRUE(host.addNode(a));
    ASSERT_TRUE(host.addNode(b));
    ASSERT_EQ(host.shaders().size(), 2u);
    ASSERT_EQ(a.simulator().volumeShaders.count, 1);
    EXPECT_EQ(a.simulator().volumeShaders.items[0], host.shaders()[0]);
    EXPECT_EQ(b.simulator().volumeShaders.items[0], host.shaders()[1]);
    EXPECT_EQ(host.shaders()[0]->getRenderData()->node, a.sceneNode());
    EXPECT_EQ(host.shaders()[1]->getRenderData()->simData, simBaseObject(b.params()));
    EXPECT_NE(a.renderObject(), nullptr) << "the node reaches its render object through the library";
    // Asking twice must give the same object, not a fresh one per call.
    EXPECT_EQ(a.renderObject(), a.renderObject());
    host.release();
    EXPECT_EQ(a.simulator().volumeShaders.count, 0);
    EXPECT_EQ(a.baseObject().renderObjectSlot, nullptr);
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), maxLive);

  // A library without the exports.
  host::SimulatorNode c("FireC");
  // A default table has no exports, so addNode must fail before it touches the node's list.
  host::LumoExports none;
  host::VolumeRenderHost empty(none);
  EXPECT_FALSE(empty.addNode(c));
  EXPECT_EQ(c.simulator().volumeShaders.count, 0);
  EXPECT_EQ(log.count("[ERROR] VolumeRenderHost: the render-side library has no volume shader exports"), 1);
}

// Exercises two failures of addNode, one while growing the list and one while creating the shader,
// and then a success on the same node to show that neither left anything behind.
TEST(VolumeRenderHost, AFullListThatCannotGrowKeepsItsEntries) {
  rdtest::HostScope scope;
  rdtest::LogFile log("renderhost_growth");
  const host::LumoExports table = linkedFireExports();
  host::SimulatorNode node("Fire01");
  host::VolumeRenderHost host(table);
  ASSERT_TRUE(host.addNode(node));
  auto& list = node.simulator().volumeShaders;
  // Null entries use up the spare capacity until count equals max, which forces the next append to
  // ask for new storage.
  IVolumeShader3dsMax* none = nullptr;
  while (list.count < list.max) list.appendItem(none);
  const int full = list.count;
  IVolumeShader3dsMax** oldItems = list.items;
  // The allocations of one shader, then the list's growth fails.
  const int64_t before = lumostub::allocationRequests();
  // This shader is made and deleted only to count its allocation requests. If the pair takes 5
  // requests, failing the 6th lets addNode build its shader and then hits the list's growth. That
  // relies on each creation making the same number of requests.
  deleteVolumeShaderLumoMax1(createVolumeShaderLumoMax(node.sceneNode(), simBaseObject(node.params())));
  const int64_t perShader = lumostub::allocationRequests() - before;
  // Taken after the trial shader is gone, so an unchanged count means the failed addNode freed
  // what it had made.
  const int64_t live = lumostub::liveBlocks(), maxLive = maxstub::maxHeapLiveBlocks();
  lumostub::failNthAllocation(perShader + 1);
  EXPECT_FALSE(host.addNode(node));
  lumostub::resetAllocationHooks();
  EXPECT_EQ(list.count, full);
  // The same pointer shows that the old storage was neither replaced nor freed by the failed
  // growth.
  EXPECT_EQ(list.items, oldItems);
  EXPECT_EQ(list.items[0], host.shaders()[0]) << "the host's shader is kept";
  EXPECT_EQ(lumostub::liveBlocks(), live) << "the new shader was deleted";
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), maxLive);
  EXPECT_EQ(log.count("[ERROR] VolumeRenderHost: no memory to add the volume shader of Fire01"), 1);
  // No shader at all.
  lumostub::failNthAllocation(1);
  EXPECT_FALSE(host.addNode(node));
  lumostub::resetAllocationHooks();
  EXPECT_EQ(log.count("[ERROR] VolumeRenderHost: the render-side library made no volume shader for Fire01"), 1);
  // Then the list grows into new storage, in order.
  ASSERT_TRUE(host.addNode(node));
  EXPECT_EQ(list.count, full + 1);
  EXPECT_EQ(list.items[0], host.shaders()[0]);
  // The host's index is 1 while the list's is full: the failed calls added no shader to the host,
  // and the null entries exist only in the list.
  EXPECT_EQ(list.items[full], host.shaders()[1]);
}

// Renders two frames with the self-illumination pass on, then renders them again with it switched
// off, using one host and renderer throughout.
TEST(VolumeRenderHost, FrameStepsFollowTheFrameBeginOfTheRender) {
  rdtest::HostScope scope;
  rdtest::LogFile log("renderhost_frames");
  maxstub::setTicksPerFrame(160);
  const host::LumoExports table = linkedFireExports();
  host::SimulatorNode node("Hot01");
  node.cachePattern = writeHotCube(soltest::makeTempDir("renderhost_frames"));
  hosttest::hotCubeFireSettings(node.settings);
  node.settings.setInt("al_enable", 1);
  node.settings.setInt("selfshadow", 2);
  node.settings.setFloat("lightsmultself", 1.0f);
  node.settings.setFloat("radmult", 1.0f);
  soltest::FrontCamera camera(0.6f, LumoUtils::Vector(1, -6, 1));

  host::VolumeRenderHost host(table);
  EXPECT_EQ(findSimulatorAtmospheric(), nullptr);
  ASSERT_TRUE(host.addNode(node));
  lumostub::Renderer renderer;
  renderer.settings().imageWidth = renderer.settings().imageHeight = 16;
  // Motion blur starts on so that the 0 read back below must come from applySettings.
  renderer.settings().motionBlurOn = 1;
  host.applySettings(renderer, {3, false});
  EXPECT_EQ(renderer.settings().numThreads, 3);
  EXPECT_EQ(renderer.settings().motionBlurOn, 0);
  EXPECT_NE(findSimulatorAtmospheric(), nullptr);

  lumostub::SceneRender run(renderer);
  lumostub::SceneRenderSetup setup;
  setup.camera = &camera.node;
  // Times are in ticks: at 160 ticks per frame, 0 and 160 are two consecutive frames.
  setup.frames = {0, 160};
  std::vector<std::vector<host::VolumeFrameStep>> steps;
  std::vector<bool> bound;
  setup.hostFrameSteps = [&](TimeValue t) {
    auto* core = static_cast<VolumeShader*>(host.shaders()[0]->getVolRendSampler());
    // Recorded before frameSteps is called, since a check afterwards could not tell whether the
    // render or the steps had bound the emission channel.
    bound.push_back(core->renderChannels[VolumeShader::kSlotEmission].isPresent());
    steps.push_back(host.frameSteps(t));
  };
  ASSERT_TRUE(run.run(setup)) << run.lastError();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(bound, (std::vector<bool>{true, true})) << "the frame was prepared before the steps";
  for (const auto& frame : steps) {
    ASSERT_EQ(frame.size(), 1u);
    const host::VolumeFrameStep& s = frame[0];
    EXPECT_EQ(s.node, "Hot01");
    EXPECT_EQ(s.transparencyMap, 0) << "a small grid needs no skip map";
    EXPECT_TRUE(s.selfIllumination);
    EXPECT_FALSE(s.selfIllumCancelled);
    // One grid cell per map cell; the hot cells light their neighbours, and smoke spreads it
    // over the grid.
    EXPECT_EQ(s.mapSize[0], 8);
    EXPECT_EQ(s.mapSize[1], 8);
    EXPECT_EQ(s.mapSize[2], 8);
    // The map has 8 x 8 x 8 = 512 cells, so more than an eighth of them must receive light.
    EXPECT_GT(s.litCells, 64);
    // The lighting preparation filled the fire light of the node's fire-light node.
    EXPECT_GE(s.fireLights, 1);
    EXPECT_GE(s.fireLightPacks, 1);
  }
  // Two frames have been rendered but only one node created, so the fire-light node is reused from
  // frame to frame.
  EXPECT_EQ(maxstub::createdNodes().size(), 1u);

  // Without the switches there is no self-illumination pass.
  node.settings.setInt("selfshadow", 0);
  // The callback appends to steps, so without the clear the second run would bring the size to 4.
  // The changed setting takes effect without adding the node again.
  steps.clear();
  ASSERT_TRUE(run.run(setup)) << run.lastError();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_FALSE(steps[0][0].selfIllumination);
  host.release();
  EXPECT_EQ(findSimulatorAtmospheric(), nullptr);
  EXPECT_TRUE(maxstub::createdNodes().empty()) << "the fire-light node goes with its shader";
  EXPECT_FALSE(log.has("[ERROR]")) << log.text();
}

}  // namespace
