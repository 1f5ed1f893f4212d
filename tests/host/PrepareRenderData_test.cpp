// Render data preparation: the option pairs, the render data's layout, the frame for a render
// time, motion blur and static transforms, the cutter, the checks and the light cache.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>

#include <max/maxtypes.h>
#include <max/render.h>

#include <lumo/lumalloc.h>

#include "../meshtree/MeshFixtures.h"
#include "HostFrames.h"
#include "RenderDataRig.h"
#include "max/MeshTreeMax.h"
#include "max/SimulatorMessages.h"
#include "max/GridTransforms.h"
#include "max/LoadRenderFrame.h"
#include "max/MotionBlurSetup.h"
#include "max/PrepareOptions.h"
#include "max/PrepareRenderData.h"
#include "max/RenderChecks.h"
#include "max/SimulatorAtmospheric.h"
#include "volume/VolumeShader.h"

using rdtest::Frame;
using rdtest::HostScope;
using rdtest::HostShader;
using rdtest::LogFile;
using rdtest::ScriptedSource;
using rdtest::Simulator;

namespace {

// The tests look for these fragments in the log text, so each is cut where its message becomes
// distinct. kMsg11 and kMsg24 share "Field3D cache read failed!" and differ only in the words
// after it; shortening either to the common part would let one message pass for the other.
const char kMsg3[] = "There is no Grid Velocity channel in the cache";
const char kMsg7Id[] = "with an 'ID' channel";
const char kMsg7Age[] = "with an 'Age' channel";
const char kMsg10[] = "The Render Cutter Geometry has open edges!";
const char kMsg11[] = "Field3D cache read failed! If the cache";
const char kMsg14[] = "data was downsampled";
const char kMsg22[] = "The 'Fully Visible' Fire Opacity Mode";
const char kMsg24[] = "Field3D cache read failed! Not enough memory!";
const char kMsg25[] = "OpenVDB cache read failed! Not enough memory!";
const char kMsg32[] = "Velocity Frame Blend will be";
const char kMsg34[] = "The input .kel file is damaged";
const char kMsg40[] = "KEL cache read failed! Not enough memory!";

// Row-vector product p * m: rows 0 to 2 are the images of the X, Y and Z axes and row 3 is the
// move. It is written out here so that expected values do not come from the code under test.
Point3 apply(const Matrix3& m, const Point3& p) {
  return Point3(p.x * m[0].x + p.y * m[1].x + p.z * m[2].x + m[3].x, p.x * m[0].y + p.y * m[1].y + p.z * m[2].y + m[3].y,
                p.x * m[0].z + p.y * m[1].z + p.z * m[2].z + m[3].z);
}

// Same convention as the Matrix3 version: f[0] to f[2] hold the images of the axes and offs the
// move. That shared layout is what lets expectSame compare f[i] with row i directly.
LumoUtils::Vector apply(const LumoUtils::Transform& t, const LumoUtils::Vector& p) {
  const LumoUtils::Vector* c = t.m.f;
  return LumoUtils::Vector(c[0].x * p.x + c[1].x * p.y + c[2].x * p.z + t.offs.x,
                           c[0].y * p.x + c[1].y * p.y + c[2].y * p.z + t.offs.y,
                           c[0].z * p.x + c[1].z * p.y + c[2].z * p.z + t.offs.z);
}

// The tolerance is wide because the points compared have usually been through an inverted and
// multiplied float transform, where the last digits are lost.
void expectNear(const LumoUtils::Vector& a, const Point3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-3f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-3f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-3f) << what;
}

// Compares entry by entry rather than by mapped points, with a looser bound for the move, whose
// values are larger than those of the axes in these tests.
void expectSame(const LumoUtils::Transform& t, const Matrix3& m, const char* what) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(t.m.f[i].x, m[i].x, 1e-5f) << what << " row " << i;
    EXPECT_NEAR(t.m.f[i].y, m[i].y, 1e-5f) << what << " row " << i;
    EXPECT_NEAR(t.m.f[i].z, m[i].z, 1e-5f) << what << " row " << i;
  }
  EXPECT_NEAR(t.offs.x, m[3].x, 1e-4f) << what;
  EXPECT_NEAR(t.offs.y, m[3].y, 1e-4f) << what;
  EXPECT_NEAR(t.offs.z, m[3].z, 1e-4f) << what;
}

// A grid transform G: object space to grid coordinates, scaled, rotated a quarter turn about Z
// and moved.
void setGridTransform(SolvaneFrameData* f) {
  // Three numbers for each axis image, then the move: x adds (0, 2, 0), y adds (-2, 0, 0), z adds
  // (0, 0, 2), and the move is (4, 4, 0). Object (1, 0, 0) therefore lands on grid (4, 6, 0). The
  // quarter turn makes a transposed or wrongly ordered matrix show up in the results.
  const float g[12] = {0, 2, 0, -2, 0, 0, 0, 0, 2, 4, 4, 0};
  for (int i = 0; i < 12; ++i) f->transform[i] = g[i];
}

// A node transform N: scale 3 and a move.
Matrix3 nodeTransform() { return Matrix3(Point3(3, 0, 0), Point3(0, 3, 0), Point3(0, 0, 3), Point3(10, -5, 2)); }

}  // namespace

// Each option takes two neighbouring bits. The upper bit of a pair works whether or not the frame
// is held, the lower one only when it is not held. The held state therefore has to be known before
// the word can be decoded.
TEST(PrepareOptions, ThePairsOfTheCallersWords) {
  // The first two members are the input, the rest the expected decoded switches in the order in
  // which they are compared below.
  struct Row {
    uint32_t options;
    bool held;
    bool displacement, cutter, lighting, mode2, quiet, displacementArg, motionBlur, lightCacheCheck;
  };
  // In 0x225 bits 5 and 9 skip the lighting and quiet the checks in both rows, while bits 0 and 2
  // skip displacement and cutter only without a held frame. 0xAAAA sets just the upper bits of the
  // pairs and 0x5555 just the lower ones, so those rows reach each switch through one kind of bit.
  const Row rows[] = {
      {0x105, false, true, true, false, false, true, false, false, false},
      {0x105, true, false, false, false, false, false, false, false, false},
      {0x225, false, true, true, true, false, true, false, false, false},
      {0x225, true, false, false, true, false, true, false, false, false},
      {0xAAAA, true, true, true, true, true, true, true, true, true},
      {0x5555, true, false, false, false, false, false, false, false, false},
      {0x5555, false, true, true, true, true, true, true, true, true},
  };
  for (const Row& r : rows) {
    const PrepareOptions o = prepareOptions(r.options, r.held);
    const std::string what = "options " + std::to_string(r.options) + (r.held ? " held" : " not held");
    EXPECT_EQ(o.skipDisplacement, r.displacement) << what;
    EXPECT_EQ(o.skipCutter, r.cutter) << what;
    EXPECT_EQ(o.skipLighting, r.lighting) << what;
    EXPECT_EQ(o.loadMode2, r.mode2) << what;
    EXPECT_EQ(o.quietChecks, r.quiet) << what;
    EXPECT_EQ(o.displacementArg, r.displacementArg) << what;
    EXPECT_EQ(o.skipMotionBlur, r.motionBlur) << what;
    EXPECT_EQ(o.skipLightCacheCheck, r.lightCacheCheck) << what;
  }
}

