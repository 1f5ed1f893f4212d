// The render instance of a volume shader: its shade-data answers, the ray-record slots over a
// render and its frames, the generator's registration, the per-frame preparation with the
// material link, and the texture coordinates of a hit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <lumo/GeometryManager.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/lumalloc.h>
#include <max/imtl.h>

#include "HostFrames.h"
#include "RenderDataRig.h"
#include "TempDir.h"
#include "lumo/RayData.h"
#include "max/VolumeShaderLumoInstanceMax.h"
#include "max/VolumeShaderLumoMax.h"
#include "RaylessContext.h"

namespace {

using rdtest::HostScope;
using rdtest::LogFile;

using Context = soltest::RaylessContext;

class Manager final : public LumoUtils::GeometryManager {
 public:
  struct Add {
    LumoUtils::GeometryGenerator* generator;
    LumoUtils::GeometryGenerator* owner;
    int id;
  };
  int addGenerator(LumoUtils::GeometryGenerator* g, LumoUtils::GeometryGenerator* owner, int id) override {
    adds.push_back({g, owner, id});
    return 1;
  }
  // Counts up from 40, so the first id taken in a test is 40 and the next 41.
  int newPrimitiveId() override { return nextId++; }
  int removeGenerator(LumoUtils::GeometryGenerator* g) override {
    removed.push_back(g);
    return 1;
  }
  int nextId = 40;
  std::vector<Add> adds;
  std::vector<LumoUtils::GeometryGenerator*> removed;
};

TEST(SolvaneLumoInstanceMax, ShadeDataAnswers) {
  maxstub::Node node(u"fire", 7);
  VolumeShaderLumoMax shader(&node, nullptr);
  SolvaneLumoInstanceMax& in = *shader.renderInstance;
  in.nodeID = 31;
  // The instance is called through its bases, as a renderer would. The expected pointers are cast
  // the same way, because each base of an object may sit at its own address.
  LumoUtils::LumoShadeData& data = in;
  EXPECT_EQ(data.newInterface(LumoUtils::kIdDefaultShadeData), static_cast<LumoUtils::DefaultLumoShadeData*>(&in));
  EXPECT_EQ(data.newInterface(LumoUtils::kIdLightList), nullptr);
  LumoUtils::DefaultLumoShadeData& def = in;
  EXPECT_EQ(def.getObjectIndex(), 31);
  EXPECT_EQ(def.isDefaultData(), 1);
  EXPECT_EQ(def.getOwner(), static_cast<PluginBase*>(&data));

  float block[12];
  // The 7s mark untouched floats: eight floats are 32 bytes, so block[8] has to keep its 7.
  std::fill(block, block + 12, 7.0f);
  EXPECT_EQ(data.getShadeDataBlock32(block), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(block[8], 7.0f) << "32 bytes only";
  // Three groups of four floats. The last group, 0 0 1 1, is also what getShadeDataTag gives on
  // its own below.
  const float frame[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1};
  data.getShadeDataBlock48(block);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(block[i], frame[i]) << i;
  float tag[4];
  data.getShadeDataTag(tag);
  EXPECT_EQ(tag[0], 0);
  EXPECT_EQ(tag[1], 0);
  EXPECT_EQ(tag[2], 1);
  EXPECT_EQ(tag[3], 1);
  EXPECT_EQ(data.reservedShadeData9(), 0);
  EXPECT_EQ(data.reservedShadeData11(), 0);
  EXPECT_EQ(data.reservedShadeData14(), 0);
  Context c;
  c.normal = LumoUtils::Vector(0.6f, 0, 0.8f);
  // With a context the third group follows the hit's normal, negated on a back face: (0.6, 0, 0.8)
  // becomes (-0.6, 0, -0.8). The first eight floats stay as they were.
  for (bool back : {false, true}) {
    c.backFace = back;
    data.getShadeDataFrameAt(block, c);
    const float s = back ? -1.0f : 1.0f;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], frame[i]) << i;
    EXPECT_EQ(block[8], s * 0.6f);
    EXPECT_EQ(block[9], 0.0f);
    EXPECT_EQ(block[10], s * 0.8f);
  }

