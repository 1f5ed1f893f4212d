// The volume shader of a simulator node as the host drives it: the create and delete entry
// points, the host interface slots, progress, texture maps, velocity and the settings checks.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/RenderGlobalContext.h>
#include <lumo/lumalloc.h>
#include <lumostub/SceneRender.h>
#include <max/imtl.h>
#include <max/maxapi.h>
#include <max/maxheap.h>

#include "RenderDataRig.h"
#include "SolvaneProgressWnd.h"
#include "lumo/ThreadBuffer.h"
#include "max/PrepareRenderData.h"
#include "max/SolLumoExports.h"
#include "max/VolumeShaderLumoInstanceMax.h"
#include "max/VolumeShaderLumoMax.h"
#include "volume/VolumeFlags.h"
#include "RaylessContext.h"
#include "HeapBalance.h"

namespace {

using rdtest::HostScope;
using rdtest::LogFile;

// The cast is unchecked and moves the pointer from the interface base to the whole object, so s
// has to belong to a VolumeShaderLumoMax. The tests here pass it results of
// createVolumeShaderLumoMax that were first asserted non-null.
VolumeShaderLumoMax* whole(IVolumeShader3dsMax* s) { return static_cast<VolumeShaderLumoMax*>(s); }

using Balance = soltest::HeapBalance;

// A shading context of the tests: no rays.
using Context = soltest::RaylessContext;

// The node is built before the first Balance and outlives all three blocks, so its own memory
// stays out of the counts. Each block takes a new Balance and has to come back to it after its
// delete.
TEST(VolumeShaderLumoMaxExports, CreateAndDeleteThroughEveryEntryPoint) {
  maxstub::Node node(u"fire", 7);
  int simData = 0;
  {
    Balance b;
    IVolumeShader3dsMax* s = createVolumeShaderLumoMax(&node, &simData);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(whole(s)->renderInstance, nullptr);
    // Compared while the shader is still alive, with b.max as the level from before the create.
    EXPECT_GT(maxstub::maxHeapLiveBlocks(), b.max) << "the instance lives on the 3ds Max heap";
    deleteVolumeShaderLumoMax1(s);
    b.expectBalanced("delete 1");
  }
  {
    Balance b;
    IVolumeShader3dsMax* s = createVolumeShaderLumoMax(&node, &simData);
    ASSERT_NE(s, nullptr);
    // What getVolRendSampler hands out is the VolumeShader part.
    deleteVolumeShaderLumoMax2(static_cast<VolumeShader*>(s->getVolRendSampler()));
    b.expectBalanced("delete 2");
  }
  {
    Balance b;
    // Null is legal input for both delete entry points. They share the balance of the refused
    // create below, so neither may change a count.
    deleteVolumeShaderLumoMax1(nullptr);
    deleteVolumeShaderLumoMax2(nullptr);
    // The next request to the renderer allocator is refused, which is the one for the shader
    // itself. The hook is reset before the counts are compared, so the refusal cannot leak into
    // later allocations.
    lumostub::failNthAllocation(1);
    EXPECT_EQ(createVolumeShaderLumoMax(&node, &simData), nullptr) << "the renderer allocator refused";
    lumostub::resetAllocationHooks();
    b.expectBalanced("refused");
  }
}

// The renderer allocator grants the shader while the 3ds Max heap refuses its render instance.
// Create therefore succeeds with a null renderInstance, and each later call on the shader, up to
// the delete, has to cope with that null.
TEST(VolumeShaderLumoMaxExports, WithoutARenderInstanceTheShaderPreparesAndHandsNothing) {
  LogFile log("vsmax");
  maxstub::Node node(u"fire", 7);
  Balance b;
  maxstub::failNthMaxHeapAllocation(1);
  IVolumeShader3dsMax* s = createVolumeShaderLumoMax(&node, nullptr);
  maxstub::failNthMaxHeapAllocation(0);
  ASSERT_NE(s, nullptr);
  VolumeShaderLumoMax* v = whole(s);
  EXPECT_EQ(v->renderInstance, nullptr);
  EXPECT_TRUE(log.has("[ERROR] VolumeShaderLumoMax: no memory for the render instance\n"));

  LumoUtils::LumoCore core;
  core.settings.numThreads = 3;
  LumoUtils::LumoRenderGlobalContext global;
  global.renderer = &core;
  // prepareThreadData(true) takes the renderer, and with it the thread count of 3, from this
  // global context. Both objects are locals of the test, so the context goes back to null straight
  // after the call.
  lumostub::setRenderGlobalContext(&global);
  s->prepareThreadData(true);
  lumostub::setRenderGlobalContext(nullptr);
  EXPECT_EQ(v->geomGenerator.instanceData, nullptr);
  EXPECT_EQ(v->instanceShadeData, nullptr);
  // Thread buffers belong to the shader and not to the render instance: the count follows
  // numThreads although both instance pointers stay null.
  EXPECT_EQ(v->threadBufferCount, 3);

  Matrix3 open;
  s->setTransforms(false, &open, &open);
  LumoUtils::LumoShadeContext maxContext;
  Context context;
  context.maxContext = &maxContext;
  // With no instance to offer, binding has to leave maxContext unbound. shadeSurface gives no
  // result to compare here; it only has to return instead of following the null renderInstance.
  v->bindContext(context);
  v->shadeSurface(context);
  EXPECT_EQ(maxContext.boundInstance, nullptr);
  deleteVolumeShaderLumoMax1(s);
  b.expectBalanced("no instance");
}


TEST(VolumeShaderLumoMax, TheHostReadsTheRenderDataBehindTheInterfacePointer) {
  maxstub::Node node(u"fire", 7);
  int simData = 0;
  VolumeShaderLumoMax shader(&node, &simData);
  IVolumeShader3dsMax* s = &shader;
  // The host finds the render data by a fixed offset: it follows the interface's virtual table
  // pointer directly, 8 bytes in on a 64-bit build. A data member or a further virtual base table
  // put between the two would break this line and the host's reads.
  EXPECT_EQ(reinterpret_cast<char*>(s->getRenderData()), reinterpret_cast<char*>(s) + sizeof(void*));
  EXPECT_EQ(s->getVolRendSampler(), static_cast<ISolvaneFXVolRendSampler*>(static_cast<VolumeShader*>(&shader)));
  // With several base classes one object has several addresses, one per base. Each stored back
  // pointer is therefore compared after a cast to the type it is stored as, not as a raw address.
  EXPECT_EQ(shader.renderData.shader, static_cast<VolumeShader*>(&shader));
  EXPECT_EQ(shader.renderData.hostInterface, s);
  EXPECT_EQ(shader.renderInstance->shader, static_cast<VolumeShaderLumo*>(&shader));
  EXPECT_EQ(shader.renderInstance->volumeShader, &shader);
  // Index 1 is the simulator; 0 and 2 both give the node.
  EXPECT_EQ(shader.getHostObject(1), &simData);
  EXPECT_EQ(shader.getHostObject(0), &node);
  EXPECT_EQ(shader.getHostObject(2), &node);
  EXPECT_FALSE(shader.isLinkedShader(&shader));
  // The light is the address of a local int, so clearing must forget the pointer without freeing
  // what it points to.
  shader.fireLight = &simData;
  s->clearFireLight();
  EXPECT_EQ(shader.fireLight, nullptr);
}

TEST(VolumeShaderLumoMax, NullNodeAndSimulatorPrepareWithEmptyNamesAndRenderNothing) {
  HostScope host;
  LogFile log("vsmax_null");
  VolumeShaderLumoMax shader(nullptr, nullptr);
  EXPECT_EQ(shader.getHostObject(0), nullptr);
  EXPECT_EQ(shader.getHostObject(1), nullptr);
  rdtest::Simulator sim;
  // Preparation still reports success for a shader without node and simulator; what shows that
  // nothing was loaded is the absent channel 0 below.
  EXPECT_TRUE(prepareRenderData(sim.params(), &shader, 160, true, 0x105));
  // The line is made of the node's name and then the time. A node named fire at time 0 logs "fire
  // 0"; here the name is empty, which leaves two spaces before 160.
  EXPECT_TRUE(log.has("prepareRenderData() of  160\n"));
  EXPECT_FALSE(shader.renderChannels[0].isPresent());
  // No expectation follows, because returning is the whole demand: once with a simulator but a
  // null node, then with a null simulator as well.
  shader.checkRenderSettings(sim.params(), false);
  shader.checkRenderSettings(nullptr, false);
}

TEST(VolumeShaderLumoMax, TexturesThroughTheSampler) {
  maxstub::Node node(u"fire", 7);
  VolumeShaderLumoMax shader(&node, nullptr);
  // The three sizes differ so that a swapped axis changes the box-relative result.
  shader.gridSize[0] = 10;
  shader.gridSize[1] = 20;
  shader.gridSize[2] = 40;
  maxstub::ProbeMap world(maxstub::ProbeMap::kPoint), box(maxstub::ProbeMap::kBoxRelative);
  shader.renderData.textures[VolumeRenderData::kDiffuseTexture] = &world;
  shader.renderData.textures[VolumeRenderData::kSurfaceTexture] = &box;
  // Grid to world: scale 2, then move by (1, 2, 3).
  shader.renderData.mapToWorld.m.f[0] = LumoUtils::Vector(2, 0, 0);
  shader.renderData.mapToWorld.m.f[1] = LumoUtils::Vector(0, 2, 0);
  shader.renderData.mapToWorld.m.f[2] = LumoUtils::Vector(0, 0, 2);
  shader.renderData.mapToWorld.offs = LumoUtils::Vector(1, 2, 3);

  for (int slot = 0; slot < VolumeRenderData::kTextureSlots; ++slot)
    EXPECT_EQ(shader.hasTexture(slot), slot == 1 || slot == 3) << slot;
  // The slot number is tested at both ends: -1 and kTextureSlots lie just outside the array and
  // have to answer false instead of reading beside it.
  EXPECT_FALSE(shader.hasTexture(-1));
  EXPECT_FALSE(shader.hasTexture(VolumeRenderData::kTextureSlots));

  // Slot 0 has no map. The sample is then zero in all four parts, alpha included, so it adds
  // nothing.
  const LumoUtils::AColor none = shader.SampleTexture(0, LumoUtils::Vector(0.5f, 0.5f, 0.5f), LumoUtils::Vector(1, 1, 1));
  EXPECT_EQ(none.r, 0);
  EXPECT_EQ(none.g, 0);
  EXPECT_EQ(none.b, 0);
  EXPECT_EQ(none.a, 0);

  // The grid point is the third argument; the second is zero in both calls and does not show in
  // the results. For (5, 4, 10) the world map sees (11, 10, 23) and the box map sees (0, -0.6,
  // -0.5).
  const LumoUtils::Vector p(5, 4, 10);
  const LumoUtils::AColor w = shader.SampleTexture(1, LumoUtils::Vector(0, 0, 0), p);
  EXPECT_FLOAT_EQ(w.r, 2 * 5 + 1);
  EXPECT_FLOAT_EQ(w.g, 2 * 4 + 2);
  EXPECT_FLOAT_EQ(w.b, 2 * 10 + 3);
  // Box 0 to the grid size: per axis 2 p / n - 1.
  const LumoUtils::AColor r = shader.SampleTexture(3, LumoUtils::Vector(0, 0, 0), p);
  EXPECT_FLOAT_EQ(r.r, 2.0f * 5 / 10 - 1);
  EXPECT_FLOAT_EQ(r.g, 2.0f * 4 / 20 - 1);
  EXPECT_FLOAT_EQ(r.b, 2.0f * 10 / 40 - 1);
}

TEST(VolumeShaderLumoMax, VelocityFromTheBoundFrame) {
  maxstub::Node node(u"fire", 7);
  VolumeShaderLumoMax shader(&node, nullptr);
  // Asking for a velocity needs no check beforehand: without a bound frame the answer is zero
  // motion.
  EXPECT_EQ(shader.getVelocity(LumoUtils::Vector(1, 1, 1)).x, 0) << "no velocity frame";

  // Four cells a side, with channels 4, 5 and 6 holding the x, y and z velocity. Values are stored
  // with x running fastest, so cell (1, 2, 3) is item 1 + 4 * (2 + 4 * 3) = 57.
  rdtest::Frame f(4);
  for (int ch = 4; ch <= 6; ++ch) f.addChannel(ch, 0);
  // A linear field per channel: v = a x + b y + c z + d.
  const float coef[3][4] = {{1, 2, 3, 4}, {-2, 0.5f, 1, 0}, {0, 0, -1, 8}};
  // Linear interpolation reproduces a linear field exactly, also between cells, so the expected
  // value at a fractional point comes straight from the formula. A shifted cell or a swapped axis
  // would move the result away from it.
  for (int ch = 0; ch < 3; ++ch) {
    FloatGridHandle& h = f.frame->channels[4 + ch];
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          h.holder->values.items[x + 4 * (y + 4 * z)] = coef[ch][0] * x + coef[ch][1] * y + coef[ch][2] * z + coef[ch][3];
  }
  // Only the handle of channel 4 is passed, yet all three components are compared below, so the
  // shader has to take channels 5 and 6 from the frame itself.
  shader.setChannel(f.frame, VolumeShader::kSlotVelocity, f.frame->getChannel(4));
  shader.renderParams.play_speed = 1.5f;
  shader.renderParams.mbmult = 2.0f;
  // Play speed and blur multiplier both scale the stored velocity, here by 3. At (1, 2, 3) the
  // first channel holds 1 + 4 + 9 + 4 = 18, so 54 is expected; the other two hold 2 and 5 and give
  // 6 and 15.
  const float k = 1.5f * 2.0f;
  for (const LumoUtils::Vector& p : {LumoUtils::Vector(1, 2, 3), LumoUtils::Vector(0.25f, 1.5f, 2.75f),
                                     LumoUtils::Vector(2, 0.5f, 1)}) {
    const LumoUtils::Vector v = shader.getVelocity(p);
    const float got[3] = {v.x, v.y, v.z};
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(got[ch], k * (coef[ch][0] * p.x + coef[ch][1] * p.y + coef[ch][2] * p.z + coef[ch][3]), 1e-4)
          << p.x << " " << p.y << " " << p.z << " channel " << ch;
  }
  // f was declared after the shader and is destroyed before it, so the shader has to let go of the
  // frame first.
  shader.releaseChannels();
}

TEST(VolumeShaderLumoMax, ProgressOnlyOnAUIThread) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"VolumeShaderProgressOwner";
  RegisterClassW(&wc);
  // The window is created without the visible style and serves only as the main window that the
  // stubbed host reports.
  HWND main = CreateWindowExW(0, u"VolumeShaderProgressOwner", nullptr, WS_POPUP, 0, 0, 640, 480, nullptr, nullptr,
                              nullptr, nullptr);
  maxstub::setMainWindow(main);
  maxstub::Node node(u"fire", 7);
  VolumeShaderLumoMax shader(&node, nullptr);
  {
    // The scope makes the current thread the UI thread for as long as it lives. It ends before the
    // last startProgress, which runs on this same thread and still gets null.
    HostScope host;
    // Off the UI thread all four calls have no effect. The false from setProgress means "not
    // cancelled", so a worker that reports progress simply carries on. The join comes before
    // progressWindow is read, so the two threads never touch it at once.
    std::thread other([&] {
      EXPECT_EQ(shader.startProgress(), nullptr);
      shader.setProgressText("x");
      EXPECT_FALSE(shader.setProgress(1, 2));
      shader.endProgress();
    });
    other.join();
    EXPECT_EQ(shader.renderData.progressWindow, nullptr);

    LumoUtils::ProgressCallback* cb = shader.startProgress();
    SOLUtils::SolvaneProgressWnd* w = shader.renderData.progressWindow;
    ASSERT_NE(w, nullptr);
    // The callback is the window itself seen through its base class, not a separate object.
    EXPECT_EQ(cb, static_cast<LumoUtils::ProgressCallback*>(w));
    EXPECT_EQ(w->getAbort(), 0);
    EXPECT_NE(w->startTick, 0u) << "begun";
    shader.setProgressText("Building the light cache");
    EXPECT_FALSE(shader.setProgress(3, 10));
    EXPECT_EQ(w->total, 10);
    EXPECT_EQ(w->progress, 3);
    // Setting the flag by hand stands for the button. setProgress passes the abort on as its
    // return value, which is how a long calculation learns that it has to stop.
    w->cancelFlag = 1;
    EXPECT_TRUE(shader.setProgress(4, 10)) << "the user pressed Cancel";
    shader.endProgress();
    // Set again after the end so that the next start has something to clear; a cancel of one run
    // must not stop the following one.
    w->cancelFlag = 1;
    shader.startProgress();
    EXPECT_EQ(w->getAbort(), 0) << "a new start clears the abort";
    shader.endProgress();
  }
  EXPECT_EQ(shader.startProgress(), nullptr) << "no UI thread record";
  // The host forgets the window before it is destroyed, so no stale handle stays behind for later
  // tests.
  maxstub::setMainWindow(nullptr);
  DestroyWindow(main);
}

