// The particle render preparation: the frame's settings, the collection passes, the motion-blur
// table, warnings, failures and the record the host shares.
#include <gtest/gtest.h>
#include <UIThreadIds.h>

#include <cstddef>
#include <cstring>
#include <lumo/lumalloc.h>
#include <max/imtl.h>
#include <win/dialog.h>
#include <memory>

#include <HostGlobals.h>
#include "HostRecords.h"
#include "max/MeshTreeMax.h"
#include "volume/VolumeFlags.h"
#include "LumoRendererScope.h"
#include "ParticleRenderPrepHarness.h"
#include "Log.h"
#include "ConstantDisplacement.h"
#include "SimulatorNode.h"
#include "TempDir.h"
#include "cache/FrameDataArray.h"
#include "max/SolLumoExports.h"
#include "cache/SolvaneFrameData.h"

// Exercises the two steps that ready a particle shader for a frame: prepareRenderData takes over
// settings, maps and references, then buildPerFrameData runs the collection passes and fills in
// motion blur, transforms and warnings. A test typically builds a prep::Scene, fills its host's
// ints, floats, nodes and maps, runs both steps through prepareAndBuild or one by one, and reads
// the outcome from s.max.data, s.max.shader and the scene's counters. Some state is shared by the
// whole process: the records handed to solLumoPassGlobals, the frame registry, the allocator
// hooks, the queued dialog closes and the log path. Tests that hand over local globals, thread ids
// or a registry pass null again at the end, before those locals die.
extern "C" void solLumoPassGlobals(HINSTANCE module, HostGlobals* globals, FrameDataArray* registry,
                                   UIThreadIds* threads);

using prep::Scene;

// The offsets are a binary contract, so inserting or reordering a field breaks them even though
// the code still compiles. Each transform takes 48 bytes, twelve floats: 60 + 48 = 108 for
// objectToMap and 108 + 48 = 156 for mapBox.
TEST(ParticleRenderData, FieldsSitWhereTheHostReadsThem) {
  EXPECT_EQ(offsetof(ParticleRenderData, reserved), 0u);
  EXPECT_EQ(offsetof(ParticleRenderData, node), 8u);
  EXPECT_EQ(offsetof(ParticleRenderData, simData), 16u);
  EXPECT_EQ(offsetof(ParticleRenderData, motionBlurOverride), 24u);
  EXPECT_EQ(offsetof(ParticleRenderData, reflMap), 32u);
  EXPECT_EQ(offsetof(ParticleRenderData, envMap), 40u);
  EXPECT_EQ(offsetof(ParticleRenderData, colorMap), 48u);
  EXPECT_EQ(offsetof(ParticleRenderData, time), 56u);
  EXPECT_EQ(offsetof(ParticleRenderData, mapToWorld), 60u);
  EXPECT_EQ(offsetof(ParticleRenderData, objectToMap), 108u);
  EXPECT_EQ(offsetof(ParticleRenderData, mapBox), 156u);
  // The six floats of mapBox end at 156 + 24 = 180; the pointer needs 8-byte alignment, which
  // moves it to 184.
  EXPECT_EQ(offsetof(ParticleRenderData, progressWindow), 184u);
  ParticleRenderData d;
  EXPECT_EQ(d.mapToWorld.m.f[0].x, 1.0f);
  EXPECT_EQ(d.mapToWorld.m.f[1].y, 1.0f);
  EXPECT_EQ(d.objectToMap.m.f[2].z, 1.0f);
  EXPECT_EQ(d.objectToMap.m.f[0].y, 0.0f);
  // The order is the minimum corner, then the maximum corner, so the default is the unit cube. The
  // map transform test below relies on the same order.
  const float box[6] = {0, 0, 0, 1, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d.mapBox[i], box[i]);
  EXPECT_EQ(d.time, 0);
  EXPECT_EQ(d.progressWindow, nullptr);
}

TEST(IParticleShader3dsMax, AbstractDefaults) {
  prep::TestShaderMax s;
  IParticleShader3dsMax& base = s;
  // Both start false, so finding them true proves that checkRenderer wrote them.
  bool progress = false, warnings = false;
  base.checkRenderer(&progress, &warnings);
  EXPECT_TRUE(progress);
  EXPECT_TRUE(warnings);
  EXPECT_EQ(base.getRenderObject(), nullptr);
}

// Shows where the early exit lies. The time is stored and the old map pointers are dropped before
// the systems are counted, while the settings are read after it: the host asks for 5 bounces and
// mode 0, yet the shader keeps 1 and 3.
TEST(PrepareRenderData, NoParticleSystemsStopsAfterTheFrameTime) {
  Scene s;
  s.host.nodes["part_systems"].clear();
  s.host.ints = {{"bounces", 5}, {"mode", 0}, {"lightcache", 1}, {"usecolormap", 1}};
  maxstub::Texmap map;
  s.host.texmaps["colormap"] = &map;
  // A pointer left from an earlier frame. The host still offers this map with its switch on, so
  // the null expected below can only come from the clearing at the start.
  s.max.data.colorMap = &map;
  const int flagsBefore = s.max.shader.ParticleShaderCommon::flags;
  prepareRenderData(&s.host, 160);
  EXPECT_EQ(s.max.data.time, 160);
  EXPECT_EQ(s.max.data.colorMap, nullptr);
  EXPECT_EQ(s.max.shader.bounces, 1);
  EXPECT_EQ(s.max.shader.mode, 3);
  EXPECT_EQ(s.max.shader.VolumeShader::flags, VolumeFlag::kReleased);  // only the release
  EXPECT_EQ(s.max.shader.ParticleShaderCommon::flags, flagsBefore);
  EXPECT_EQ(s.max.nodeReads, 0);

  s.host.nodeCounts["part_systems"] = -3;  // a host answering a negative count stops alike
  prepareRenderData(&s.host, 0);
  EXPECT_EQ(s.max.shader.bounces, 1);
}