// The host and this code share the record by byte offset, so adding, removing or reordering a
// member moves what follows it and fails here.
TEST(VolumeRenderData, FieldsAtTheHostsOffsets) {
  // Pointers of 8 bytes, a transform of 12 floats, a SolArray of a table pointer, its items,
  // three int32 and padding (32 bytes).
  ASSERT_EQ(sizeof(SOLUtils::SolArray<INode*>), 32u);
  HostShader s(nullptr);
  const VolumeRenderData& rd = s.data;
  // Distance in bytes from the start of a live object. The field comes in by reference, so
  // pointers, arrays and transforms are measured in the same way.
  auto offsetOf = [](const VolumeRenderData& base, const auto& field) {
    return size_t(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&base));
  };
  struct Row {
    const char* name;
    size_t offset, expected;
  };
  // The offsets follow from the sizes: 15 texture pointers from 40 end at 160, and two transforms
  // of 48 bytes put objectToMap at 208 and preparedTime at 256. The four-byte time is padded to
  // 264 for the pointer that starts the next array, and two arrays of 32 bytes lead to 296 and
  // 328.
  const Row rows[] = {
      {"shader", offsetOf(rd, rd.shader), 0},
      {"hostInterface", offsetOf(rd, rd.hostInterface), 8},
      {"node", offsetOf(rd, rd.node), 16},
      {"simData", offsetOf(rd, rd.simData), 24},
      {"motionBlurOverride", offsetOf(rd, rd.motionBlurOverride), 32},
      {"textures", offsetOf(rd, rd.textures), 40},
      {"mapToWorld", offsetOf(rd, rd.mapToWorld), 40 + 15 * 8},
      {"objectToMap", offsetOf(rd, rd.objectToMap), 208},
      {"preparedTime", offsetOf(rd, rd.preparedTime), 256},
      {"fireLightNodes", offsetOf(rd, rd.fireLightNodes), 264},
      {"fireLights", offsetOf(rd, rd.fireLights), 296},
      {"progressWindow", offsetOf(rd, rd.progressWindow), 328},
  };
  for (const Row& r : rows) EXPECT_EQ(r.offset, r.expected) << r.name;
}

TEST(VolumeRenderData, ConstructedStateAndTheOverrideFreed) {
  maxstub::Node node(u"fire", 7);
  HostShader s(&node);
  const VolumeRenderData& rd = s.data;
  EXPECT_EQ(rd.shader, &s.core);
  EXPECT_EQ(rd.hostInterface, &s);
  EXPECT_EQ(rd.node, &node);
  // INT32_MIN marks a record that was never prepared, so a first call at an ordinary render time
  // is not mistaken for a repeat.
  EXPECT_EQ(rd.preparedTime, INT32_MIN);
  EXPECT_EQ(rd.motionBlurOverride, nullptr);
  for (Texmap* t : rd.textures) EXPECT_EQ(t, nullptr);
  expectSame(rd.mapToWorld, Matrix3(), "mapToWorld");
  expectSame(rd.objectToMap, Matrix3(), "objectToMap");
  EXPECT_EQ(rd.fireLightNodes.count, 0);
  EXPECT_EQ(rd.fireLightNodes.growDiv, 4);
  EXPECT_EQ(rd.fireLights.growDiv, 4);
  // The destructor frees a host-installed override (checked by LSan under ASan).
  s.data.motionBlurOverride = static_cast<MotionBlurOverride*>(lumalloc(sizeof(MotionBlurOverride)));
}