  // The 3ds Max instance's answers.
  EXPECT_EQ(in.MeshValidity().Start(), TIME_NegInfinity);
  EXPECT_EQ(in.MeshValidity().End(), TIME_PosInfinity);
  EXPECT_EQ(in.GetFaceNormal(3), Point3(0, 0, 1));
  EXPECT_EQ(in.GetFaceVertNormal(3, 1), Point3(0, 0, 1));
  EXPECT_EQ(in.GetCamVert(2), Point3(0, 0, 0));
  // Preset to 9 so that a write of any other value shows, a zero vector included.
  Point3 p[3] = {Point3(9, 9, 9), Point3(9, 9, 9), Point3(9, 9, 9)};
  in.GetFaceVertNormals(0, p);
  in.GetObjVerts(0, p);
  in.GetCamVerts(0, p);
  EXPECT_EQ(p[0], Point3(9, 9, 9)) << "nothing written";
  EXPECT_EQ(in.ReservedQuery(), 0);
}

TEST(SolvaneLumoInstanceMax, RayDataSlotsOverARender) {
  LogFile log("instance");
  maxstub::Node node(u"fire", 7);
  // Taken before the shader exists and compared after the inner scope has destroyed it, so blocks
  // freed only by the shader's destructor are counted as freed too.
  const int64_t live = lumostub::liveBlocks();
  {
    VolumeShaderLumoMax shader(&node, nullptr);
    SolvaneLumoInstanceMax& in = *shader.renderInstance;
    LumoUtils::LumoCore core;
    core.settings.numThreads = 3;
    // renderBegin sizes each slot by the thread count: one list per render thread, here 3, empty
    // and with step -1.
    in.renderBegin(0, &core);
    for (const auto& slot : shader.rayData) {
      ASSERT_EQ(slot.count, 3);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slot.lists[i]->count, 0);
        EXPECT_EQ(slot.lists[i]->step, -1);
      }
    }
    // Stored records in every slot and thread.
    for (auto& slot : shader.rayData)
      for (int i = 0; i < 3; ++i) {
        // The lists start empty, so they need room for two entries before the keys are written.
        ASSERT_TRUE(slot.lists[i]->resize(2, true));
        slot.lists[i]->entries[0].key = 11;
        slot.lists[i]->entries[1].key = 12;
      }
    // Cleared first, so the 0x4 seen afterwards can only come from frameBegin.
    in.flags = 0;
    in.frameBegin(0, &core);
    EXPECT_EQ(in.flags & 0x4, 0x4u);
    // A new frame keeps the lists and their entries but zeroes the keys, so no record of the
    // previous frame can match.
    for (const auto& slot : shader.rayData) {
      ASSERT_EQ(slot.count, 3);
      for (int i = 0; i < 3; ++i)
        for (int e = 0; e < 2; ++e) EXPECT_EQ(slot.lists[i]->entries[e].key, 0);
    }
    in.renderEnd(&core);
    for (const auto& slot : shader.rayData) {
      EXPECT_EQ(slot.count, 0);
      EXPECT_EQ(slot.lists, nullptr);
    }
    // A frame without a render begin makes the lists; a thread count out of bounds makes none.
    in.frameBegin(0, &core);
    // Slot 63 is the last of the 64, so the lists were made over the whole array.
    EXPECT_EQ(shader.rayData[63].count, 3);
    // The lists of the frame before still exist on the first pass. A count of 0 therefore also
    // shows that a refused thread count drops old lists instead of leaving them at the wrong size.
    for (int bad : {0, -2, 4097}) {
      core.settings.numThreads = bad;
      in.renderBegin(0, &core);
      for (const auto& slot : shader.rayData) EXPECT_EQ(slot.count, 0) << bad;
    }
    EXPECT_TRUE(log.has("[ERROR] Render thread count 4097 is outside 1..4096: no per-thread data\n"));

    // Refused allocations: slot 1's pointer array, slot 5's second list.
    core.settings.numThreads = 2;
    // Empties the slots, so that the allocations counted next all belong to the new lists.
    in.renderEnd(&core);
    // With two threads a slot takes three allocations: the pointer array, then one list per
    // thread. Slot 0 uses numbers 1 to 3, so number 4 is the pointer array of slot 1.
    lumostub::failNthAllocation(4);
    in.renderBegin(0, &core);
    lumostub::resetAllocationHooks();
    // One refused slot stays empty without stopping the slots after it.
    for (int s = 0; s < 64; ++s) EXPECT_EQ(shader.rayData[s].count, s == 1 ? 0 : 2) << s;
    in.renderEnd(&core);
    // This is number 18. Slots 0 to 4 use 15, then slot 5 takes its array (16), its first list
    // (17) and its second (18).
    lumostub::failNthAllocation(3 * 5 + 3);
    in.renderBegin(0, &core);
    lumostub::resetAllocationHooks();
    for (int s = 0; s < 64; ++s) EXPECT_EQ(shader.rayData[s].count, s == 5 ? 0 : 2) << s;
    // A slot is filled completely or not at all: the array and the first list already made are
    // given back, which the block count at the end confirms.
    EXPECT_EQ(shader.rayData[5].lists, nullptr);
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TEST(SolvaneLumoInstanceMax, RegistersTheGeneratorAndRemovesItWhenAsked) {
  maxstub::Node node(u"fire", 7);
  VolumeShaderLumoMax shader(&node, nullptr);
  SolvaneLumoInstanceMax& in = *shader.renderInstance;
  LumoUtils::LumoCore core;
  Manager manager;
  core.settings.geometryManager = &manager;
  // Two different ids come out of one registration: 40 goes to the manager, while the generator's
  // own primitiveId is 41.
  in.registerPrimitive(&core);
  ASSERT_EQ(manager.adds.size(), 1u);
  EXPECT_EQ(manager.adds[0].generator, &shader.geomGenerator);
  EXPECT_EQ(manager.adds[0].owner, &shader.geomGenerator);
  EXPECT_EQ(manager.adds[0].id, 40);
  EXPECT_EQ(shader.geomGenerator.primitiveId, 41);
  // The generator also gets the instance's shade data, the same pointer that shadeDataTarget()
  // gives.
  EXPECT_EQ(shader.geomGenerator.instanceData, in.shadeDataTarget());

  // The end of a frame takes the generator out only when the settings ask for the geometry to be
  // cleared; otherwise it stays registered for the next frame.
  core.settings.clearGeometry = false;
  in.frameEnd(&core);
  EXPECT_TRUE(manager.removed.empty());
  core.settings.clearGeometry = true;
  in.frameEnd(&core);
  ASSERT_EQ(manager.removed.size(), 1u);
  EXPECT_EQ(manager.removed[0], &shader.geomGenerator);

  // Without a manager, or without a core at all, the calls have to return quietly. The count of 1
  // shows that nothing more was added.
  core.settings.geometryManager = nullptr;
  in.registerPrimitive(&core);
  in.frameEnd(&core);
  in.registerPrimitive(nullptr);
  EXPECT_EQ(manager.adds.size(), 1u);
}