TEST(VolumeShaderLumoMax, CheckRenderSettings) {
  struct Case {
    const char* what;
    int rendMode;
    float rendstep;
    int levels;
    // Quiet holds back the messages but not the corrections: the quiet progressive row still
    // expects the light cache to be switched off.
    bool quiet;
    bool gi, maxRayIntens;
    uint32_t flags;
    int sampler;
    bool probabilistic;
    // The expected outcome: three messages, then whether the light cache flag survives.
    bool message1, message15, message9, lightCacheKept;
  };
  const uint32_t E = VolumeFlag::kEmission, D = VolumeFlag::kDiffuse, LC = VolumeFlag::kLightCache,
                 AL = VolumeFlag::kAdditionalLights;
  // Neighbouring rows mostly differ in one condition. In these rows the transparency message needs
  // mode 1. The GI message needs mode 0 or 1, Max ray intensity on and no additional lights. The
  // light cache is dropped in mode 0 for sampler 3 with diffuse, unless the render is
  // probabilistic. Steps of 0, below 0 or 1e-30 must give no message, since 33 / 1e-30 is far
  // beyond an int and converting such a value is undefined.
  const Case cases[] = {
      {"L 65 over 64 levels", 1, 0.5f, 64, false, false, false, 0, 0, false, true, false, false, true},
      {"L 65 within 65 levels", 1, 0.5f, 65, false, false, false, 0, 0, false, false, false, false, true},
      {"quiet", 1, 0.5f, 10, true, true, true, E, 0, false, false, false, false, true},
      {"rendstep 0", 1, 0.0f, 10, false, false, false, 0, 0, false, false, false, false, true},
      {"rendstep below 0", 1, -0.5f, 10, false, false, false, 0, 0, false, false, false, false, true},
      {"rendstep too small for an int", 1, 1e-30f, 10, false, false, false, 0, 0, false, false, false, false, true},
      {"GI with emission, mode 1", 1, 0.5f, 100, false, true, true, E, 0, false, false, true, false, true},
      {"GI with emission, mode 0", 0, 0.5f, 10, false, true, true, E, 0, false, false, true, false, true},
      {"GI, mode 2", 2, 0.5f, 10, false, true, true, E, 0, false, false, false, false, true},
      {"GI with additional lights", 0, 0.5f, 10, false, true, true, E | AL, 0, false, false, false, false, true},
      {"GI without Max ray intens", 0, 0.5f, 10, false, true, false, E, 0, false, false, false, false, true},
      {"progressive with light cache", 0, 0.5f, 10, false, false, false, LC | D, 3, false, false, false, true, false},
      {"progressive, quiet", 0, 0.5f, 10, true, false, false, LC | D, 3, false, false, false, false, false},
      {"progressive, probabilistic", 0, 0.5f, 10, false, false, false, LC | D, 3, true, false, false, false, true},
      {"progressive, mode 2", 2, 0.5f, 10, false, false, false, LC | D, 3, false, false, false, false, true},
      {"progressive without diffuse", 0, 0.5f, 10, false, false, false, LC, 3, false, false, false, false, true},
      {"another sampler", 0, 0.5f, 10, false, false, false, LC | D, 1, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    HostScope host;
    LogFile log("vsmax_check");
    rdtest::ProbabilisticScope atmospheric(c.probabilistic);
    rdtest::Simulator sim;
    sim.settings.setInt("rendMode", c.rendMode);
    maxstub::Node node(u"fire", 7);
    VolumeShaderLumoMax shader(&node, nullptr);
    // The grid's diagonal is sqrt(256 + 256 + 576) = 32.98 cells. At a step of 0.5 that makes
    // 65.97 steps, cut to 65, the number in the message: 64 allowed levels are too few and 65 are
    // enough.
    shader.gridSize[0] = 16;
    shader.gridSize[1] = 16;
    shader.gridSize[2] = 24;
    shader.renderParams.rendstep = c.rendstep;
    shader.flags = c.flags;
    LumoUtils::LumoCore core;
    core.settings.maxTransparencyLevels = c.levels;
    core.settings.giOn = c.gi;
    core.settings.maxRayIntensityOn = c.maxRayIntens;
    core.settings.imageSamplerType = c.sampler;
    shader.renderer = &core;
    shader.checkRenderSettings(sim.params(), c.quiet);
    EXPECT_EQ(log.has("increase the Max transparency levels of Lumo to about 65."), c.message1) << c.what;
    EXPECT_EQ(log.has("Rendering in GI mode without using the SolvaneFX Fire Lights"), c.message15) << c.what;
    EXPECT_EQ(log.has("Using the Progressive sampler with the Volume Light Cache"), c.message9) << c.what;
    // Rows that never set the flag also say "kept", so the expectation is joined with the flag the
    // row began with. For flags of 0 this expects it to stay off.
    EXPECT_EQ((shader.flags & LC) != 0, c.lightCacheKept && (c.flags & LC)) << c.what;

    // No renderer, or one without settings: nothing, the flag stays.
    shader.flags = c.flags;
    // Two ways of having no settings to check: first a null renderer, then a renderer whose
    // hasSettings is false.
    shader.renderer = nullptr;
    // A second log, so that messages of the first check are not counted against this part.
    LogFile quietLog("vsmax_check2");
    shader.checkRenderSettings(sim.params(), false);
    core.hasSettings = false;
    shader.renderer = &core;
    shader.checkRenderSettings(sim.params(), false);
    EXPECT_EQ(quietLog.text().find("fire:"), std::string::npos) << c.what;
    EXPECT_EQ(shader.flags, c.flags) << c.what;
  }
}

TEST(VolumeShaderLumoMax, MotionBlurSettingsAndTheSimulatorTransform) {
  maxstub::Node node(u"fire", 7);
  VolumeShaderLumoMax shader(&node, nullptr);
  // The record holds an on switch, then the start and the end of the blur interval. The switch
  // becomes the return value, while start and end are copied out in both cases.
  const int32_t on[3] = {1, -80, 80}, off[3] = {0, 10, 20};
  int start = 0, end = 0;
  bool velocity = true;
  EXPECT_TRUE(shader.getMotionBlurSettings(0, &node, on, &start, &end, &velocity));
  EXPECT_EQ(start, -80);
  EXPECT_EQ(end, 80);
  EXPECT_FALSE(velocity);
  // Set back to true, because the call before cleared it; otherwise the second check could pass on
  // the old value.
  velocity = true;
  EXPECT_FALSE(shader.getMotionBlurSettings(0, &node, off, &start, &end, &velocity));
  EXPECT_EQ(start, 10);
  EXPECT_EQ(end, 20);
  EXPECT_FALSE(velocity);

  // Without a record: the export's answer and outputs.
  int s1 = 5, e1 = 6, s2 = 5, e2 = 6;
  bool v1 = true, v2 = true;
  // Both calls begin with equal outputs, 5, 6 and true, so the comparison also holds for an output
  // that the export leaves as it was.
  const bool want = acquireMotionBlurSettingsLumo(160, &node, &s1, &e1, &v1);
  EXPECT_EQ(shader.getMotionBlurSettings(160, &node, nullptr, &s2, &e2, &v2), want);
  EXPECT_EQ(s2, s1);
  EXPECT_EQ(e2, e1);
  EXPECT_EQ(v2, v1);

  // The rows turn by a quarter about z, scale by 2 and move by (5, 6, 7), so neither rotation,
  // scale nor position is the identity.
  Matrix3 tm(Point3(0, 2, 0), Point3(-2, 0, 0), Point3(0, 0, 2), Point3(5, 6, 7));
  node.setObjTM(tm);
  Matrix3 expected;
  // Matrix3 carries flags that say which of its parts are the identity, and its operations may
  // skip those parts. The expected matrix starts without them, while out below starts with them,
  // so flags left standing from before would show.
  expected.SetIdentFlags(0);
  getSimulatorTFormIncludingXFormLumo(&node, 0, &expected);
  Matrix3 out;  // identity flags set
  EXPECT_EQ(shader.getSimulatorTransform(&out, &node, 0), &out);
  for (int r = 0; r < 4; ++r) {
    EXPECT_FLOAT_EQ(out[r].x, expected[r].x) << r;
    EXPECT_FLOAT_EQ(out[r].y, expected[r].y) << r;
    EXPECT_FLOAT_EQ(out[r].z, expected[r].z) << r;
  }
  EXPECT_EQ(out.GetIdentFlags(), expected.GetIdentFlags());
  // A rotation still marked as identity would be ignored by later matrix operations although the
  // rows hold a turn.
  EXPECT_EQ(out.GetIdentFlags() & ROT_IDENT, 0u);
  EXPECT_EQ(shader.getSimulatorTransform(nullptr, &node, 0), nullptr);
}

TEST(VolumeShaderLumoMax, SetTransformsBoxesTheGridAndTheInstance) {
  maxstub::Node node(u"fire", 7);
  VolumeShaderLumoMax shader(&node, nullptr);
  shader.gridSize[0] = 4;
  shader.gridSize[1] = 6;
  shader.gridSize[2] = 8;
  // Grid to world: a turn about z, scale 0.5, move (10, 0, -3).
  LumoUtils::Transform& g = shader.gridToWorld[0];
  // Each f entry is the image of one grid axis: x goes to +y and y to -x. The minimum and maximum
  // in world space thus come from different corners than in the grid.
  g.m.f[0] = LumoUtils::Vector(0, 0.5f, 0);
  g.m.f[1] = LumoUtils::Vector(-0.5f, 0, 0);
  g.m.f[2] = LumoUtils::Vector(0, 0, 0.5f);
  g.offs = LumoUtils::Vector(10, 0, -3);
  // The matrices at the opening and the closing of the shutter differ only in their offsets, so a
  // mix-up of the two shows at the end of the test.
  Matrix3 open(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(1, 2, 3));
  Matrix3 close(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(4, 5, 6));
  shader.setTransforms(false, &open, &close);
  // Corners (x, y, z) go to (10 - y / 2, x / 2, z / 2 - 3).
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  // The three bits of i choose the low or high end of each axis. Grid corner 0 lands on (10, 0,
  // -3), which is neither end of the result; the box runs from (7, 0, -3) to (10, 2, 1).
  for (int i = 0; i < 8; ++i) {
    const float x = i & 1 ? 4 : 0, y = i & 2 ? 6 : 0, z = i & 4 ? 8 : 0;
    const float w[3] = {10 - y / 2, x / 2, z / 2 - 3};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], w[a]);
      hi[a] = std::max(hi[a], w[a]);
    }
  }
  // The box follows gridToWorld alone. The opening offset of (1, 2, 3) is not part of it.
  const LumoUtils::Box box = shader.getBoundingBox();
  EXPECT_FLOAT_EQ(box.pmin.x, lo[0]);
  EXPECT_FLOAT_EQ(box.pmin.y, lo[1]);
  EXPECT_FLOAT_EQ(box.pmin.z, lo[2]);
  EXPECT_FLOAT_EQ(box.pmax.x, hi[0]);
  EXPECT_FLOAT_EQ(box.pmax.y, hi[1]);
  EXPECT_FLOAT_EQ(box.pmax.z, hi[2]);
  // The instance's own box stays the unit cube whatever the grid size is.
  const Box3& ob = shader.renderInstance->obBox;
  EXPECT_EQ(ob.pmin, Point3(0, 0, 0));
  EXPECT_EQ(ob.pmax, Point3(1, 1, 1));
  EXPECT_FLOAT_EQ(shader.shadeInst.objToWorldOpen.offs.x, 1);
  EXPECT_FLOAT_EQ(shader.shadeInst.objToWorldClose.offs.z, 6);
}

