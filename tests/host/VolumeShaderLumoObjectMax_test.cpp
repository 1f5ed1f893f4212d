// The render object of a simulator node: the instance of the host's shader, instanced copies
// with their preparation, settings and messages, the shader list growth, and the create and
// destroy entry points with their cache slot.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoCore.h>
#include <lumo/RenderGlobalContext.h>
#include <lumo/lumalloc.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/maxheap.h>

#include "CountingProgressHelper.h"
#include "LosslessCubeFrame.h"
#include "RenderDataRig.h"
#include "SimulatorBaseObject.h"
#include "max/SimulatorLayout.h"
#include "max/SolLumoExports.h"
#include "max/VolumeShaderLumoInstanceMax.h"
#include "max/VolumeShaderLumoMax.h"
#include "max/VolumeShaderLumoObjectMax.h"
#include "volume/VolumeFlags.h"

namespace {

using rdtest::HostScope;
using rdtest::LogFile;

// A simulator with its host-made shader for the first node, a render object over it and a core.
struct Rig {
  explicit Rig(bool hostShader = true) {
    sim.base.addInterface(kSimulatorParamsInterfaceId, static_cast<ISimulatorParams*>(&sim.sim));
    // All three nodes share one name and differ by handle, so a shader has to be matched by its
    // node and not by what the node is called.
    for (int i = 0; i < 3; ++i) {
      nodes.emplace_back(new maxstub::Node(u"fire", 7 + i));
      nodes.back()->setObjectRef(&sim.base);
    }
    if (hostShader) {
      // Only the first node gets a shader. The unique pointer owns it while the simulator's list
      // merely refers to it.
      host.reset(new (std::nothrow) VolumeShaderLumoMax(nodes[0].get(), &sim.base));
      sim.sim.volumeShaders.appendItem(host.get());
    }
  }
  ~Rig() {
    // The copies the object made are the host's to delete.
    for (int i = 0; i < sim.sim.volumeShaders.count; ++i) {
      IVolumeShader3dsMax* s = sim.sim.volumeShaders.items[i];
      // The host's shader is left out because its unique pointer deletes it later, and null
      // entries that tests put in the list are passed over.
      if (s && s != host.get()) deleteVolumeShaderLumoMax1(s);
    }
  }
  void instanced() { core.setInstancing(LumoUtils::kIdInstancing2018b, LumoUtils::Transform()); }
  VolumeShaderLumoMax* shaderAt(int i) { return static_cast<VolumeShaderLumoMax*>(sim.sim.volumeShaders.items[i]); }
  int count() const { return sim.sim.volumeShaders.count; }