// Both entry points must test the host, and then its shader, before using either. The made counter
// is 1 after a build with one particle system, so 0 shows that the build got nowhere near the
// sources.
TEST(PrepareRenderData, NullHostAndShaderlessHostDoNothing) {
  prepareRenderData(nullptr, 0);
  buildPerFrameData(nullptr, 0);
  Scene s;
  s.host.shader = nullptr;
  prepareRenderData(&s.host, 0);
  buildPerFrameData(&s.host, 0);
  EXPECT_EQ(s.made, 0);
}

TEST(PrepareRenderData, SettingsOfTheFrame) {
  Scene s;
  s.host.ints = {{"bounces", 4}, {"mode", 1}, {"scattering", 1}};
  // The values differ from one another, so two settings read under each other's names would fail
  // the checks.
  s.host.floats = {{"minw", 0.25f}, {"ri", 1.5f}, {"hlwidth", 0.75f}, {"hlmult", 2.0f},
                   {"subred", 3.0f}, {"difmul", 0.5f}};
  s.host.colors["color"] = Point3(0.1f, 0.2f, 0.3f);
  // Set beforehand so that the 0 expected below proves a reset by the preparation and not just an
  // untouched default.
  s.max.shader.renderParams.velocityElement = 1;
  prepareRenderData(&s.host, 80);
  EXPECT_EQ(s.max.shader.bounces, 4);
  EXPECT_EQ(s.max.shader.mode, 1);
  EXPECT_FLOAT_EQ(s.max.shader.minw, 0.25f);
  EXPECT_FLOAT_EQ(s.max.shader.ri, 1.5f);
  EXPECT_FLOAT_EQ(s.max.shader.hlwidth, 0.75f);
  EXPECT_FLOAT_EQ(s.max.shader.hlmult, 2.0f);
  const VolumeRenderParams& p = s.max.shader.renderParams;
  EXPECT_FLOAT_EQ(p.subred, 3.0f);
  EXPECT_FLOAT_EQ(p.difmul, 0.5f);
  // The host's "scattering" value of 1 arrives as noscatter 1; it is not inverted on the way,
  // whatever the two names suggest.
  EXPECT_EQ(p.noscatter, 1);
  EXPECT_FLOAT_EQ(p.diffuseColor.g, 0.2f);
  // Nothing in this scene sets these two, so 1.0 is what the preparation leaves without any input
  // for them.
  EXPECT_EQ(p.brdfscatter, 1.0f);
  EXPECT_EQ(p.brdfscatternogi, 1.0f);
  EXPECT_EQ(p.velocityElement, 0);
  EXPECT_EQ(s.max.nodeReads, 1);
}

TEST(PrepareRenderData, VolumeShaderFlagsByRendererAndGeometryMode) {
  struct Case {
    bool lumo;
    int geommode;
    uint32_t expected;
  };
  // The rows differ in bit 0x10 alone. It is cleared when a Lumo renderer is current and
  // "geommode" is 1; either condition by itself leaves 0xC0010.
  const Case cases[] = {{false, 0, 0xC0010u}, {false, 1, 0xC0010u}, {true, 0, 0xC0010u}, {true, 1, 0xC0000u}};
  for (const Case& c : cases) {
    std::unique_ptr<soltest::LumoRendererScope> renderer;
    // The renderer has to be in place before the preparation asks for it. Being declared ahead of
    // the Scene, the scope is also destroyed after it.
    if (c.lumo) renderer.reset(new soltest::LumoRendererScope);
    Scene s;
    s.host.ints["geommode"] = c.geommode;
    prepareRenderData(&s.host, 0);
    // The release leaves its own flags; light cache and liquid bits follow their settings.
    EXPECT_EQ(s.max.shader.VolumeShader::flags, c.expected | VolumeFlag::kJitter) << c.lumo << " " << c.geommode;
  }
  Scene s;
  s.host.ints = {{"invgizmo", 3}, {"nolqshadows", 2}, {"lightcache", 1}};
  prepareRenderData(&s.host, 0);
  // The mask picks bits 0x800000, 0x400000, 0x100000 and 0x800. These three settings together
  // raise the last three and leave 0x800000 clear.
  EXPECT_EQ(s.max.shader.VolumeShader::flags & 0xD00800u, 0x500800u);
  // The same shader is prepared again with "invgizmo" 2 and the other two settings gone. All four
  // bits must now be clear, so nothing carries over from the frame before, and the value 2 raises
  // none of them where 3 was used above.
  s.host.ints = {{"invgizmo", 2}};
  prepareRenderData(&s.host, 0);
  EXPECT_EQ(s.max.shader.VolumeShader::flags & 0xD00800u, 0u);
}