// A preparation is skipped when two things hold together: the time equals preparedTime and the
// shader already has a grid size. The steps below break one condition after the other.
TEST(PrepareRenderData, ASecondPreparationAtTheSameTimeIsSkippedOnceTheGridIsSet) {
  HostScope host;
  LogFile log;
  Simulator sim;
  maxstub::Node node(u"fire", 7);
  node.renderable = TRUE;
  HostShader s(&node);
  ScriptedSource source;
  // A shader whose grid size was never set prepares even at its prepared time.
  s.data.preparedTime = 160;
  EXPECT_TRUE(prepareRenderData(sim.params(), &s, 160, false, 0x105, source));
  EXPECT_EQ(source.loads, 1);
  EXPECT_FALSE(log.has("skip prepareRenderData()"));
  // Same arguments as the call before, yet the result is false: that call set the grid size, which
  // was the missing half of the condition. False here means that nothing was done, not that
  // something failed.
  EXPECT_FALSE(prepareRenderData(sim.params(), &s, 160, false, 0x105, source)) << "the grid size is set now";
  EXPECT_EQ(source.loads, 1);
  EXPECT_TRUE(log.has("skip prepareRenderData() preparedTime:160 t:160\n"));

  Frame f;
  source.frame = f.frame;
  EXPECT_TRUE(prepareRenderData(sim.params(), &s, 320, false, 0x105, source));
  EXPECT_TRUE(s.core.flags & VolumeFlag::kGridBound);
  EXPECT_EQ(s.data.preparedTime, 320);
  EXPECT_FALSE(prepareRenderData(sim.params(), &s, 320, false, 0x105, source));
  EXPECT_EQ(source.loads, 2) << "nothing loaded for the skipped preparation";
  EXPECT_TRUE(log.has("skip prepareRenderData() preparedTime:320 t:320\n"));
  EXPECT_TRUE(log.has("prepareRenderData() of fire 320\n"));
  // The grid size is still set, so the new time alone is enough to prepare again.
  EXPECT_TRUE(prepareRenderData(sim.params(), &s, 480, false, 0x105, source)) << "another time prepares";
  // 0x105 without a held frame skips nothing of the lighting; the thread data learns held.
  EXPECT_EQ(s.lightingTimes, (std::vector<int>{160, 320, 480}));
  EXPECT_EQ(s.threadData, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(source.modes, (std::vector<int>{0, 0, 0})) << "mode 1 loads as mode 0";
  // f is declared after s and is destroyed before it, so the channels bound to the frame are let
  // go while the frame still exists.
  s.core.releaseChannels();
}

// The two calls differ in both the option word and the held state. The vectors record one entry
// for each host call, so they show the order and the argument as well as the number of calls.
TEST(PrepareRenderData, OptionsOnAFrameThatIsNotHeldSkipLightingAndQuietTheChecks) {
  HostScope host;
  LogFile log;
  Simulator sim;
  HostShader s(nullptr);
  ScriptedSource source;
  Frame f;
  source.frame = f.frame;
  // Bit 5 of 0x225 skips the lighting and bit 9 quiets the checks, hence the empty lightingTimes
  // and the single true in settingsChecks.
  EXPECT_TRUE(prepareRenderData(sim.params(), &s, 0, false, 0x225, source));
  EXPECT_TRUE(s.lightingTimes.empty());
  EXPECT_EQ(s.settingsChecks, (std::vector<bool>{true}));
  sim.sim.hostFrameByte = 1;  // held: 0x105 is loud and lights
  // Bits 0, 2 and 8 of 0x105 count only for a frame that is not held, so with the byte set they
  // drop out and this call behaves like options 0.
  EXPECT_TRUE(prepareRenderData(sim.params(), &s, 160, false, 0x105, source));
  EXPECT_EQ(s.settingsChecks, (std::vector<bool>{true, false}));
  EXPECT_EQ(s.lightingTimes, (std::vector<int>{160}));
  EXPECT_EQ(s.threadData, (std::vector<bool>{false, true}));
  s.core.releaseChannels();
}

// A missing shader, missing simulator parameters or a host without a sampler ends the call with
// false. No scripted source is passed, as none of these calls is meant to get as far as a load.
TEST(PrepareRenderData, BadInputPreparesNothing) {
  Simulator sim;
  HostShader s(nullptr);
  EXPECT_FALSE(prepareRenderData(sim.params(), nullptr, 0, false, 0));
  EXPECT_FALSE(prepareRenderData(nullptr, &s, 0, false, 0));
  s.withSampler = false;
  EXPECT_FALSE(prepareRenderData(sim.params(), &s, 0, false, 0));
  // The prepared time must stay untouched after a failure. Had it become 0, a later call for time
  // 0 could be taken for a repeat.
  EXPECT_EQ(s.data.preparedTime, INT32_MIN);
}

// The shader has no node, as when it is not attached to a scene object. Steps that need one are
// passed over one by one, and the preparation as a whole still succeeds.
TEST(PrepareRenderData, ANullNodeSkipsNodeStepsAndPrepares) {
  HostScope host;
  LogFile log;
  Simulator sim;
  // The cutter is switched on but no gizmo is listed, so the cutter reference is expected to stay
  // null below.
  sim.settings.setInt("usegizmo", 1);
  sim.settings.setInt("earg", 1);
  HostShader s(nullptr);
  ScriptedSource source;
  Frame f;
  f.addChannel(1, 1.0f);
  source.frame = f.frame;
  s.motionBlur = true;  // never asked without a node
  EXPECT_TRUE(prepareRenderData(sim.params(), &s, 0, true, 0, source));
  EXPECT_TRUE(log.has("prepareRenderData() of  0\n"));
  EXPECT_EQ(s.nodeProperties, 0);
  EXPECT_TRUE(s.overrides.empty());
  EXPECT_EQ(sim.sim.simObject.cutter, nullptr);
  // Without a node only the persistlights setting could ask for fire lights, and it is not set
  // here, although earg is on.
  EXPECT_FALSE(wantsFireLights(&s.data, sim.params()));
  s.core.releaseChannels();
}

// loadRenderFrame through the scripted source: codes 0 to 7 and read errors in modes 0, 2, 3.
TEST(LoadRenderFrame, ResultCodesReadErrorsAndModes) {
  // code, readError and mode script the load; the remaining members say what must be left behind
  // in the simulator and in the log.
  struct Row {
    int code, readError, mode;
    bool changed;    // simFlags bits 0 and 1, loadStamp
    bool noTime;     // lastLoadTime reset
    std::vector<const char*> messages, silent;
  };
  // The whole set of load messages, used as the silent list by the rows in which nothing may be
  // posted.
  const std::vector<const char*> kAll = {kMsg7Id, kMsg7Age, kMsg11, kMsg14, kMsg24, kMsg25, kMsg32, kMsg34, kMsg40};
  // Read error 6 gives kMsg11, 7 gives kMsg24, 9 gives kMsg25 and 5 gives kMsg40, but codes 1 and
  // 6 suppress it. Mode 2 drops the warnings of codes 3 and 5 and still posts read errors; mode 3
  // drops the read errors too. The damaged-file message of code 7 appears in each mode tried. For
  // example, code 3 with error 5 in mode 2 posts kMsg40 and no channel warning.
  const Row rows[] = {
      {0, 0, 0, false, true, {}, kAll},
      {1, 6, 0, false, false, {}, kAll},
      {2, 0, 0, true, false, {}, kAll},
      {3, 0, 0, true, true, {kMsg7Id, "first, second"}, {kMsg7Age}},
      {4, 0, 0, true, true, {kMsg7Age, "first, second"}, {kMsg7Id}},
      {5, 0, 0, false, false, {kMsg32}, {kMsg7Id}},
      {6, 6, 0, true, true, {}, kAll},
      {7, 0, 0, false, true, {kMsg34}, {kMsg11}},
      {0, 6, 0, false, true, {kMsg11}, {kMsg24}},
      {2, 7, 0, true, false, {kMsg24}, {kMsg11}},
      {7, 9, 0, false, true, {kMsg34, kMsg25}, {kMsg40}},
      {0, 5, 0, false, true, {kMsg40}, {kMsg25}},
      {3, 5, 2, true, true, {kMsg40}, {kMsg7Id}},
      {5, 0, 2, false, false, {}, {kMsg32}},
      {7, 9, 2, false, true, {kMsg34, kMsg25}, {}},
      {0, 5, 3, false, true, {}, {kMsg40}},
      {7, 6, 3, false, true, {kMsg34}, {kMsg11}},
  };
  HostScope host;
  for (const Row& r : rows) {
    const std::string what =
        "code " + std::to_string(r.code) + " error " + std::to_string(r.readError) + " mode " + std::to_string(r.mode);
    LogFile log;
    Simulator sim;
    maxstub::Node node(u"smoke", 3);
    // Two separate frames: one already sits in the loader and the other is what the source hands
    // out, so each row starts with a frame that a load can replace.
    Frame previous, next;
    sim.sim.frameLoader.currentFrame = previous.frame;
    // An arbitrary value that no load here would write. Finding 1234 afterwards proves that the
    // field was left alone, as codes 1, 2 and 5 must do.
    sim.sim.lastLoadTime = 1234;
    ScriptedSource source;
    source.code = r.code;
    source.readError = r.readError;
    source.message = "first, second";
    source.frame = next.frame;
    FrameLoadResult out;
    loadRenderFrame(sim.params(), &out, 480, r.mode, &node, source);
    EXPECT_EQ(out.code, r.code) << what;
    EXPECT_EQ(std::string(out.message.text()), "first, second") << what;
    // The requested time is recorded for each code, including those that report a failed load.
    EXPECT_EQ(sim.sim.requestedTime, 480) << what;
    EXPECT_EQ(source.modes, (std::vector<int>{r.mode})) << what;
    // Both low bits must be set for a changed frame. Codes 2, 3, 4 and 6 set them, and the load
    // stamp becomes nonzero in the same cases.
    EXPECT_EQ((sim.sim.simFlags & 3u) == 3u, r.changed) << what;
    EXPECT_EQ(sim.sim.loadStamp != 0, r.changed) << what;
    EXPECT_EQ(sim.sim.lastLoadTime, r.noTime ? INT32_MIN : 1234) << what;
    // Only code 1, which keeps the frame in memory, leaves the counter at 0. Codes for failed
    // loads count as a change as well, because the former frame is no longer the one shown.
    EXPECT_EQ(sim.sim.framesChanged, r.code == 1 ? 0 : 1) << what;
    EXPECT_TRUE(source.swaps.empty()) << what << ": the frame's swap state matches ifyz 0";
    for (const char* m : r.messages) EXPECT_TRUE(log.has(m)) << what << ": " << m;
    for (const char* m : r.silent) EXPECT_FALSE(log.has(m)) << what << ": " << m;
  }
}

// The swap state that ifyz asks for is compared with the state the frame carries, and a swap is
// made only when they differ. A kept frame (code 1) is neither swapped nor reported as
// downsampled.
TEST(LoadRenderFrame, YZSwapDownsampledFrameAndSmoothingChange) {
  HostScope host;
  struct Row {
    int ifyz;
    uint8_t swapped;
    int code;
    std::vector<int> swaps;
  };
  // Swap argument 1 goes to swapped axes and 2 goes back: ifyz 1 on an unswapped frame gives {1},
  // ifyz 0 on a swapped one gives {2}, and equal states give nothing. The last row shows that code
  // 0 still swaps, whereas code 1 in the row before it does not.
  const Row rows[] = {{1, 0, 2, {1}}, {0, 1, 2, {2}}, {1, 1, 2, {}}, {1, 0, 1, {}}, {0, 1, 0, {2}}};
  for (const Row& r : rows) {
    LogFile log;
    Simulator sim;
    sim.settings.setInt("ifyz", r.ifyz);
    Frame f;
    f.frame->axesSwapped = r.swapped;
    // The flag is set in each row, so whether the downsampling message appears depends on the load
    // code alone.
    f.frame->flags |= FrameFlagDownsampled;
    ScriptedSource source;
    source.frame = f.frame;
    source.code = r.code;
    FrameLoadResult out;
    loadRenderFrame(sim.params(), &out, 0, 0, nullptr, source);
    EXPECT_EQ(source.swaps, r.swaps) << "ifyz " << r.ifyz << " swapped " << int(r.swapped) << " code " << r.code;
    EXPECT_EQ(log.has(kMsg14), r.code != 1) << "code " << r.code;
  }
  Simulator sim;
  ScriptedSource source;
  // Code 1 does not set the changed bits by itself, as the table of the test above shows. If they
  // are set here, the smoothing change did it.
  source.code = 1;
  source.smoothingChanged = true;
  FrameLoadResult out;
  loadRenderFrame(sim.params(), &out, 0, 0, nullptr, source);
  EXPECT_EQ(sim.sim.simFlags & 3u, 3u) << "a smoothing change marks the frame changed";
  EXPECT_EQ(source.smoothings, 1);
}

// The load is left out only when four things come together: mode 2, a held frame,
// kSkipFrameLoading and a loader time other than the requested one. After the first call each step
// takes away one of them and expects a load.
TEST(LoadRenderFrame, ModeTwoKeepsAHeldFrameAtAnotherTime) {
  Simulator sim;
  sim.sim.hostFrameByte = 1;
  sim.sim.simFlags = SimulatorLayout::kSkipFrameLoading;
  sim.sim.frameLoader.currentTime = 160;
  ScriptedSource source;
  FrameLoadResult out;
  // A leftover text, to show that the early return also clears the message and does not leave the
  // caller with that of an earlier load.
  out.message = "old";
  loadRenderFrame(sim.params(), &out, 320, 2, nullptr, source);
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(std::string(out.message.text()), "");
  EXPECT_EQ(source.loads, 0);
  // The requested time moves on even though nothing was loaded.
  EXPECT_EQ(sim.sim.requestedTime, 320);
  loadRenderFrame(sim.params(), &out, 320, 0, nullptr, source);
  EXPECT_EQ(source.loads, 1) << "mode 0 loads";
  sim.sim.frameLoader.currentTime = 320;
  loadRenderFrame(sim.params(), &out, 320, 2, nullptr, source);
  EXPECT_EQ(source.loads, 2) << "equal times load";
  sim.sim.frameLoader.currentTime = 160;
  // kFrameNotHeld overrides hostFrameByte, which is still 1, so the frame no longer counts as held
  // and mode 2 loads.
  sim.sim.simFlags = SimulatorLayout::kSkipFrameLoading | SimulatorLayout::kFrameNotHeld;
  loadRenderFrame(sim.params(), &out, 320, 2, nullptr, source);
  EXPECT_EQ(source.loads, 3) << "not held: loads";
}

// With no object to load from, the loader must give up its frame rather than go on showing an old
// one. Code 0 is the result, also when out held another code before.
TEST(LoadRenderFrame, WithoutACacheObjectTheFrameIsReleased) {
  Simulator sim;
  sim.sim.simBaseObject = nullptr;
  SolvaneFrameData* frame = acquireFrame(new SolvaneFrameData, true);
  acquireFrame(frame, false);  // a second reference, kept by the test
  ASSERT_EQ(frame->refCount, 2);
  sim.sim.frameLoader.currentFrame = frame;
  // Both loader pointers name the same frame but stand for one reference between them. Of the
  // count of 2 the other belongs to the test, so the release must take off exactly one; one for
  // each pointer would destroy the frame too early.
  sim.sim.frameLoader.loadedFrame = frame;
  FrameLoadResult out;
  out.code = 5;
  loadRenderFrame(sim.params(), &out, 0, 0);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(frame->refCount, 1) << "the loader's reference dropped";
  EXPECT_EQ(sim.sim.frameLoader.currentFrame, nullptr);
  EXPECT_EQ(sim.sim.frameLoader.loadedFrame, nullptr);
  // Gives back the reference the test took, which is the last one.
  releaseFrame(frame);
  // A base object without the cache interface counts as none.
  maxstub::Object other(GEOMOBJECT_CLASS_ID);
  sim.sim.simBaseObject = &other;
  loadRenderFrame(sim.params(), &out, 0, 0);
  EXPECT_EQ(out.code, 0);
}

// One shader goes through the cases in turn, so settings made early stay in force later. The
// channels are released between the calls, before the next call binds them again.
TEST(SetupMotionBlur, ShutterVelocitySlotAndTheGridPass) {
  HostScope host;
  LogFile log;
  maxstub::setTicksPerFrame(160);
  Simulator sim;
  maxstub::Node node(u"fire", 7);
  HostShader s(&node);
  Frame f;
  // Channels 4, 5 and 6 together make up the grid velocity. With the three present, the
  // missing-velocity warning must stay away for the whole test.
  for (int c = 4; c <= 6; ++c) f.addChannel(c, 1.0f);
  sim.sim.frameLoader.currentFrame = f.frame;
  // The shutter is open from 60 to 140 around render time 100 with 160 ticks to a frame: the
  // middle is (60 + 140) / 2 = 100, so the centre is 0, and the length is 80 / 160 = 0.5 frame.
  s.shutterStart = 60;
  s.shutterEnd = 140;

  // A velocity element without motion blur: shutter and slot 7, no transforms.
  s.velocityElement = true;
  // The result tells whether motion blur is on, not whether anything was set up: the shutter
  // values and the velocity slot are filled although it is false.
  EXPECT_FALSE(setupMotionBlur(&s.data, sim.params(), 100, nullptr));
  EXPECT_FLOAT_EQ(s.core.renderParams.shutterCentre, 0.0f);
  EXPECT_FLOAT_EQ(s.core.renderParams.shutterLength, 0.5f);
  EXPECT_EQ(s.core.renderChannels[VolumeShader::kSlotVelocity].holder, f.frame->channels[4].holder);
  EXPECT_TRUE(s.transformCalls.empty());
  s.core.releaseChannels();

  // Motion blur: the grid pass with -1, except in preview and in modes 4 to 6.
  s.velocityElement = false;
  s.motionBlur = true;
  s.core.renderParams.mbgrid = 1;
  struct Row {
    int rendMode;
    uint8_t preview;
    bool pass;
  };
  // Modes 3 and 7 stand on either side of the excluded range 4 to 6, and the last row has a mode
  // that allows the pass but is in preview. In the rows without a pass the result is still true
  // and moblur is still set.
  for (const Row& r : {Row{0, 0, true}, Row{3, 0, true}, Row{4, 0, false}, Row{5, 0, false}, Row{6, 0, false},
                       Row{7, 0, true}, Row{0, 1, false}}) {
    sim.settings.setInt("rendMode", r.rendMode);
    host.globals.previewMode = r.preview;
    s.gridPassArgs.clear();
    EXPECT_TRUE(setupMotionBlur(&s.data, sim.params(), 100, nullptr));
    EXPECT_EQ(s.gridPassArgs, r.pass ? std::vector<int>{-1} : std::vector<int>{}) << "mode " << r.rendMode;
    EXPECT_EQ(s.core.renderParams.moblur, 1);
    s.core.releaseChannels();
  }
  EXPECT_EQ(host.globals.abortFlag, 0);
  // An aborted pass aborts the render once.
  sim.settings.setInt("rendMode", 0);
  host.globals.previewMode = 0;
  s.gridPassResult = 1;
  // The pass reports an abort in both calls, but the flag must end at 1 and not 2. The result
  // stays true, so the caller learns of the abort from the flag.
  EXPECT_TRUE(setupMotionBlur(&s.data, sim.params(), 100, nullptr));
  EXPECT_TRUE(setupMotionBlur(&s.data, sim.params(), 100, nullptr));
  EXPECT_EQ(host.globals.abortFlag, 1);
  EXPECT_FALSE(log.has(kMsg3)) << "the frame has grid velocity";
  s.core.releaseChannels();

  // The override record goes to the host interface.
  MotionBlurOverride ovr{1, 10, 20};
  setupMotionBlur(&s.data, sim.params(), 100, &ovr);
  // The host interface receives the address of the record's first member, so the pointer must be
  // that of the caller's own record and not of a copy.
  EXPECT_EQ(s.overrides.back(), &ovr.on);
  s.core.releaseChannels();
  // No frame: false, after asking the host.
  sim.sim.frameLoader.currentFrame = nullptr;
  EXPECT_FALSE(setupMotionBlur(&s.data, sim.params(), 100, nullptr));
  EXPECT_EQ(s.core.renderParams.moblur, 1) << "the byte stays set without a frame";
}

// With motion blur the node is asked for its transform at both ends of the shutter, and each end
// gets its own world-to-grid transform. mapToWorld belongs to the open end.
TEST(SetupMotionBlur, TransformsAtShutterOpenAndClose) {
  maxstub::setTicksPerFrame(160);
  Simulator sim;
  maxstub::Node node(u"fire", 7);
  HostShader s(&node);
  Frame f;
  setGridTransform(f.frame);
  sim.sim.frameLoader.currentFrame = f.frame;
  s.motionBlur = true;
  s.shutterStart = 80;
  s.shutterEnd = 240;
  const Matrix3 open = nodeTransform();
  Matrix3 close = nodeTransform();
  // The node moves 10 units along X while the shutter is open, so an exchange of the two ends, or
  // use of one for both, gives a wrong grid position.
  close.SetTrans(Point3(20, -5, 2));
  // The keys are the shutter times themselves, 80 and 240, not the render time 160. With 160 ticks
  // to a frame, the interval is exactly one frame long.
  s.nodeAt[80] = open;
  s.nodeAt[240] = close;
  EXPECT_TRUE(setupMotionBlur(&s.data, sim.params(), 160, nullptr));
  EXPECT_FLOAT_EQ(s.core.renderParams.shutterCentre, 0.0f);
  EXPECT_FLOAT_EQ(s.core.renderParams.shutterLength, 1.0f);
  ASSERT_EQ(s.transformCalls.size(), 1u);
  EXPECT_TRUE(s.transformCalls[0].moblur);
  // Grid corner (4, 0, 2) is object point ((0 - 4) / -2 ... ): G maps object (x, y, z) to
  // (4 - 2y, 4 + 2x, 2z), so object (-2, 0, 1) lands on grid (4, 0, 2).
  const Point3 object(-2, 0, 1);
  const LumoUtils::Vector corner(4, 0, 2);
  // Object (-2, 0, 1) is at world (4, -5, 5) when the shutter opens and at (14, -5, 5) when it
  // closes. Both must come out as grid (4, 0, 2), since the smoke moves with its node.
  expectNear(apply(s.core.worldToGrid[0], LumoUtils::Vector(apply(open, object).x, apply(open, object).y,
                                                               apply(open, object).z)),
             Point3(4, 0, 2), "open");
  expectNear(apply(s.core.worldToGrid[1], LumoUtils::Vector(apply(close, object).x, apply(close, object).y,
                                                               apply(close, object).z)),
             Point3(4, 0, 2), "close");
  expectNear(apply(s.data.mapToWorld, corner), apply(open, object), "mapToWorld at open");
  expectNear(apply(s.data.objectToMap, corner), object, "objectToMap");
  s.core.releaseChannels();
}

// Muting changes the form of the warning and does not remove it: the log then carries the "Message
// (Muted)" line in place of the "[WARNING]" one.
TEST(SetupMotionBlur, WithoutGridVelocityMessageThreeOncePerPreparationUnlessMuted) {
  HostScope host;
  maxstub::setTicksPerFrame(160);
  for (bool muted : {false, true}) {
    LogFile log;
    Simulator sim;
    if (muted) sim.mute(3);
    maxstub::Node node(u"fire", 7);
    node.renderable = TRUE;
    HostShader s(&node);
    s.motionBlur = true;
    Frame f;
    // The Y and Z components are missing, and an incomplete velocity counts as none.
    f.addChannel(4, 1.0f);  // X only
    ScriptedSource source;
    source.frame = f.frame;
    // Options 0 neither skip motion blur nor quiet the checks, so the warning can be reached. The
    // second call below uses another time, as a repeat of time 0 would be skipped and would post
    // nothing.
    EXPECT_TRUE(prepareRenderData(sim.params(), &s, 0, false, 0, source));
    const std::string shown = std::string("[WARNING] fire: ") + kMsg3;
    EXPECT_EQ(log.count(shown), muted ? 0 : 1);
    EXPECT_EQ(log.count("Message (Muted): fire: There is no Grid Velocity"), muted ? 1 : 0);
    EXPECT_TRUE(prepareRenderData(sim.params(), &s, 160, false, 0, source));
    EXPECT_EQ(log.count(shown), muted ? 0 : 2) << "once per preparation";
    s.core.releaseChannels();
  }
  Simulator sim;
  HostShader s(nullptr);
  // Neither call may touch the missing node, frame or record; returning without a crash is the
  // whole check.
  warnNoGridVelocity(&s.data, sim.params(), false);  // no node, no frame: nothing
  warnNoGridVelocity(nullptr, sim.params(), false);
}

// Without motion blur a single node transform serves for both ends of the shutter, and world to
// grid is the way back through the node followed by the grid transform.
TEST(PrepareRenderData, StaticTransformsFromTheGridAndNodeTransforms) {
  Simulator sim;
  maxstub::Node node(u"fire", 7);
  HostShader s(&node);
  s.node = nodeTransform();
  Frame f;
  setGridTransform(f.frame);
  ScriptedSource source;
  source.frame = f.frame;
  // Differs from the 160 used elsewhere so that the duration can be told apart: 320 / 4800 is
  // about 0.0667 seconds. The setting is shared by the tests, so it is put back right after the
  // call.
  maxstub::setTicksPerFrame(320);
  ASSERT_TRUE(prepareRenderData(sim.params(), &s, 0, false, 0, source));
  maxstub::setTicksPerFrame(160);
  EXPECT_FLOAT_EQ(s.core.renderParams.frameDuration, 320 * 0.00020833334f) << "ticks per frame / 4800";
  EXPECT_EQ(s.nodeProperties, 1);
  // G maps object (x, y, z) to grid (4 - 2y, 4 + 2x, 2z); N maps object p to 3p + (10, -5, 2).
  for (const Point3& object : {Point3(0, 0, 0), Point3(-2, 0, 1), Point3(1.5f, 2, 2)}) {
    // Traced for object (-2, 0, 1): grid (4, 0, 2) and world (4, -5, 5). The expected points are
    // worked out by hand from both formulas, independently of any matrix inversion.
    const Point3 grid(4 - 2 * object.y, 4 + 2 * object.x, 2 * object.z);
    const Point3 world(3 * object.x + 10, 3 * object.y - 5, 3 * object.z + 2);
    const LumoUtils::Vector w(world.x, world.y, world.z), g(grid.x, grid.y, grid.z);
    expectNear(apply(s.core.worldToGrid[0], w), grid, "world to grid at open");
    expectNear(apply(s.core.worldToGrid[1], w), grid, "world to grid at close");
    expectNear(apply(s.data.mapToWorld, g), world, "mapToWorld");
    expectNear(apply(s.data.objectToMap, g), object, "objectToMap");
  }
  ASSERT_EQ(s.transformCalls.size(), 1u);
  EXPECT_FALSE(s.transformCalls[0].moblur);
  // The host gets the transforms in the renderer's layout, so they are converted back before the
  // comparison. Open and close are equal because nothing moves.
  expectSame(rendererTransform(s.transformCalls[0].open), nodeTransform(), "open");
  expectSame(rendererTransform(s.transformCalls[0].close), nodeTransform(), "close");
  s.core.releaseChannels();
}

// A grid or node transform that cannot be inverted leaves the shader without channels or
// transforms, and the preparation still succeeds.
TEST(PrepareRenderData, ATransformThatCannotBeInvertedRendersNothing) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* what;
    float grid[12];
    bool zeroNode;
    bool motionBlur;
  };
  // The zero rows make the determinant 0. The NaN sits only in the move, so looking at the axes
  // alone would miss it. 1e-39 is not zero, but its inverse, 1e39, is beyond the largest float of
  // about 3.4e38 and becomes infinite. The last two rows pair a good grid with a node scaled to
  // nothing.
  const Row rows[] = {
      {"zero-scaled grid", {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, false, false},
      {"zero-scaled grid, motion blur", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, false, true},
      {"NaN grid", {1, 0, 0, 0, 1, 0, 0, 0, 1, kNaN, 0, 0}, false, false},
      {"grid that overflows its inverse", {1e-39f, 0, 0, 0, 1e-39f, 0, 0, 0, 1e-39f, 0, 0, 0}, false, true},
      {"zero-scaled node", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, true, false},
      {"zero-scaled node, motion blur", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, true, true},
  };
  HostScope host;
  for (const Row& r : rows) {
    LogFile log;
    Simulator sim;
    maxstub::Node node(u"fire", 7);
    HostShader s(&node);
    s.motionBlur = r.motionBlur;
    if (r.zeroNode) s.node = Matrix3(Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0), Point3(1, 2, 3));
    Frame f;
    // Gives the frame something that could be bound, so that the empty slots below are due to the
    // transform and not to an empty frame.
    f.addChannel(2, 1.0f);
    for (int i = 0; i < 12; ++i) f.frame->transform[i] = r.grid[i];
    ScriptedSource source;
    source.frame = f.frame;
    EXPECT_TRUE(prepareRenderData(sim.params(), &s, 0, false, 0, source)) << r.what;
    EXPECT_TRUE(s.transformCalls.empty()) << r.what;
    for (int slot = 0; slot < VolumeShader::kRenderChannels; ++slot)
      EXPECT_EQ(s.core.renderChannels[slot].holder, nullptr) << r.what << " slot " << slot;
    EXPECT_TRUE(log.has("cannot be")) << r.what;
    // The map transforms must keep their constructed value rather than take a half-computed one.
    expectSame(s.data.mapToWorld, Matrix3(), r.what);
    for (int i = 0; i < 3; ++i) {
      // Samples of both shutter ends: no NaN or infinity from the failed inversion may reach the
      // transforms the shader keeps.
      EXPECT_TRUE(std::isfinite(s.core.worldToGrid[0].m.f[i].x)) << r.what;
      EXPECT_TRUE(std::isfinite(s.core.worldToGrid[1].offs.x)) << r.what;
    }
  }
}