  // Declared first because the render object at the end is built from it. Members are destroyed in
  // reverse order, so the simulator and the nodes outlive the shader and the object that point to
  // them.
  rdtest::Simulator sim;
  std::vector<std::unique_ptr<maxstub::Node>> nodes;
  LumoUtils::LumoCore core;
  std::unique_ptr<VolumeShaderLumoMax> host;
  VolumeShaderLumoObjectMax object{sim.params()};
};

TEST(VolumeShaderLumoObjectMax, WithoutInstancingTheHostShadersInstanceInTheGeometryModes) {
  HostScope scope;
  LogFile log("renderobject_host");
  for (int mode : {0, 1, 2, 3, 4, 5, 6}) {
    // A new rig for each mode, since a successful call writes the renderer into the shader and
    // fills the fields of its render instance.
    Rig r;
    r.sim.settings.setInt("rendMode", mode);
    LumoUtils::LumoRenderInstance* in = r.object.newInstance(r.nodes[0].get(), &r.core, 3);
    if (mode >= 1 && mode <= 3) {
      ASSERT_EQ(in, static_cast<LumoUtils::LumoRenderInstance*>(r.host->renderInstance)) << mode;
      EXPECT_EQ(r.host->renderer, &r.core);
      // newInstance does not only find the instance, it fills it in: the mesh shared by the
      // simulator, the node, the object asked and the index given.
      EXPECT_EQ(in->mesh, simRenderMesh(r.sim.params()));
      EXPECT_EQ(in->node, r.nodes[0].get());
      EXPECT_EQ(in->object, &r.object);
      EXPECT_EQ(in->index, 3);
    } else {
      EXPECT_EQ(in, nullptr) << mode;
    }
    // Without instancing nothing is created on demand, so a node lacking a host shader gets null
    // in the geometry modes too.
    EXPECT_EQ(r.object.newInstance(r.nodes[1].get(), &r.core, 4), nullptr) << "no shader for the node, mode " << mode;
    EXPECT_EQ(r.count(), 1) << "nothing added without instancing";
  }
  // Modes 4 to 6 give nothing even when the renderer instances.
  for (int mode : {4, 5, 6}) {
    Rig r;
    r.instanced();
    r.sim.settings.setInt("rendMode", mode);
    EXPECT_EQ(r.object.newInstance(r.nodes[0].get(), &r.core, 0), nullptr) << mode;
    // The mode is tested before a copy is made: the list still holds the host's entry alone.
    EXPECT_EQ(r.count(), 1);
  }
}

TEST(VolumeShaderLumoObjectMax, AbortAndBadHostInputGiveNoInstance) {
  HostScope scope;
  LogFile log("renderobject_bad");
  {
    Rig r;
    r.instanced();
    r.sim.settings.setInt("rendMode", 1);
    soltest::CountingProgressHelper helper;
    soltest::HelperScope hs(&helper);
    // The abort is raised before the request, and the unchanged count shows that newInstance gives
    // up before it adds a shader.
    helper.aborted = true;
    EXPECT_EQ(r.object.newInstance(r.nodes[0].get(), &r.core, 0), nullptr);
    EXPECT_EQ(r.count(), 1);
  }
  {
    Rig r;
    r.sim.settings.setInt("rendMode", 1);
    // Bad input is answered with null and a line in the log, first for a null node and then for a
    // render object without a simulator.
    EXPECT_EQ(r.object.newInstance(nullptr, &r.core, 0), nullptr);
    VolumeShaderLumoObjectMax noSim(nullptr);
    EXPECT_EQ(noSim.newInstance(r.nodes[0].get(), &r.core, 0), nullptr);
    // Null entries ahead of the node's shader are passed over.
    IVolumeShader3dsMax* none = nullptr;
    r.sim.sim.volumeShaders.items[0] = nullptr;
    r.sim.sim.volumeShaders.appendItem(none);
    r.sim.sim.volumeShaders.appendItem(r.host.get());
    // The list now reads null, null, host shader, so the search has to go on past both empty
    // entries.
    EXPECT_EQ(r.object.newInstance(r.nodes[0].get(), &r.core, 0), r.host->renderInstance);
    // A host shader without render instance.
    VolumeShaderLumoInstanceMax* kept = r.host->renderInstance;
    // Taken away only for one call. It is put back afterwards so that the shader's destructor can
    // free it.
    r.host->renderInstance = nullptr;
    EXPECT_EQ(r.object.newInstance(r.nodes[0].get(), &r.core, 0), nullptr);
    r.host->renderInstance = kept;
  }
  EXPECT_GE(log.count("[ERROR] VolumeShaderLumoObjectMax:"), 3);
}

TEST(VolumeShaderLumoObjectMax, InstancedNodesGetPreparedCopies) {
  HostScope scope;
  LogFile log("renderobject_copies");
  for (bool active : {true, false}) {
    rdtest::ProbabilisticScope atmospheric(false);
    atmospheric.atmospheric.active = active;
    Rig r;
    r.instanced();
    r.sim.settings.setInt("rendMode", 1);
    std::vector<LumoUtils::LumoRenderInstance*> got;
    // With instancing on, the first node gets a copy as well although it already has a host
    // shader. The list ends up with the host's entry and three copies, which is why copy i is
    // found at i + 1.
    for (int i = 0; i < 3; ++i) got.push_back(r.object.newInstance(r.nodes[i].get(), &r.core, i));
    ASSERT_EQ(r.count(), 4);
    for (int i = 0; i < 3; ++i) {
      VolumeShaderLumoMax* s = r.shaderAt(i + 1);
      ASSERT_NE(got[i], nullptr) << i;
      EXPECT_EQ(got[i], static_cast<LumoUtils::LumoRenderInstance*>(s->renderInstance));
      EXPECT_NE(s, r.host.get());
      EXPECT_EQ(s->renderData.node, r.nodes[i].get());
      // A copy is tied to the same simulator object as the host's shader and differs from it in
      // the node and the kInstancedCopy flag.
      EXPECT_EQ(s->renderData.simData, static_cast<void*>(&r.sim.base));
      EXPECT_TRUE(s->flags & VolumeFlag::kInstancedCopy);
      EXPECT_EQ(s->renderer, &r.core);
      EXPECT_EQ(got[i]->mesh, simRenderMesh(r.sim.params()));
    }
    // The mark belongs to copies alone; the host's own shader has to come out of this unchanged.
    EXPECT_FALSE(r.host->flags & VolumeFlag::kInstancedCopy);
    EXPECT_GE(log.count("prepareRenderData() of fire 0\n"), 3) << active;
  }
}

// A smoke frame of n^3 cells at frame 0 in dir; its pattern.
std::string writeSmokeCube(const std::string& dir, int n) {
  // The cast to size_t comes first so that the product is computed in that type and not in int.
  std::vector<float> smoke(size_t(n) * n * n, 0.5f);
  const float transform[12] = {float(n), 0, 0, 0, float(n), 0, 0, 0, float(n), 0, 0, 0};
  // The values are written as channel 2. The number 0000 in the file name is frame 0, which the
  // returned pattern stands for with its four # signs.
  hosttest::writeLosslessCubeFrame(dir + "/cube_0000.kel", n, transform, {{2, &smoke}});
  return dir + "/cube_####.kel";
}

TEST(VolumeShaderLumoObjectMax, TheAtmospheresActivityChoosesThePreparationsChecks) {
  HostScope scope;
  LogFile log("renderobject_options");
  maxstub::setTicksPerFrame(160);
  const std::string pattern = writeSmokeCube(soltest::makeTempDir("renderobject_options"), 4);
  // With the frame held by the host, an active atmospheric prepares with the checks' messages
  // (0x105) and an inactive one quietly (0x225): the grid's diagonal needs more transparency
  // levels than the renderer allows.
  for (bool active : {true, false}) {
    rdtest::ProbabilisticScope atmospheric(false);
    atmospheric.atmospheric.active = active;
    Rig r;
    // The renderer's instancing places the node where it is.
    LumoUtils::Transform identity{};
    identity.m.f[0] = LumoUtils::Vector(1, 0, 0);
    identity.m.f[1] = LumoUtils::Vector(0, 1, 0);
    identity.m.f[2] = LumoUtils::Vector(0, 0, 1);
    r.core.setInstancing(LumoUtils::kIdInstancing2018b, identity);
    r.sim.cache.path = pattern;
    // Marks the frame as held by the host, which is the condition under which the two kinds of
    // preparation differ here.
    r.sim.sim.hostFrameByte = 1;
    r.sim.settings.setInt("rendMode", 1);
    r.sim.settings.setInt("rendstep", 25);
    // The diagonal of a 4^3 grid is 6.93 cells, so even steps of a whole cell would need more than
    // 2 levels.
    r.core.settings.maxTransparencyLevels = 2;
    // A held frame takes the renderer from the render context.
    LumoUtils::LumoRenderGlobalContext context;
    context.renderer = &r.core;
    lumostub::setRenderGlobalContext(&context);
    // Both passes write to one log, so only the growth of the count since this point tells what
    // the current pass added.
    const int before = log.count("you may need to increase the Max transparency levels");
    ASSERT_NE(r.object.newInstance(r.nodes[1].get(), &r.core, 0), nullptr) << log.text();
    EXPECT_EQ(r.shaderAt(1)->gridSize[0], 4) << "the frame was prepared";
    // The context is a local of the loop body and must not stay registered after it is gone.
    lumostub::setRenderGlobalContext(nullptr);
    EXPECT_EQ(log.count("you may need to increase the Max transparency levels") - before, active ? 1 : 0) << active;
  }
}

TEST(VolumeShaderLumoObjectMax, OutOfMemoryInThePreparationAbortsTheRenderOnce) {
  HostScope scope;
  LogFile log("renderobject_oom");
  maxstub::setTicksPerFrame(160);
  // 48^3 cells: the light cache's colours are the preparation's only block of a megabyte.
  const std::string pattern = writeSmokeCube(soltest::makeTempDir("renderobject_oom"), 48);
  rdtest::ProbabilisticScope atmospheric(false);
  soltest::CountingProgressHelper helper;
  soltest::HelperScope hs(&helper);
  Rig r;
  r.instanced();
  r.sim.cache.path = pattern;
  r.sim.settings.setInt("rendMode", 1);
  r.sim.settings.setInt("lightcache", 1);
  // 48^3 is 110592 cells. One float per cell takes 442368 bytes, below the limit of 1048576, so
  // the smoke itself can still be loaded.
  lumostub::failAllocationsFrom(1 << 20);
  EXPECT_EQ(r.object.newInstance(r.nodes[1].get(), &r.core, 0), nullptr);
  // The second request meets the same shortage. It must return null too, but without a second
  // abort call or error message.
  EXPECT_EQ(r.object.newInstance(r.nodes[2].get(), &r.core, 1), nullptr);
  lumostub::resetAllocationHooks();
  EXPECT_EQ(helper.abortCalls.load(), 1) << "aborted once";
  EXPECT_EQ(helper.errors.load(), 1);
  EXPECT_NE(helper.lastError.find("Out of memory during volumetric rendering initialization"), std::string::npos);
  EXPECT_EQ(scope.globals.abortFlag, 1);
  // The host's shader plus one copy for each request, so the second request also got as far as
  // adding its copy before it failed.
  EXPECT_EQ(r.count(), 3) << "the copies stay in the list for the host to delete";
  EXPECT_TRUE(log.has("Not enough memory for the Volume Light Cache")) << log.text();
}

TEST(VolumeShaderLumoObjectMax, WithoutTheAtmosphericTheCopyStaysButGivesNoInstance) {
  HostScope scope;
  LogFile log("renderobject_noatmos");
  Rig r;
  r.instanced();
  r.sim.settings.setInt("rendMode", 2);
  // Mode 2 gives geometry, but no atmospheric was set up for this test. The copy is added and
  // marked first and the atmospheric is missed after that, so preparation never starts.
  EXPECT_EQ(r.object.newInstance(r.nodes[1].get(), &r.core, 0), nullptr);
  ASSERT_EQ(r.count(), 2);
  EXPECT_TRUE(r.shaderAt(1)->flags & VolumeFlag::kInstancedCopy);
  EXPECT_FALSE(log.has("prepareRenderData() of"));
}

TEST(VolumeShaderLumoObjectMax, SettingsOfTheFirstCopyAndTheGammaOfLaterOnes) {
  HostScope scope;
  LogFile log("renderobject_gamma");
  rdtest::ProbabilisticScope atmospheric(false);
  // The value travels from the atmospheric's block to the simulator's gamma_mult and then to the
  // shader as its inverse: 2 becomes 0.5.
  atmospheric.atmospheric.block.SetValue(SimulatorAtmosphericLayout::kGamma, 0, 2.0f);
  // No host shader, so the first copy is also the first entry of the list and has no earlier
  // shader to take a gamma from.
  Rig r(false);
  r.instanced();
  r.sim.settings.setInt("rendMode", 1);
  ASSERT_NE(r.object.newInstance(r.nodes[0].get(), &r.core, 0), nullptr);
  EXPECT_FLOAT_EQ(r.sim.sim.getFloat("gamma_mult", 0, 0), 2.0f) << "the atmospheric's settings were copied";
  EXPECT_FLOAT_EQ(r.shaderAt(0)->renderParams.invGamma, 0.5f);
  // A value that the settings would not give, since they lead to 0.5. If the second copy shows
  // 0.25, it was read from the shader ahead of it and not worked out again.
  r.shaderAt(0)->renderParams.invGamma = 0.25f;
  ASSERT_NE(r.object.newInstance(r.nodes[1].get(), &r.core, 1), nullptr);
  EXPECT_FLOAT_EQ(r.shaderAt(1)->renderParams.invGamma, 0.25f) << "taken from the shader before it";
}

TEST(VolumeShaderLumoObjectMax, InstancingMessagesOncePerRenderObject) {
  HostScope scope;
  LogFile log("renderobject_messages");
  rdtest::ProbabilisticScope atmospheric(false);
  Rig r;
  r.instanced();
  r.sim.settings.setInt("rendMode", 1);
  r.sim.settings.setInt("earg", 1);
  r.sim.settings.setInt("al_enable", 1);
  r.sim.settings.setInt("lightcache", 1);
  r.sim.settings.setInt("optvolpass", 1);
  // Each of the three nodes gets a copy with the same settings, so each message has three chances
  // to appear.
  for (int i = 0; i < 3; ++i) ASSERT_NE(r.object.newInstance(r.nodes[i].get(), &r.core, i), nullptr);
  EXPECT_EQ(log.count("not supported for instanced"), 1);
  EXPECT_EQ(log.count("Using 'Volume Light Cache' on many instanced volumes"), 1);
  EXPECT_EQ(log.count("'Optimize Big Volumetric Grids' enabled on large number of instanced"), 1);
  // One bit is kept for each of the three messages, and a set bit silences its message for the
  // rest of the object's life.
  EXPECT_EQ(r.object.warnedFlags, 0x7);
  // A new render object warns again.
  VolumeShaderLumoObjectMax again(r.sim.params());
  ASSERT_NE(again.newInstance(r.nodes[0].get(), &r.core, 0), nullptr);
  EXPECT_EQ(log.count("not supported for instanced"), 2);
  EXPECT_EQ(again.warnedFlags, 0x7);
}

TEST(VolumeShaderLumoObjectMax, FailedAllocationsKeepTheHostsShaders) {
  HostScope scope;
  LogFile log("renderobject_alloc");
  rdtest::ProbabilisticScope atmospheric(false);
  Rig r;
  r.instanced();
  r.sim.settings.setInt("rendMode", 1);
  // Fill the list to its capacity.
  IVolumeShader3dsMax* none = nullptr;
  while (r.sim.sim.volumeShaders.count < r.sim.sim.volumeShaders.max) r.sim.sim.volumeShaders.appendItem(none);
  // The list is at its capacity now, so the next append has to allocate a larger array.
  const int full = r.count();
  IVolumeShader3dsMax** oldItems = r.sim.sim.volumeShaders.items;
  // The allocations of one shader, then the growth after them fails.
  const int64_t before = lumostub::allocationRequests();
  { std::unique_ptr<VolumeShaderLumoMax> probe(new (std::nothrow) VolumeShaderLumoMax(r.nodes[1].get(), &r.sim.base)); }
  // Building and dropping one shader tells how many requests it makes, which keeps the test
  // independent of that number. If it were 3, the fourth request would be the growth of the list.
  const int64_t perShader = lumostub::allocationRequests() - before;
  const int64_t live = lumostub::liveBlocks();
  const int64_t maxLive = maxstub::maxHeapLiveBlocks();
  lumostub::failNthAllocation(perShader + 1);
  EXPECT_EQ(r.object.newInstance(r.nodes[1].get(), &r.core, 0), nullptr);
  lumostub::resetAllocationHooks();
  EXPECT_EQ(r.count(), full);
  // The old array has to stay in place until the new one is there; a list that let go of it first
  // would lose the host's entries here.
  EXPECT_EQ(r.sim.sim.volumeShaders.items, oldItems);
  EXPECT_EQ(r.sim.sim.volumeShaders.items[0], r.host.get()) << "the host's entries are kept";
  EXPECT_EQ(lumostub::liveBlocks(), live) << "the new shader is freed";
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), maxLive);
  // The shader itself cannot be had.
  lumostub::failNthAllocation(1);
  // Refused at the very first request, before there is a shader to free or a list to grow.
  EXPECT_EQ(r.object.newInstance(r.nodes[1].get(), &r.core, 0), nullptr);
  lumostub::resetAllocationHooks();
  EXPECT_EQ(r.count(), full);
  // A new shader whose render instance the 3ds Max heap refused.
  maxstub::failNthMaxHeapAllocation(1);
  // The shader exists but cannot serve without its instance, so it has to be freed and must not
  // reach the list.
  EXPECT_EQ(r.object.newInstance(r.nodes[1].get(), &r.core, 0), nullptr);
  maxstub::failNthMaxHeapAllocation(0);
  EXPECT_EQ(r.count(), full);
  EXPECT_EQ(lumostub::liveBlocks(), live);
  // Then growth works and keeps the entries in order.
  ASSERT_NE(r.object.newInstance(r.nodes[1].get(), &r.core, 0), nullptr);
  EXPECT_EQ(r.count(), full + 1);
  EXPECT_EQ(r.sim.sim.volumeShaders.items[0], r.host.get());
  // The new entry goes in at the old count, behind the null fillers.
  EXPECT_EQ(r.shaderAt(full)->renderData.node, r.nodes[1].get());
  // One line for each of the three refused requests, and none for the one that worked.
  EXPECT_EQ(log.count("[ERROR] VolumeShaderLumoObjectMax:"), 3);
}