TEST(VolumeShaderLumoMax, ThreadDataAndTheRenderInstancePaths) {
  maxstub::Node node(u"fire", 7);
  // Taken outside the inner block, so the shader's destructor has run before the counts are
  // compared.
  Balance b;
  {
    VolumeShaderLumoMax shader(&node, nullptr);
    // With false the renderer is not looked up: the instance pointers are set, but there is no
    // thread count to make buffers from.
    shader.prepareThreadData(false);
    EXPECT_EQ(shader.geomGenerator.instanceData, shader.renderInstance->shadeDataTarget());
    EXPECT_EQ(shader.instanceShadeData, static_cast<LumoUtils::LumoShadeData*>(shader.renderInstance));
    EXPECT_EQ(shader.threadBuffers, nullptr) << "without the renderer";

    LumoUtils::LumoCore core;
    LumoUtils::LumoRenderGlobalContext global;
    global.renderer = &core;
    lumostub::setRenderGlobalContext(&global);
    // Counts from 1 to 4096 are accepted. The bad ones come after a good one on purpose, since the
    // buffers made for 4 threads have to be gone and the count 0, not left over. The final 2
    // leaves live buffers for the destructor to free.
    for (int threads : {4, 0, -3, 5000, 2}) {
      core.settings.numThreads = threads;
      shader.prepareThreadData(true);
      EXPECT_EQ(shader.renderer, &core);
      const bool sane = threads >= 1 && threads <= 4096;
      EXPECT_EQ(shader.threadBufferCount, sane ? threads : 0) << threads;
      EXPECT_EQ(shader.threadBuffers != nullptr, sane) << threads;
    }
    lumostub::setRenderGlobalContext(nullptr);

    Context context;
    LumoUtils::LumoShadeContext maxContext;
    context.maxContext = &maxContext;
    shader.bindContext(context);
    EXPECT_EQ(maxContext.boundInstance, static_cast<LumoUtils::LumoRenderInstance*>(shader.renderInstance));
    EXPECT_EQ(maxContext.lumoContext, &context);
    // Cleared by hand, because the next bind is expected to leave the field alone and would
    // otherwise still show the earlier instance.
    maxContext.boundInstance = nullptr;
    shader.flags |= VolumeFlag::kNotGeometry;
    shader.bindContext(context);
    EXPECT_EQ(maxContext.boundInstance, nullptr) << "no light instance";
    // Shading reaches the render instance even though the bind just before attached none; its call
    // counter goes from 0 to 1.
    shader.shadeSurface(context);
    EXPECT_EQ(shader.renderInstance->fullShadeCalls.load(), 1);
  }
  b.expectBalanced("thread buffers");
}

}  // namespace