class Link final : public IMtlRendererLink {
 public:
  // Turns the handle into a made-up address, 5 into 80, so the result can be traced back to its
  // handle. The address is only compared, never read.
  void* mapHandle(uint64_t h) override {
    mapped.push_back(h);
    return reinterpret_cast<void*>(uintptr_t(h * 16));
  }
  std::vector<uint64_t> mapped;
};

class Provider final : public LumoUtils::HandleProvider {
 public:
  // Counts before it returns, so the first handle is 5 and `taken` is always the last one handed
  // out.
  uint64_t acquireHandle() override { return ++taken; }
  void releaseHandle(uint64_t h) override { given.push_back(h); }
  uint64_t taken = 4;
  std::vector<uint64_t> given;
};

// The scene of the frame-begin tests: a simulator node with a shader and its instance.
struct Scene {
  // The shader's constructor gets pointers to the node and the simulator's base, so both are
  // declared before it and outlive it. The params interface and the node's object are in place
  // before init runs.
  Scene() : shader(&node, &sim.base) {
    sim.base.addInterface(kSimulatorParamsInterfaceId, static_cast<ISimulatorParams*>(&sim.sim));
    node.setObjectRef(&sim.base);
    shader.renderInstance->init(nullptr, &node, &core, 0);
  }
  rdtest::Simulator sim;
  maxstub::Node node{u"fire", 7};
  LumoUtils::LumoCore core;
  VolumeShaderLumoMax shader;
};