TEST(PrepareRenderData, ShadingFlagsFromMapsSubgroupAndMode) {
  maxstub::Texmap refl, env, colour;
  struct Case {
    int useRefl, useEnv, useColour;
    bool withMaps;
    int subgroup, mode;
    int expected;
  };
  // The maps give 0x20 for reflection, 0x40 for environment and 0x80 for colour, so all three make
  // 0xE0; a switch without a map gives nothing, as the second row shows. Subgroups 1, 2, 3 and 4
  // give 0x2, 0x1, 0x8 and 0x4, which is not in numeric order. Mode 2 with subgroup 0 also gives
  // 0x1, and subgroup 5 in mode 0 gives no bit.
  const Case cases[] = {
      {1, 1, 1, true, 0, 3, 0xE0},  {1, 1, 1, false, 0, 3, 0}, {0, 1, 0, true, 0, 3, 0x40},
      {0, 0, 0, true, 3, 3, 0x8},   {0, 0, 0, true, 4, 3, 0x4}, {0, 0, 0, true, 1, 3, 0x2},
      {0, 0, 0, true, 2, 3, 0x1},   {0, 0, 0, true, 0, 2, 0x1}, {0, 0, 0, true, 5, 0, 0},
  };
  for (const Case& c : cases) {
    Scene s;
    s.host.ints = {{"usereflmap", c.useRefl}, {"useenvmap", c.useEnv}, {"usecolormap", c.useColour},
                   {"subgroup", c.subgroup}, {"mode", c.mode}};
    if (c.withMaps) s.host.texmaps = {{"reflmap", &refl}, {"envmap", &env}, {"colormap", &colour}};
    // No expected value contains 0x10, so this also checks that the preparation clears that bit.
    // The motion-blur test below has to set it after the preparation for the same reason.
    s.max.shader.ParticleShaderCommon::flags = 0x10;
    prepareRenderData(&s.host, 0);
    EXPECT_EQ(s.max.shader.ParticleShaderCommon::flags, c.expected) << c.subgroup << " " << c.mode;
    EXPECT_EQ(s.max.shader.sphereTree.acceptFarExit, c.mode == 0 ? 1 : 0);
    // The stored pointer follows the flag, not the host: a map the host offers with its switch off
    // stays null here.
    EXPECT_EQ(s.max.data.reflMap, (c.expected & 0x20) ? &refl : nullptr);
    EXPECT_EQ(s.max.data.envMap, (c.expected & 0x40) ? &env : nullptr);
    EXPECT_EQ(s.max.data.colorMap, (c.expected & 0x80) ? &colour : nullptr);
  }
}

TEST(PrepareRenderData, BoundMapsAreBroughtToTheFrameTime) {
  maxstub::Texmap colour;
  Scene s;
  s.host.ints = {{"usecolormap", 1}};
  s.host.texmaps = {{"colormap", &colour}};
  prepareRenderData(&s.host, 320);
  EXPECT_EQ(s.max.data.colorMap, &colour);
  // The number of updates is left open; what matters is that the last one was made for the frame's
  // time.
  EXPECT_GE(colour.updates, 1);
  EXPECT_EQ(colour.updateTime, 320);
}

TEST(PrepareRenderData, LiquidLinkAndItsFrameReference) {
  soltest::LumoRendererScope renderer;
  prep::PrepShader liquid;
  FrameDataArray registry;
  // The registry is set before the frame is acquired and removed after its last release, so every
  // change of the count happens while it is in place.
  setFrameRegistry(&registry);
  SolvaneFrameData* frame = acquireFrame(new SolvaneFrameData, true);
  ASSERT_NE(frame, nullptr);
  host::SimulatorNode liquidSim("Liquid01");
  {
    Scene s;
    s.host.ints = {{"useliquid", 1}};
    s.host.nodes["liquid"] = {liquidSim.sceneNode()};
    s.host.liquidShader = &liquid;
    s.host.liquidFrame = frame;
    prepareRenderData(&s.host, 0);
    EXPECT_EQ(s.host.linkCalls, 1);
    EXPECT_EQ(s.max.shader.liquidShader, &liquid);
    EXPECT_EQ(s.max.shader.liquidFrame, frame);
    // One reference is the test's own from acquireFrame, the other was taken by the link.
    // releaseFrameData gives back the second, which brings the count to 1 and leaves the frame
    // alive for the next round.
    EXPECT_EQ(frame->refCount, 2);
    EXPECT_TRUE(s.max.shader.VolumeShader::flags & 0x200000u);
    s.max.releaseFrameData();
    EXPECT_EQ(frame->refCount, 1);
    EXPECT_EQ(s.max.shader.liquidShader, nullptr);

    // In geometry mode under Lumo bit 0x10 is clear, so the link does not set 0x200000.
    s.host.ints["geommode"] = 1;
    prepareRenderData(&s.host, 0);
    EXPECT_FALSE(s.max.shader.VolumeShader::flags & 0x200000u);
    s.max.releaseFrameData();
    EXPECT_EQ(frame->refCount, 1);
  }
  // Drops the test's own reference, after the inner block has destroyed the scene whose shader
  // pointed at this frame.
  releaseFrame(frame);
  setFrameRegistry(nullptr);
}