// The fallback needs five conditions at once: rendMode 0 or 1, a renderer other than the second
// one, emission, probabilistic shading and opacity mode 1. The mode then becomes 0.
TEST(CheckFireOpacityMode, FallsBackUnderProbabilisticShading) {
  struct Row {
    int rendMode;
    bool secondRenderer, emission, probabilistic;
    int mode;
    bool quiet;
    bool message, fallback;
  };
  // The second row is the quiet case: the message stays away but the mode still falls back, so
  // quieting must not skip the correction. The rows after it each break one condition and must
  // leave the mode as it was.
  const Row rows[] = {
      {0, false, true, true, 1, false, true, true},   {1, false, true, true, 1, true, false, true},
      {2, false, true, true, 1, false, false, false}, {0, true, true, true, 1, false, false, false},
      {0, false, false, true, 1, false, false, false}, {0, false, true, false, 1, false, false, false},
      {0, false, true, true, 0, false, false, false}, {0, false, true, true, 2, false, false, false},
  };
  HostScope host;
  for (const Row& r : rows) {
    const std::string what = "mode " + std::to_string(r.rendMode) + (r.secondRenderer ? " second" : "") +
                             (r.emission ? " emission" : "") + (r.probabilistic ? " probabilistic" : "") +
                             " fom " + std::to_string(r.mode) + (r.quiet ? " quiet" : "");
    LogFile log;
    Simulator sim;
    sim.settings.setInt("rendMode", r.rendMode);
    sim.settings.setInt("fire_opacity_mode", r.mode);
    // Any class other than SECOND_RENDERER_CLASS_ID will do for the ordinary case, so the numbers
    // have no meaning of their own.
    maxstub::Renderer renderer(r.secondRenderer ? SECOND_RENDERER_CLASS_ID : Class_ID(0x1234, 0x5678));
    maxstub::setRenderer(RS_Production, &renderer);
    maxstub::Node node(u"fire", 7);
    HostShader s(&node);
    s.core.flags = r.emission ? uint32_t(VolumeFlag::kEmission) : 0u;
    s.core.renderParams.fire_opacity_mode = r.mode;
    rdtest::ProbabilisticScope probabilistic(r.probabilistic);
    checkFireOpacityMode(&s.data, sim.params(), r.quiet);
    EXPECT_EQ(log.has(kMsg22), r.message) << what;
    EXPECT_EQ(log.has("fire: The 'Fully Visible'"), r.message) << what;
    EXPECT_EQ(s.core.renderParams.fire_opacity_mode, r.fallback ? 0 : r.mode) << what;
    // The host's own settings check runs in each row, also where no fallback happens, and is told
    // whether to be quiet.
    EXPECT_EQ(s.settingsChecks, (std::vector<bool>{r.quiet})) << what;
    // The renderer lives on this iteration's stack, so the registered pointer is cleared before it
    // goes out of scope.
    maxstub::setRenderer(RS_Production, nullptr);
  }
  Simulator sim;
  checkFireOpacityMode(nullptr, sim.params(), false);
}