TEST(VolumeShaderLumoInstanceMax, FrameBeginPreparesTheGeometryModes) {
  struct Case {
    int mode;
    bool atmospheric, renderable, hidden;
    int alEnable, persist;
    bool prepared;
  };
  // Modes 1 to 3 prepare the geometry, if the atmospheric scope exists and the node is renderable
  // and not hidden. A node that does not render is still prepared when al_enable and persistlights
  // are both on; either one missing is not enough, as the last two rows show.
  const Case cases[] = {
      {1, true, true, false, 0, 0, true},   {2, true, true, false, 0, 0, true},
      {3, true, true, false, 0, 0, true},   {0, true, true, false, 0, 0, false},
      {4, true, true, false, 0, 0, false},  {1, false, true, false, 0, 0, false},
      {1, true, false, false, 0, 0, false}, {1, true, true, true, 0, 0, false},
      {1, true, false, false, 1, 1, true},  {1, true, false, false, 1, 0, false},
      {2, true, true, true, 0, 1, false},
  };
  for (const Case& c : cases) {
    HostScope host;
    LogFile log("instance_frame");
    // Held by a pointer because only some cases want the scope. Declared before the scene, it is
    // still there when the scene is destroyed.
    std::unique_ptr<rdtest::ProbabilisticScope> atmospheric;
    if (c.atmospheric) atmospheric.reset(new rdtest::ProbabilisticScope(false));
    Scene s;
    s.sim.settings.setInt("rendMode", c.mode);
    s.sim.settings.setInt("al_enable", c.alEnable);
    s.sim.settings.setInt("persistlights", c.persist);
    s.node.renderable = c.renderable;
    s.node.hiddenForRender = c.hidden;
    // Cleared so that the last check proves frameBegin set it, also in the cases that prepare
    // nothing.
    s.shader.rendererContext = nullptr;
    s.shader.renderInstance->frameBegin(160, &s.core);
    EXPECT_EQ(log.has("prepareRenderData() of fire 160\n"), c.prepared) << "mode " << c.mode;
    EXPECT_EQ(s.shader.rendererContext, static_cast<void*>(&s.core)) << "mode " << c.mode;
  }
}

// A light cache that cannot have its cells aborts the render once; that frame links no material.
TEST(VolumeShaderLumoInstanceMax, OutOfMemoryWhilePreparingAbortsOnce) {
  HostScope host;
  LogFile log("instance_oom");
  // One frame is 160 ticks, so the times 0, 160 and 320 used below are frames 0, 1 and 2.
  maxstub::setTicksPerFrame(160);
  rdtest::ProbabilisticScope atmospheric(false);
  Scene s;
  s.sim.cache.path = hosttest::writeSmokeFrame(soltest::makeTempDir("instance_oom"), 0);
  s.sim.cache.playback = 1;
  s.sim.settings.setInt("animmode", 1);
  s.sim.settings.setInt("targ", 2);
  s.sim.settings.setInt("lightcache", 1);
  s.sim.settings.setInt("rendMode", 1);
  Link link;
  maxstub::Material material;
  material.addInterface(kMtlRendererLinkInterfaceId, &link);
  s.node.material = &material;
  Provider provider;
  s.core.handleProvider = &provider;

  // The first frame runs with all its memory. It is the baseline: a frame is loaded, no abort is
  // set and the material is linked once.
  s.shader.renderInstance->frameBegin(0, &s.core);
  ASSERT_NE(s.sim.sim.frameLoader.currentFrame, nullptr);
  EXPECT_EQ(s.shader.lightCacheFailed, 0);
  EXPECT_EQ(host.globals.abortFlag, 0);
  EXPECT_EQ(link.mapped.size(), 1u);

  const int cells = hosttest::kResX * hosttest::kResY * hosttest::kResZ;
  for (int t : {160, 320}) {
    // The limit is the size of one colour for every grid cell, so the large cell array is refused
    // while smaller requests still succeed.
    lumostub::failAllocationsFrom(size_t(cells) * sizeof(LumoUtils::Color));
    s.shader.renderInstance->frameBegin(t, &s.core);
    lumostub::resetAllocationHooks();
    // Checked after both frames: the failure and the abort persist, while the log below may hold
    // the message once at most.
    EXPECT_EQ(s.shader.lightCacheFailed, 1) << t;
    EXPECT_NE(host.globals.abortFlag, 0) << t;
    EXPECT_EQ(s.shader.rendererContext, static_cast<void*>(&s.core)) << t;
  }
  EXPECT_EQ(link.mapped.size(), 1u) << "aborted frames link nothing";
  EXPECT_LE(log.count("Out of memory during volumetric rendering initialization"), 1);
  // The shader lets go of its channels before the frame is released, and the pointer is cleared so
  // that nothing reaches the released frame later.
  s.shader.releaseChannels();
  releaseFrame(s.sim.sim.frameLoader.currentFrame);
  s.sim.sim.frameLoader.currentFrame = nullptr;
}