TEST(PrepareRenderData, MeshTreeReferencesOnlyWithTheirSwitches) {
  maxstub::Node gizmo{u"Gizmo", 11}, glass{u"Glass", 12};
  Scene s;
  s.host.nodes["gizmo"] = {&gizmo};
  s.host.nodes["glass"] = {&glass};
  // Both nodes are assigned but neither switch is on, so a node by itself must not create a mesh
  // tree.
  prepareRenderData(&s.host, 0);
  EXPECT_EQ(s.host.GetReference(1), nullptr);
  EXPECT_EQ(s.host.GetReference(2), nullptr);
  s.host.ints = {{"usegizmo", 1}};
  prepareRenderData(&s.host, 0);
  // Reference slot 1 belongs to the gizmo, which the shader knows as its cutter, and slot 2 to the
  // glass.
  MeshTreeMax* cutter = dynamic_cast<MeshTreeMax*>(s.host.GetReference(1));
  ASSERT_NE(cutter, nullptr);
  EXPECT_EQ(cutter->node, &gizmo);
  EXPECT_EQ(s.host.GetReference(2), nullptr);
  // The assignment replaces the whole table, so "usegizmo" is gone as well as "useglass" being on.
  s.host.ints = {{"useglass", 1}};
  prepareRenderData(&s.host, 0);
  EXPECT_EQ(s.host.GetReference(1), cutter);  // left unchanged with the switch off
  MeshTreeMax* glassTree = dynamic_cast<MeshTreeMax*>(s.host.GetReference(2));
  ASSERT_NE(glassTree, nullptr);
  EXPECT_EQ(glassTree->node, &glass);
  EXPECT_EQ(s.max.shader.glassObject, glassTree);
  // The order matters: the host lets go of its references and the shader's raw pointers are
  // cleared before the trees are deleted, so nothing is left pointing at them when the scene is
  // torn down.
  s.host.DeleteAllRefsFromMe();
  s.max.shader.glassObject = nullptr;
  s.max.shader.cutter = nullptr;
  cutter->DeleteMe();
  glassTree->DeleteMe();
}

// Tests the two gates one after the other. The first build has a node but no ready byte; the
// second has the ready byte but no node. Each gate must stop the build by itself, before a source
// is made.
TEST(BuildPerFrameData, NothingWithoutNodeOrReadyByte) {
  Scene s;
  s.host.readyForBuild = 0;
  s.prepareAndBuild();
  EXPECT_EQ(s.made, 0);
  EXPECT_EQ(s.max.lightCalls, 0);
  s.host.readyForBuild = 1;
  s.max.data.node = nullptr;
  buildPerFrameData(&s.host, 0);
  EXPECT_EQ(s.made, 0);
}

TEST(BuildPerFrameData, MotionBlurTable) {
  struct Case {
    int moblur;
    bool mbOn, lumo;
    int byte;
    int flag10;  // -1: left as it was (set before)
  };
  // With "moblur" 0 the moblur value follows the renderer's own blur and flag 0x10 is left alone.
  // With 1 the value is 1, and the flag is cleared when blur is on under Lumo and set otherwise.
  // With 2 the value is 0, and the flag is cleared under Lumo and set in the row without it.
  const Case cases[] = {
      {0, false, false, 0, -1}, {0, true, false, 1, -1}, {0, true, true, 1, -1},
      {1, false, false, 1, 1},  {1, false, true, 1, 1},  {1, true, true, 1, 0}, {1, true, false, 1, 1},
      {2, true, false, 0, 1},   {2, true, true, 0, 0},   {2, false, true, 0, 0},
  };
  maxstub::setTicksPerFrame(160);
  for (const Case& c : cases) {
    std::unique_ptr<soltest::LumoRendererScope> renderer;
    if (c.lumo) renderer.reset(new soltest::LumoRendererScope);
    Scene s;
    s.host.ints = {{"moblur", c.moblur}};
    s.host.floats["velmult"] = 0.75f;
    s.max.mbOn = c.mbOn;
    s.max.mbStart = 1000 - 40;
    s.max.mbEnd = 1000 + 120;
    prepareRenderData(&s.host, 1000);
    // Set between the two steps because the preparation clears this bit. The rows marked -1 then
    // tell "left alone" (still 1) from "cleared" (0).
    s.max.shader.ParticleShaderCommon::flags |= 0x10;
    s.host.ints["mode"] = 9;  // the preparation's mode stays; settings after it do not matter
    buildPerFrameData(&s.host, 1000);
    const VolumeRenderParams& p = s.max.shader.renderParams;
    EXPECT_EQ(p.moblur, c.byte) << c.moblur << c.mbOn << c.lumo;
    const int flag = (s.max.shader.ParticleShaderCommon::flags & 0x10) ? 1 : 0;
    EXPECT_EQ(flag, c.flag10 < 0 ? 1 : c.flag10) << c.moblur << c.mbOn << c.lumo;
    // Worked from the interval 960 to 1120 at 160 ticks a frame: the length is 160 / 160 = 1
    // frame. The middle is tick 1040, which is 40 ticks after the frame's time of 1000, so the
    // centre is 40 / 160 = 0.25.
    EXPECT_FLOAT_EQ(p.shutterLength, 1.0f);
    EXPECT_FLOAT_EQ(p.shutterCentre, 0.25f);
    EXPECT_FLOAT_EQ(p.mbmult, 0.75f);
  }
}

TEST(BuildPerFrameData, DirectCollectionAtCountOne) {
  Scene s(10);
  s.host.ints["mode"] = 1;
  s.prepareAndBuild();
  // Pass 0 writes the spheres directly. It is used when the count multiplier does not exceed 1;
  // the next test shows passes 1 and 2 taking its place.
  EXPECT_EQ(s.max.shader.passes, std::vector<int>({0}));
  EXPECT_EQ(s.max.shader.spheres.count, 10);
  // The source pointer is meant for the duration of the collection and must not stay in the host
  // after the build.
  EXPECT_EQ(s.host.currentSource, nullptr);
  EXPECT_EQ(s.max.resets, 1);
  EXPECT_EQ(s.max.releases, 0);
}