// Two questions must both be answered yes. The lights need a node that is renderable and not
// hidden, or persistlights in its place; and earg and al_enable must be on with rendMode 0 or 1.
TEST(WantsFireLights, NodeOrPersistAndTheEmissionSettings) {
  struct Row {
    bool node, renderable, hidden;
    int persist, earg, rendMode, al;
    bool wants;
  };
  // The eighth row has a node that does not render and the tenth has no node, and persistlights
  // makes both want lights. Without it, the same two situations give false in the sixth and ninth
  // rows.
  const Row rows[] = {
      {true, true, false, 0, 1, 0, 1, true},  {true, true, false, 0, 1, 1, 1, true},
      {true, true, false, 0, 1, 2, 1, false}, {true, true, false, 0, 0, 0, 1, false},
      {true, true, false, 0, 1, 0, 0, false}, {true, false, false, 0, 1, 0, 1, false},
      {true, true, true, 0, 1, 0, 1, false},  {true, false, false, 1, 1, 0, 1, true},
      {false, false, false, 0, 1, 0, 1, false}, {false, false, false, 1, 1, 0, 1, true},
  };
  for (const Row& r : rows) {
    Simulator sim;
    sim.settings.setInt("persistlights", r.persist);
    sim.settings.setInt("earg", r.earg);
    sim.settings.setInt("rendMode", r.rendMode);
    sim.settings.setInt("al_enable", r.al);
    maxstub::Node node(u"fire", 7);
    node.renderable = r.renderable;
    node.hiddenForRender = r.hidden;
    HostShader s(r.node ? &node : nullptr);
    EXPECT_EQ(wantsFireLights(&s.data, sim.params()), r.wants)
        << r.node << r.renderable << r.hidden << r.persist << r.earg << r.rendMode << r.al;
  }
  Simulator sim;
  EXPECT_FALSE(wantsFireLights(nullptr, sim.params()));
}