TEST(VolumeShaderLumoObjectMax, InitDeclaresTheSceneOffset) {
  Rig r;
  ObjectState state;
  EXPECT_EQ(r.object.init(state, r.nodes[0].get(), &r.core), 1);
  EXPECT_EQ(r.object.node, r.nodes[0].get());
}

TEST(RenderSpecificData, OneObjectPerSimulatorUntilDestroyed) {
  HostScope scope;
  LogFile log("renderobject_exports");
  host::SimulatorNode node("Render01");
  ISimulatorParams* sim = node.params();
  const int64_t live = lumostub::liveBlocks();
  LumoUtils::LumoRenderObject* a = createRenderSpecificData(sim);
  ASSERT_NE(a, nullptr);
  // The first call leaves its object in the simulator's slot and later calls return that same
  // object, so callers share it and one destroy ends it for all of them.
  EXPECT_EQ(createRenderSpecificData(sim), a);
  // The slot is a void pointer, so the type it was stored as matters: it holds the address of the
  // whole object, which may differ from that of its LumoRenderObject base.
  EXPECT_EQ(node.baseObject().renderObjectSlot, static_cast<void*>(static_cast<VolumeShaderLumoObjectMax*>(a)));
  EXPECT_EQ(static_cast<VolumeShaderLumoObjectMax*>(a)->sim, sim);
  EXPECT_GT(lumostub::liveBlocks(), live) << "on the renderer allocator";
  destroyRenderSpecificData(sim);
  EXPECT_EQ(node.baseObject().renderObjectSlot, nullptr);
  EXPECT_EQ(lumostub::liveBlocks(), live);
  // The slot is null by now, so a second destroy finds nothing to do.
  destroyRenderSpecificData(sim);
  // Not compared with a, because the allocator may hand out the same address again.
  LumoUtils::LumoRenderObject* b = createRenderSpecificData(sim);
  ASSERT_NE(b, nullptr);
  destroyRenderSpecificData(sim);
  EXPECT_EQ(lumostub::liveBlocks(), live);

  lumostub::failNthAllocation(1);
  EXPECT_EQ(createRenderSpecificData(sim), nullptr);
  lumostub::resetAllocationHooks();
  // A refused create leaves the slot empty, so a later call can try again.
  EXPECT_EQ(node.baseObject().renderObjectSlot, nullptr);
  EXPECT_EQ(createRenderSpecificData(nullptr), nullptr);
  destroyRenderSpecificData(nullptr);
  // The refused create and the create with a null simulator log one line each.
  EXPECT_EQ(log.count("[ERROR] createRenderSpecificData:"), 2);
}

}  // namespace