TEST(BuildPerFrameData, CountAboveOneGathersMultipliesAndTransfers) {
  Scene s(40);
  s.host.ints["mode"] = 1;
  // Just above 1, to show that the multiplier's size does not matter: any real increase selects
  // the gathering pass and then the transfer pass.
  s.host.floats["cntmul"] = 1.01f;
  s.prepareAndBuild();
  EXPECT_EQ(s.max.shader.passes, std::vector<int>({1, 2}));
  // A lower bound, since 40 * 1.01 = 40.4 and the test does not fix how the fraction is turned
  // into particles.
  EXPECT_GE(s.max.shader.spheres.count, 40);
  // The gathered positions are an intermediate store and must be emptied once they have been
  // transferred.
  EXPECT_EQ(s.max.shader.multPositions.count, 0);
}

TEST(BuildPerFrameData, FogModeSplatsWithoutTransfer) {
  Scene s(40);
  s.host.ints["mode"] = 4;
  s.host.floats = {{"cntmul", 3.0f}, {"fogres", 1.0f}, {"fogmult", 1.0f}, {"fogmult_legacy", 1.0f}, {"szmul", 1.0f}};
  s.prepareAndBuild();
  // The multiplier is 3, yet pass 2 is missing: in mode 4 the gathered particles go into the fog
  // grid and not into spheres. The intermediate positions still have to be emptied, as the last
  // check shows.
  EXPECT_EQ(s.max.shader.passes, std::vector<int>({1}));
  EXPECT_TRUE(s.max.shader.fogGrid.holder != nullptr);
  EXPECT_EQ(s.max.boxUpdates, 1);
  EXPECT_EQ(s.max.resets, 0);
  EXPECT_EQ(s.max.shader.multPositions.count, 0);
}

TEST(BuildPerFrameData, EmptySystemIsSkippedAndNothingIsBuilt) {
  Scene s(0);
  s.host.ints["mode"] = 1;
  s.prepareAndBuild();
  // The system is dropped before any pass starts, and since no other system adds particles, the
  // steps after the collection are left out too.
  EXPECT_TRUE(s.max.shader.passes.empty());
  EXPECT_EQ(s.max.resets, 0);
  EXPECT_EQ(s.host.currentSource, nullptr);
}

TEST(BuildPerFrameData, PreviewStopsBeforeTheTreesWithParticlesReadable) {
  HostGlobals globals;
  // The build reads this record through the pointer passed on the next line, so the record has to
  // stay alive until null is passed again.
  globals.previewMode = 1;
  solLumoPassGlobals(nullptr, &globals, nullptr, nullptr);
  Scene s(10);
  s.host.ints["mode"] = 1;
  s.prepareAndBuild();
  solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s.max.resets, 0);
  // Stopping early is not a release: the ten collected particles must still be there for the
  // preview to read.
  EXPECT_EQ(s.max.shader.getParticleCount(), 10);
}

TEST(BuildPerFrameData, AbortWhileCollectingReleasesTheFrame) {
  HostGlobals globals;
  solLumoPassGlobals(nullptr, &globals, nullptr, nullptr);
  Scene s(10);
  s.host.ints["mode"] = 1;
  // Makes the test shader cancel when this progress text comes up, which places the abort in the
  // middle of the collection.
  s.max.shader.cancelAtText = "PShader: Collecting Particles";
  s.prepareAndBuild();
  solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(globals.abortFlag, 1);
  EXPECT_EQ(s.max.releases, 1);
  EXPECT_EQ(s.max.resets, 0);
  EXPECT_EQ(s.max.shader.spheres.count, 0);
  // A cancel by the user is no error. The frame is released once, like after a failure, but no
  // message is printed.
  EXPECT_TRUE(s.max.messages.empty());
}

TEST(BuildPerFrameData, FoamWithoutLiquidWarnsUntilMuted) {
  UIThreadIds ids{};
  // Names the running thread as one of the host's UI threads, so that the warnings can open their
  // boxes from the test.
  ids.secondThreadId = GetCurrentThreadId();
  solLumoPassGlobals(nullptr, nullptr, nullptr, &ids);
  Scene s(5, "Foam particles");
  s.host.ints["mode"] = 1;
  winstub::clearDialogCloses();
  // One queued answer for each of the first two builds. A plain OK leaves bit 0x2 of the "don't
  // show" parameter clear, so the second build warns again; ticking the check box sets the bit,
  // and the third build stays silent.
  winstub::queueDialogClose(winstub::DialogClose::Ok);
  winstub::queueDialogClose(winstub::DialogClose::CheckAndOk);
  s.prepareAndBuild();
  EXPECT_EQ(s.host.block.GetInt(s.host.dontShow, 0, 0) & 0x2, 0);
  s.prepareAndBuild();
  EXPECT_EQ(s.host.block.GetInt(s.host.dontShow, 0, 0) & 0x2, 0x2);
  const size_t shown = winstub::dialogRunCount();
  s.prepareAndBuild();  // muted: no box
  EXPECT_EQ(winstub::dialogRunCount(), shown);
  solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
}