// The render cutter: the gizmo's tree becomes reference 0 of the simulator object; an open
// mesh posts message 10 unless muted (then no search).
TEST(PrepareRenderData, CutterTreeAndOpenEdges) {
  struct Row {
    const char* what;
    int faces;  // of the box's 12
    bool muted, message;
  };
  const Row rows[] = {{"closed box", 12, false, false}, {"open box", 11, false, true}, {"open box, muted", 11, true, false}};
  HostScope host;
  for (const Row& r : rows) {
    LogFile log;
    meshtest::MeshNode gizmo(901);
    meshtest::makeBox(gizmo.tri.mesh, Point3(-1, -1, -1), Point3(1, 1, 1));
    // Dropping one of the 12 triangles leaves its three edges with a face on one side only, which
    // is what makes the mesh open. TRUE keeps the remaining faces.
    gizmo.tri.mesh.setNumFaces(r.faces, TRUE);
    Simulator sim;
    if (r.muted) sim.mute(kMsgOpenCutterEdges);
    sim.settings.setInt("usegizmo", 1);
    sim.settings.setNodes("gizmo", {&gizmo.node});
    maxstub::Node node(u"fire", 7);
    node.renderable = TRUE;
    HostShader s(&node);
    ScriptedSource source;
    EXPECT_TRUE(prepareRenderData(sim.params(), &s, 0, false, 0, source)) << r.what;
    // Asks for the tree of the same gizmo again and expects the very pointer held by the simulator
    // object, so the tree must be shared between callers and not built anew for each.
    MeshTreeMax* tree = createMeshTreeMax(&gizmo.node, false, 0);
    ASSERT_NE(tree, nullptr) << r.what;
    EXPECT_EQ(sim.sim.simObject.cutter, tree) << r.what;
    EXPECT_EQ(log.has(std::string("[WARNING] ") + kMsg10), r.message) << r.what;
    EXPECT_FALSE(log.has(std::string("Message (Muted): ") + kMsg10)) << r.what << ": muted means no search";
    // Skipped: the reference stays.
    EXPECT_TRUE(prepareRenderData(sim.params(), &s, 160, false, 0x8, source)) << r.what;
    EXPECT_EQ(sim.sim.simObject.cutter, tree) << r.what;
    // Without a gizmo the reference is cleared.
    sim.settings.setNodes("gizmo", {});
    // Options 0 let the cutter step run again. Finding no gizmo, it must drop the old tree, or the
    // render would still be cut by a shape the user has removed.
    EXPECT_TRUE(prepareRenderData(sim.params(), &s, 320, false, 0, source)) << r.what;
    EXPECT_EQ(sim.sim.simObject.cutter, nullptr) << r.what;
  }
}