TEST(VolumeShaderLumoInstanceMax, TheMaterialHandleIsTakenMappedAndGivenBack) {
  HostScope host;
  LogFile log("instance_link");
  rdtest::ProbabilisticScope atmospheric(false);
  Scene s;
  // Mode 0 prepares no geometry, so this shows that the material link does not depend on that
  // preparation.
  s.sim.settings.setInt("rendMode", 0);
  Link link;
  maxstub::Material material;
  material.addInterface(kMtlRendererLinkInterfaceId, &link);
  s.node.material = &material;
  Provider provider;
  s.core.handleProvider = &provider;
  s.shader.renderInstance->frameBegin(480, &s.core);
  ASSERT_EQ(link.mapped.size(), 1u);
  // The provider's first handle is 5, so materialLink has to be 5 * 16 = 80. The same handle is
  // back with the provider before frameBegin returns.
  EXPECT_EQ(link.mapped[0], 5u);
  EXPECT_EQ(s.shader.materialLink, reinterpret_cast<void*>(uintptr_t(5 * 16)));
  ASSERT_EQ(provider.given.size(), 1u);
  EXPECT_EQ(provider.given[0], 5u);

  // No provider or no link interface: nothing taken.
  s.core.handleProvider = nullptr;
  s.shader.renderInstance->frameBegin(640, &s.core);
  s.core.handleProvider = &provider;
  maxstub::Material plain;
  s.node.material = &plain;
  s.shader.renderInstance->frameBegin(800, &s.core);
  EXPECT_EQ(link.mapped.size(), 1u);
  // Still 5 after both frames: for a material without the link interface no handle is even taken,
  // so none needs giving back.
  EXPECT_EQ(provider.taken, 5u);
}

TEST(VolumeShaderLumoInstanceMax, TextureCoordinatesOfAHit) {
  maxstub::Node node(u"fire", 7);
  VolumeShaderLumoMax shader(&node, nullptr);
  shader.gridSize[0] = 10;
  shader.gridSize[1] = 20;
  shader.gridSize[2] = 40;
  // World to grid: p -> (2 p.y, -2 p.x, 2 p.z) + (5, 10, 20).
  LumoUtils::Transform& w = shader.worldToGrid[0];
  w.m.f[0] = LumoUtils::Vector(0, -2, 0);
  w.m.f[1] = LumoUtils::Vector(2, 0, 0);
  w.m.f[2] = LumoUtils::Vector(0, 0, 2);
  w.offs = LumoUtils::Vector(5, 10, 20);
  Context c;
  c.motionTime = 0;
  c.hitPoint = LumoUtils::Vector(1, 0.5f, -2);
  // Length 3 on purpose: without normalising, the bias step would come out too long.
  c.rayDirection = LumoUtils::Vector(0, 0, 3);
  // Grid point (5 + 1, 10 - 2, 20 - 4) over the grid size.
  const float g[3] = {6.0f / 10, 8.0f / 20, 16.0f / 40};
  // A bias up to 1e-6 counts as none, which 5e-7 tests. A larger one moves the coordinate back
  // against the ray, in texture units and not in cells: 16/40 - 0.25 = 0.15.
  for (float bias : {0.0f, 5e-7f, 0.25f}) {
    shader.renderParams.bias = bias;
    float out[4] = {9, 9, 9, 9};
    shader.renderInstance->getUVWCoords(out, c);
    // The direction in grid space is (0, 0, 6), normalised (0, 0, 1).
    const float moved = bias > 1e-6f ? bias : 0.0f;
    EXPECT_NEAR(out[0], g[0], 1e-6) << bias;
    EXPECT_NEAR(out[1], g[1], 1e-6) << bias;
    EXPECT_NEAR(out[2], g[2] - moved, 1e-6) << bias;
    EXPECT_EQ(out[3], 0) << bias;
  }
}

}  // namespace