TEST(BuildPerFrameData, OutOfMemoryWhileCollectingReleasesAndTheNextFrameRenders) {
  Scene s(10);
  s.host.ints["mode"] = 1;
  // Makes the collection jobs fail as if memory had run out. The same scene is used again below
  // with the failure switched off, to prove that the release left nothing behind that blocks the
  // next frame.
  s.max.shader.failJobs = true;
  s.prepareAndBuild();
  ASSERT_EQ(s.max.messages.size(), 1u);
  EXPECT_EQ(s.max.messages[0],
            "Not enough memory to collect the Solvane FX particles! The particles will not be rendered.");
  EXPECT_EQ(s.max.releases, 1);
  EXPECT_EQ(s.max.resets, 0);
  s.max.shader.failJobs = false;
  s.prepareAndBuild();
  // The list keeps growing across frames, so a size of still 1 means that the second frame added
  // no message.
  EXPECT_EQ(s.max.messages.size(), 1u);
  EXPECT_EQ(s.max.shader.spheres.count, 10);
  EXPECT_EQ(s.max.resets, 1);
}

TEST(BuildPerFrameData, NullNodesAndSourcesAreSkipped) {
  Scene s(10);
  s.host.ints["mode"] = 1;
  maxstub::Node other{u"Other", 21};
  // A null node, a node that is no particle system, and the real system last. Skipping must
  // continue with the next entry; ending the loop at the first two would leave no spheres.
  s.host.nodes["part_systems"] = {nullptr, &other, &s.system};
  s.prepareAndBuild();
  EXPECT_EQ(s.max.shader.spheres.count, 10);
  EXPECT_EQ(s.made, 1);
}

TEST(BuildPerFrameData, AtmosphericExportBuildsAlone) {
  Scene s(10);
  s.host.ints["mode"] = 1;
  prepareRenderData(&s.host, 0);
  // The atmospheric entry point has to do the whole collection without buildPerFrameData having
  // run first.
  atmosParticleBuildPerFrameData(&s.host, 0);
  EXPECT_EQ(s.max.shader.spheres.count, 10);
}

TEST(BuildPerFrameData, MissingVelocityAndAgeWarn) {
  UIThreadIds ids{};
  ids.secondThreadId = GetCurrentThreadId();
  solLumoPassGlobals(nullptr, nullptr, nullptr, &ids);
  winstub::clearDialogCloses();
  struct Case {
    int moblur;
    bool velocities;
    int szmulPa;
    bool ages;
    size_t boxes;
  };
  // Each missing channel that the settings need costs one box: velocities with "moblur" 1, ages
  // with "szmul_pa" 1. The last row lacks both and gets two. Velocities missing with "moblur" 2
  // give none.
  const Case cases[] = {{1, false, 0, true, 1}, {1, true, 0, true, 0}, {2, false, 0, true, 0},
                        {0, true, 1, false, 1}, {0, true, 1, true, 0},  {1, false, 1, false, 2}};
  for (const Case& c : cases) {
    Scene s(5);
    s.host.ints = {{"mode", 1}, {"moblur", c.moblur}, {"szmul_pa", c.szmulPa}};
    s.source.withVelocities = c.velocities;
    s.agesInSource = c.ages;
    // The counter runs on through the whole process, so each case measures the difference.
    const size_t before = winstub::dialogRunCount();
    s.prepareAndBuild();
    EXPECT_EQ(winstub::dialogRunCount() - before, c.boxes) << c.moblur << c.velocities << c.szmulPa << c.ages;
  }
  solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
}

TEST(BuildPerFrameData, FinalLogLineOnlyAfterTheTrees) {
  const std::string log = soltest::makeTempDir("prep") + "/p.log";
  const char line[] = "#~buildPerFrameData PShader ^^^^^^^^^\n";
  {
    setLogFilePath(log.c_str(), 1);
    Scene s(5);
    s.host.ints["mode"] = 1;
    s.prepareAndBuild();
    EXPECT_NE(soltest::readFile(log).find(line), std::string::npos) << soltest::readFile(log);
  }
  {
    // The same path is set again and must start the log afresh; otherwise the line written by the
    // first block would still be found below.
    setLogFilePath(log.c_str(), 1);
    Scene s(0);
    s.prepareAndBuild();
    const std::string text = soltest::readFile(log);
    EXPECT_EQ(text.find(line), std::string::npos);
    EXPECT_NE(text.find("[INFO] Skipping empty particle system Splash\n"), std::string::npos);
  }
}

TEST(BuildPerFrameData, DisplacementAndVerticalOffsetReachTheCollection) {
  ConstantDisplacement displacement(LumoUtils::Vector(0.0f, 0.0f, 2.0f));
  for (int enabled : {0, 1}) {
    Scene s(4);
    s.host.ints["mode"] = 1;
    s.host.floats["vertoffs"] = 0.5f;
    s.host.displacement = &displacement;
    // The displacement is assigned in both rounds and this byte is what differs, so the first
    // round shows that an assigned but disabled displacement moves nothing.
    s.host.displacementEnabled = uint8_t(enabled);
    s.prepareAndBuild();
    ASSERT_EQ(s.max.shader.spheres.count, 4);
    // Collection moves by the lookup at scale -1, then lifts the up axis (z) by vertoffs.
    const float z = enabled ? -2.0f + 0.5f : 0.5f;
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(s.max.shader.spheres.items[i].position.z, z) << enabled;
    // One entry for each sphere in both rounds, also when the displacement is disabled, so the
    // array can be indexed along with the spheres.
    EXPECT_EQ(s.max.shader.negDisplacements.count, 4);
  }
}