// The light cache cannot have its grid: false, the light cache switched off, the ramp tables
// freed and the out-of-memory byte set.
TEST(PrepareRenderData, ALightCacheOutOfMemoryDropsTheRamps) {
  HostScope host;
  LogFile log;
  Simulator sim;
  sim.settings.setInt("lightcache", 1);
  sim.settings.setInt("earg", 1);
  sim.settings.setInt("darg", 2);
  sim.settings.setInt("targ", 2);
  HostShader s(nullptr);
  Frame f(8);
  f.addChannel(1, 1.0f);
  f.addChannel(2, 1.0f);
  ScriptedSource source;
  source.frame = f.frame;
  // Taken after the frame was made, so the frame's own blocks do not enter the counts below.
  const int64_t before = lumostub::liveBlocks();
  sim.sim.buildEmissionTables(0);
  sim.sim.buildDiffuseColors(0);
  sim.sim.buildOpacityCurve(0);
  // Three builds make four blocks, since the emission step allocates both a curve and a colour
  // table.
  ASSERT_EQ(lumostub::liveBlocks(), before + 4);
  // The cache's cells (8^3 colours) fail; every ramp table is built already.
  lumostub::failAllocationsFrom(8 * 8 * 8 * sizeof(LumoUtils::Color));
  const bool prepared = prepareRenderData(sim.params(), &s, 0, true, 0, source);
  // The hooks come off before the first check, so that a later allocation does not fail as well.
  lumostub::resetAllocationHooks();
  EXPECT_FALSE(prepared);
  EXPECT_EQ(s.core.flags & VolumeFlag::kLightCache, 0u);
  EXPECT_EQ(sim.sim.emissionCurve, nullptr);
  EXPECT_EQ(sim.sim.emissionColors, nullptr);
  EXPECT_EQ(sim.sim.diffuseColors, nullptr);
  EXPECT_EQ(sim.sim.opacityCurve, nullptr);
  // The shader must not keep pointers into the freed tables, so its ramp pointers are cleared
  // along with the simulator's.
  EXPECT_EQ(s.core.emissionRamp, nullptr);
  EXPECT_EQ(s.core.opacityRamp, nullptr);
  EXPECT_EQ(s.core.lightCacheFailed, 1);
  // The preparation stops at the failed cache and does not go on to the lighting step.
  EXPECT_TRUE(s.lightingTimes.empty());
  EXPECT_EQ(sim.sim.rampBuilds[0], 1) << "nothing rebuilt: the tables were there";
  s.core.releaseChannels();
  // Frees what the shader itself still holds, so that the block count can return exactly to its
  // starting value.
  s.core.releaseVolumeShaderInternal();
  EXPECT_EQ(lumostub::liveBlocks(), before) << "the ramp tables are back";

  // With memory the cache is kept.
  Simulator again;
  again.settings.setInt("lightcache", 1);
  HostShader t(nullptr);
  // Same source and frame with a new simulator and shader, so nothing left over from the failed
  // run can influence the result.
  EXPECT_TRUE(prepareRenderData(again.params(), &t, 0, true, 0, source));
  EXPECT_NE(t.core.flags & VolumeFlag::kLightCache, 0u);
  EXPECT_EQ(t.core.lightCacheFailed, 0);
  t.core.releaseChannels();
}