TEST(BuildPerFrameData, CutterAndGlassTransformsAtShutterOpenAndClose) {
  maxstub::setTicksPerFrame(160);
  maxstub::Node glass{u"Glass", 12}, gizmo{u"Gizmo", 13};
  Matrix3 first, second;
  first.SetTrans(Point3(1, 2, 3));
  second.SetTrans(Point3(5, 0, 0));
  for (maxstub::Node* n : {&glass, &gizmo}) {
    n->setObjTM(first);
    // The second matrix applies from tick 1100. Shutter open at 960 lies before it and shutter
    // close at 1120 after it, so the two ends must see different transforms.
    n->setObjTM(second, 1100);
  }
  Scene s(4);
  s.host.ints = {{"mode", 1}, {"useglass", 1}, {"usegizmo", 1}};
  s.host.nodes["glass"] = {&glass};
  s.host.nodes["gizmo"] = {&gizmo};
  s.max.mbOn = true;
  s.max.mbStart = 960;  // centre 0.25 frames after t, one frame long: open 960, close 1120
  s.max.mbEnd = 1120;
  s.prepareAndBuild(1000);
  ASSERT_NE(s.max.shader.glassObject, nullptr);
  ASSERT_NE(s.max.shader.cutter, nullptr);
  // Both arrays hold inverse transforms, with index 0 for shutter open and index 1 for shutter
  // close. A node moved by (1, 2, 3) therefore shows an offset of (-1, -2, -3), and one moved by
  // (5, 0, 0) an offset of -5 in x.
  for (const LumoUtils::Transform* pair : {s.max.shader.glassTransforms, s.max.shader.cutterInverse}) {
    const LumoUtils::Transform& open = pair[0];
    const LumoUtils::Transform& close = pair[1];
    EXPECT_FLOAT_EQ(open.offs.x, -1.0f);
    EXPECT_FLOAT_EQ(open.offs.y, -2.0f);
    EXPECT_FLOAT_EQ(open.offs.z, -3.0f);
    EXPECT_FLOAT_EQ(close.offs.x, -5.0f);
    EXPECT_FLOAT_EQ(close.offs.y, 0.0f);
    EXPECT_FLOAT_EQ(open.m.f[0].x, 1.0f);
  }
  // Fetched before the references are dropped, since the host's slots no longer lead to the trees
  // afterwards.
  MeshTreeMax* trees[2] = {dynamic_cast<MeshTreeMax*>(s.host.GetReference(1)),
                           dynamic_cast<MeshTreeMax*>(s.host.GetReference(2))};
  s.host.DeleteAllRefsFromMe();
  s.max.shader.glassObject = nullptr;
  s.max.shader.cutter = nullptr;
  for (MeshTreeMax* tree : trees)
    if (tree) tree->DeleteMe();
}

TEST(BuildPerFrameData, MapTransformsFollowTheLiquidFrameOrTheBounds) {
  FrameDataArray registry;
  setFrameRegistry(&registry);
  {
    Scene s(6);
    s.host.ints["mode"] = 1;
    s.prepareAndBuild();
    const ParticleRenderData& d = s.max.data;
    // Without a liquid there is no grid to follow: both transforms stay identity and the box is
    // taken from the bounds of the particles.
    EXPECT_EQ(d.mapToWorld.m.f[0].x, 1.0f);
    EXPECT_EQ(d.objectToMap.offs.x, 0.0f);
    const LumoUtils::Box& box = s.max.shader.gridBox;
    const float expected[6] = {box.pmin.x, box.pmin.y, box.pmin.z, box.pmax.x, box.pmax.y, box.pmax.z};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.mapBox[i], expected[i]) << i;
    EXPECT_LT(d.mapBox[0], 0.0f);  // the spheres reach below x = 0
  }
  prep::PrepShader liquid;
  SolvaneFrameData* frame = acquireFrame(new SolvaneFrameData, true);
  const float grid[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1};  // scale 2, then offset 1
  std::memcpy(frame->transform, grid, sizeof(grid));
  frame->resolution[0] = 4;
  frame->resolution[1] = 5;
  frame->resolution[2] = 6;
  host::SimulatorNode liquidSim("Liquid01");
  {
    Scene s(6);
    s.host.ints = {{"mode", 1}, {"useliquid", 1}};
    s.host.nodes["liquid"] = {liquidSim.sceneNode()};
    s.host.liquidShader = &liquid;
    s.host.liquidFrame = frame;
    s.prepareAndBuild();
    const ParticleRenderData& d = s.max.data;
    LumoUtils::Transform toWorld;
    liquid.getGridToWorld(0.0f, toWorld);
    // Compared byte by byte: the record must hold exactly what the liquid shader reports, not a
    // recomputed value.
    EXPECT_EQ(std::memcmp(&d.mapToWorld, &toWorld, sizeof(toWorld)), 0);
    // The inverse of the grid transform. A grid point p lies at 2p + 1, so a world point w maps
    // back to (w - 1) / 2 = 0.5w - 0.5, which gives the scale 0.5 and the offset -0.5.
    EXPECT_FLOAT_EQ(d.objectToMap.m.f[0].x, 0.5f);
    EXPECT_FLOAT_EQ(d.objectToMap.m.f[1].y, 0.5f);
    EXPECT_FLOAT_EQ(d.objectToMap.offs.z, -0.5f);
    // With a liquid the box is in grid cells, from the origin to the frame's resolution, and no
    // longer the bounds of the particles.
    const float box[6] = {0, 0, 0, 4, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.mapBox[i], box[i]) << i;
    s.max.releaseFrameData();
  }
  releaseFrame(frame);
  setFrameRegistry(nullptr);
}