// The real loader over a frame the host's writer made: the first preparation loads it, a
// second render time that maps to the same cache frame keeps it (code 1).
TEST(PrepareRenderData, EndToEndOverAWrittenCacheFrame) {
  HostScope host;
  LogFile log;
  maxstub::setTicksPerFrame(160);
  Simulator sim;
  sim.cache.path = hosttest::writeSmokeFrame(soltest::makeTempDir("prepare"), 0);
  sim.cache.playback = 1;
  // This setting ties each render time to one cache frame, which is how times 0 and 160 come to
  // ask for the same data further down.
  sim.settings.setInt("animmode", 1);  // every render time shows frame "t2f" 0
  sim.settings.setInt("targ", 2);
  maxstub::Node node(u"smoke", 5);
  node.renderable = TRUE;
  HostShader s(&node);
  // No source is passed, so the default loader reads the written file.
  ASSERT_TRUE(prepareRenderData(sim.params(), &s, 0, true, 0x105));
  SolvaneFrameData* frame = sim.sim.frameLoader.currentFrame;
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(sim.sim.framesChanged, 1);
  EXPECT_EQ(sim.sim.simFlags & 3u, 3u);
  EXPECT_NE(sim.sim.loadStamp, 0);
  EXPECT_EQ(sim.sim.requestedTime, 0);
  EXPECT_EQ(s.core.gridSize[0], hosttest::kResX);
  EXPECT_EQ(s.core.gridSize[1], hosttest::kResY);
  EXPECT_EQ(s.core.gridSize[2], hosttest::kResZ);
  EXPECT_NE(s.core.renderChannels[VolumeShader::kSlotOpacity].holder, nullptr);
  EXPECT_EQ(sim.cache.kinds, (std::vector<int>{100}));
  // World (node at the identity) to grid is the frame's grid transform.
  expectNear(apply(s.core.worldToGrid[0], LumoUtils::Vector(0, 0, 0)), Point3(1.5f, 1, 0.5f), "origin");
  // A step of 0.25 along world X moves one grid cell, from 1.5 to 2.5, which makes four cells to a
  // unit; the other two coordinates must not change.
  expectNear(apply(s.core.worldToGrid[0], LumoUtils::Vector(0.25f, 0, 0)), Point3(2.5f, 1, 0.5f), "x axis");

  // Clears the marks of the first load, so that the check after the second call sees only what
  // that call sets.
  sim.sim.simFlags = 0;
  // Time 160 is not the prepared time, so the preparation does run, and its channels are bound
  // anew from the frame already in memory.
  ASSERT_TRUE(prepareRenderData(sim.params(), &s, 160, true, 0x105));
  EXPECT_EQ(sim.sim.frameLoader.currentFrame, frame) << "the frame in memory is kept";
  EXPECT_EQ(sim.sim.framesChanged, 1) << "code 1: no frame change";
  EXPECT_EQ(sim.sim.simFlags & 3u, 0u);
  EXPECT_NE(s.core.renderChannels[VolumeShader::kSlotOpacity].holder, nullptr);
  s.core.releaseChannels();
  // The channels go first and then the loader's frame. The pointer is cleared afterwards, so that
  // nothing can reach the released frame through it.
  releaseFrame(sim.sim.frameLoader.currentFrame);
  sim.sim.frameLoader.currentFrame = nullptr;
}

// A node name too long for the warning's 1023 bytes is cut before a whole UTF-8 character.
TEST(SetupMotionBlur, TheNoVelocityWarningIsCutTo1023Bytes) {
  HostScope host;
  LogFile log;
  Simulator sim;
  // 1022 bytes of text plus a two-byte character make 1024, one more than fits. A plain cut at
  // 1023 would keep half of the character and leave invalid UTF-8.
  std::u16string name(1022, u'a');
  name += u"\u00e9";  // two bytes in UTF-8, bytes 1023 and 1024 of the text
  maxstub::Node node(name.c_str(), 7);
  HostShader s(&node);
  Frame f;
  sim.sim.frameLoader.currentFrame = f.frame;
  warnNoGridVelocity(&s.data, sim.params(), false);
  const std::string text = log.text();
  // The name fills the whole text, so none of the warning's own words remain and the line ends
  // straight after the last whole character.
  const std::string expected = "[WARNING] " + std::string(1022, 'a') + "\n";
  EXPECT_NE(text.find(expected), std::string::npos) << "1022 bytes: the next character would end past 1023";
  // The same call with quiet set must add nothing to the log, so the text is compared as a whole
  // with the copy taken before.
  warnNoGridVelocity(&s.data, sim.params(), true);
  EXPECT_EQ(log.text(), text) << "quiet";
}