TEST(BuildPerFrameData, MistInPointModeWithLiquidDisplacementWarns) {
  UIThreadIds ids{};
  ids.secondThreadId = GetCurrentThreadId();
  solLumoPassGlobals(nullptr, nullptr, nullptr, &ids);
  winstub::clearDialogCloses();
  prep::PrepShader liquid;
  host::SimulatorNode liquidSim("Liquid01");
  // Everything but the mode is the same in both rounds, so the single box must come from mode 3
  // combined with the liquid and the enabled displacement.
  for (int mode : {3, 1}) {
    Scene s(4);
    s.host.ints = {{"mode", mode}, {"useliquid", 1}};
    s.host.nodes["liquid"] = {liquidSim.sceneNode()};
    s.host.liquidShader = &liquid;
    s.host.displacementEnabled = 1;
    const size_t before = winstub::dialogRunCount();
    s.prepareAndBuild();
    EXPECT_EQ(winstub::dialogRunCount() - before, mode == 3 ? 1u : 0u) << mode;
    s.max.releaseFrameData();
  }
  solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
}

// Each allocation of a frame's build fails in turn: a failure that the passes report gives one
// message and one release, and the renderer allocator is back at its count before the frame.
TEST(BuildPerFrameData, EachAllocationFailureReleasesTheFrame) {
  struct Case {
    int mode;
    float cntmul;
  };
  // The cases cover the different paths: direct collection at multiplier 1, gathering with
  // transfer at 2.5, and the fog path both with and without multiplication.
  for (const Case& c : {Case{1, 1.0f}, Case{3, 1.0f}, Case{1, 2.5f}, Case{0, 1.0f}, Case{4, 1.0f}, Case{4, 3.0f}}) {
    int64_t requests = 0;
    {
      Scene s(30);
      s.host.ints = {{"mode", c.mode}, {"optimize", 1}};
      s.host.floats = {{"cntmul", c.cntmul}, {"fogres", 1.0f}, {"fogmult", 1.0f}, {"fogmult_legacy", 1.0f},
                       {"szmul", 1.0f}};
      prepareRenderData(&s.host, 0);
      buildPerFrameData(&s.host, 0);  // jobs made once, as in a render's later frames
      s.max.releaseFrameData();
      const int64_t before = lumostub::allocationRequests();
      buildPerFrameData(&s.host, 0);
      // One clean frame tells how many allocations there are to fail; the loop below then fails
      // each of them once.
      requests = lumostub::allocationRequests() - before;
      ASSERT_TRUE(s.max.messages.empty());
    }
    ASSERT_GT(requests, 0);
    int failures = 0;
    for (int64_t nth = 1; nth <= requests; ++nth) {
      // A new scene for every failure, so what one failed frame leaves behind cannot hide or cause
      // the outcome of the next.
      Scene s(30);
      s.host.ints = {{"mode", c.mode}, {"optimize", 1}};
      s.host.floats = {{"cntmul", c.cntmul}, {"fogres", 1.0f}, {"fogmult", 1.0f}, {"fogmult_legacy", 1.0f},
                       {"szmul", 1.0f}};
      prepareRenderData(&s.host, 0);
      buildPerFrameData(&s.host, 0);
      s.max.releaseFrameData();
      // Taken after the warm-up frame, whose own release is already counted. The failed build must
      // add exactly one to it.
      const int releases = s.max.releases;
      const int64_t live = lumostub::liveBlocks();
      lumostub::failNthAllocation(nth);
      buildPerFrameData(&s.host, 0);
      // Switched off straight after the build, before the checks and the scene's teardown make
      // allocations of their own.
      lumostub::resetAllocationHooks();
      if (s.max.messages.empty()) continue;  // a failure the step lives with
      ++failures;
      ASSERT_EQ(s.max.messages.size(), 1u) << c.mode << " " << nth;
      // The fog step's message is empty.
      if (c.mode != 4 || !s.max.messages[0].empty()) {
        EXPECT_NE(s.max.messages[0].find("Not enough memory"), std::string::npos) << s.max.messages[0];
      }
      EXPECT_EQ(s.max.releases, releases + 1) << nth;
      EXPECT_EQ(lumostub::liveBlocks(), live) << c.mode << " " << nth << " " << s.max.messages[0];
    }
    // Failures without a message are skipped above, so without this check a mode that reported
    // nothing at all would pass.
    EXPECT_GT(failures, 0) << c.mode;
  }
}

TEST(BuildPerFrameData, FogGridThatCannotBeHadShowsItsBox) {
  const std::string log = soltest::makeTempDir("fog") + "/f.log";
  setLogFilePath(log.c_str(), 1);
  Scene s(40);
  s.host.ints["mode"] = 4;
  // A voxel size this small asks for a grid far beyond any memory, so the allocation fails without
  // help from the allocator hooks.
  s.host.floats = {{"cntmul", 1.0f}, {"fogres", 1e-9f}, {"fogmult", 1.0f}, {"fogmult_legacy", 1.0f}, {"szmul", 1.0f}};
  s.prepareAndBuild();
  const std::string text = soltest::readFile(log);
  EXPECT_NE(text.find("Could not allocate enough memory for the Particle Shader Fog! It will be disabled for this "
                      "render!\nPlease increase the Fog Voxel Size and try again."),
            std::string::npos)
      << text;
  EXPECT_EQ(s.max.boxUpdates, 1);  // the frame goes on without fog
  // This failure is reported through the log text checked above, not through the renderer's
  // messages, and the frame is not abandoned.
  EXPECT_TRUE(s.max.messages.empty());
}
