// The Sample operator over frames from the host's loader: the inside test, the values of each
// output from their channels turned and scaled as the node and grid transforms say, outputs
// sampled only when connected, the copies of the kept values, and steps of no length.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "GridFieldFrames.h"
#include "ThinkingParticleSample.h"

namespace {
using tptest::Affine;
using tptest::FieldFrame;
using tptest::FieldRig;

// The values are the operator's output port numbers, 0 for kVelocity to 6 for kSpeed. The
// recorder's inputs in SampleRig are listed in the same order, so a reordering here must be
// repeated there.
enum Out { kVelocity, kSmoke, kTemperature, kFuel, kColor, kViscosity, kSpeed };
// Must equal the number of entries in Out: disconnectAll() loops up to it, and the copy test
// treats ports from it upward as writing nothing.
constexpr int kOutputs = 7;
constexpr TimeValue kTime = 320;

// Linear fields of the grid point (trilinear sampling gives them exactly).
float smokeAt(float x, float y, float z) { return 1.0f + 0.5f * x + 0.25f * y + 0.125f * z; }
float temperatureAt(float x, float y, float z) { return 300.0f + 10 * x - 3 * y + 2 * z; }
float fuelAt(float x, float y, float z) { return 2.0f + x + y + z; }
float viscosityAt(float x, float y, float z) { return 0.5f + 0.1f * x + 0.2f * z + 0 * y; }
// Deliberately not the length of gridVelocityAt, so a result shows which source was used. At (2.5,
// 1.5, 3.25) this gives 7 + 2.5 - 0.75 + 0.8125 = 9.5625, while the velocity (1.75, -0.8125, 2.25)
// has a length of about 2.96.
float storedSpeedAt(float x, float y, float z) { return 7.0f + x - 0.5f * y + 0.25f * z; }
Point3 colourAt(float x, float y, float z) { return Point3(0.1f * x, 0.2f + 0.05f * y, 0.9f - 0.1f * z); }
// Linear shear in grid units.
Point3 gridVelocityAt(float x, float y, float z) { return Point3(1.0f + 0.5f * y, -0.25f * z, 2.0f + 0.1f * x); }

// Without fuel, slot 10 is left unset and stands for a channel the frame does not hold.
FieldFrame allChannels(bool withFuel = true) {
  FieldFrame f;
  // The three resolutions differ, so a mix-up of axes changes the results.
  f.res[0] = 6;
  f.res[1] = 5;
  f.res[2] = 7;
  // Grid transform: rotated 0.4 about a tilted axis, scaled (2, 3, 1.5), shifted.
  const double axis[3] = {0.6, 0, 0.8}, s[3] = {2, 3, 1.5}, t[3] = {1.5, -2, 0.5};
  const Affine F = tptest::rotScaleTrans(axis, 0.4, s, t);
  // Row i, column j goes to element 3 * i + j: the axes fill elements 0 to 8 and the translation 9
  // to 11.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) f.gridTransform[3 * i + j] = float(F.m[i][j]);
  f.timeScale = 0.04f;
  // Adapts a field of float coordinates to the integer grid points of a channel. The inner lambda
  // holds fn by value, so it stays usable after this function has returned the frame.
  auto at = [](auto fn) { return [fn](int x, int y, int z) { return fn(float(x), float(y), float(z)); }; };
  f.channels[1] = at(temperatureAt);
  f.channels[2] = at(smokeAt);
  f.channels[3] = at(storedSpeedAt);
  // Vectors are stored one component per channel: 4 to 6 hold the velocity in grid units, 7 to 9
  // the colour.
  f.channels[4] = at([](float x, float y, float z) { return gridVelocityAt(x, y, z).x; });
  f.channels[5] = at([](float x, float y, float z) { return gridVelocityAt(x, y, z).y; });
  f.channels[6] = at([](float x, float y, float z) { return gridVelocityAt(x, y, z).z; });
  f.channels[7] = at([](float x, float y, float z) { return colourAt(x, y, z).x; });
  f.channels[8] = at([](float x, float y, float z) { return colourAt(x, y, z).y; });
  f.channels[9] = at([](float x, float y, float z) { return colourAt(x, y, z).z; });
  if (withFuel) f.channels[10] = at(fuelAt);
  f.channels[22] = at(viscosityAt);
  return f;
}

// Node transform: rotated 1.1 about a tilted axis, scaled (0.5, 2, 1.25), moved.
Affine nodeTransform() {
  const double axis[3] = {0, 0.8, -0.6}, s[3] = {0.5, 2, 1.25}, t[3] = {10, -4, 3};
  return tptest::rotScaleTrans(axis, 1.1, s, t);
}

// A Sample operator on a node fed by a position source, with a recorder whose inputs the
// outputs can be connected to.
struct SampleRig {
  explicit SampleRig(FieldRig& field)
      : op(tptest::makeOperator(2)),
        recorder({{3, u"Velocity"}, {25, u"Smoke"}, {25, u"Temperature"}, {25, u"Fuel"}, {20, u"Color"},
                  {25, u"Viscosity"}, {25, u"Speed"}}),
        node(op),
        sourceNode(&source),
        recorderNode(&recorder) {
    maxstub::pickNode(op->GetParamBlock(0), ThinkingParticleSample::kNode, &field.sim.node);
    // Input 2 takes the position; input 0, used in a later test, is the On switch and stays
    // unconnected here.
    tpstub::connect(&sourceNode, 0, &node, 2);
    dyn.time = kTime;
    // The velocity is divided by this step length, so the tests that check it read the value back
    // from dyn.
    dyn.stepTicks = 160;
    dyn.system = &system;
  }
  ~SampleRig() { op->DeleteThis(); }
  void connect(std::initializer_list<int> outs) {
    // A failed ASSERT leaves only this method, not the calling test, and the remaining outputs
    // stay unconnected.
    for (int k : outs) ASSERT_TRUE(tpstub::connect(&node, k, &recorderNode, recorder.port(k)));
  }
  void disconnectAll() {
    for (int k = 0; k < kOutputs; ++k) tpstub::disconnect(&recorderNode, recorder.port(k));
  }
  // Port -1 with no result pointer makes the operator sample at the source's position and keep the
  // values. f() and p() then only read what was kept, so a step must come before them.
  void step(const Point3& world) {
    source.value = world;
    EXPECT_EQ(op->Calculate(-1, nullptr, &node, &dyn), 1);
  }
  float f(int port) {
    // The odd start value exposes a call that answers 1 without writing: it could not pass for a
    // sampled zero.
    float v = -12345;
    EXPECT_EQ(op->Calculate(port, &v, &node, &dyn), 1);
    return v;
  }
  Point3 p(int port) {
    Point3 v(-1, -1, -1);
    EXPECT_EQ(op->Calculate(port, &v, &node, &dyn), 1);
    return v;
  }
  // Reads all seven outputs, connected or not, with exact comparisons, so a tiny leftover or a NaN
  // counts as not zero.
  bool allZero() {
    return p(kVelocity) == Point3() && p(kColor) == Point3() && f(kSmoke) == 0 && f(kTemperature) == 0 &&
           f(kFuel) == 0 && f(kViscosity) == 0 && f(kSpeed) == 0;
  }

  // Members are initialised in this order whatever the constructor's list says, so op must stay
  // ahead of node, which is built from it.
  DynOP* op;
  tptest::PointSource source;
  tpstub::Recorder recorder;
  InOutNode node, sourceNode, recorderNode;
  MasterSystem system;
  DYN dyn;
};

void expectNear(const Point3& a, const Point3& b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// With resolution 4 the inside range on each axis is 0 <= g < 3. Just below 3 the sample lies
// between grid points 2 and 3; at 3 itself the upper neighbour would be 4, which does not exist.
// NaN must also count as outside, although every ordered comparison with it is false, so a test
// that only looks for "too small" or "too large" would let it in.
TEST(SampleOperator, InsideTestOnGridPoints) {
  FieldFrame f = allChannels();
  f.res[0] = f.res[1] = f.res[2] = 4;
  for (float& v : f.gridTransform) v = 0;
  f.gridTransform[0] = f.gridTransform[4] = f.gridTransform[8] = 1;  // grid = world
  FieldRig field(f);
  SampleRig rig(field);
  rig.connect({kVelocity, kSmoke, kTemperature, kFuel, kColor, kViscosity});
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float last = 3.0f, below = std::nextafter(3.0f, 0.0f);
  struct Case {
    Point3 g;
    bool inside;
  } cases[] = {
      {Point3(0, 0, 0), true},          {Point3(1, 2, 1.5f), true},      {Point3(below, below, below), true},
      {Point3(last, 1, 1), false},      {Point3(1, last, 1), false},     {Point3(1, 1, last), false},
      {Point3(-1e-6f, 1, 1), false},    {Point3(1, -1e-6f, 1), false},   {Point3(1, 1, -1e-6f), false},
      {Point3(nan, 1, 1), false},       {Point3(1, nan, 1), false},      {Point3(1, 1, nan), false},
      {Point3(inf, 1, 1), false},       {Point3(1, 1, inf), false},      {Point3(-inf, 1, 1), false},
  };
  for (const Case& c : cases) {
    // Each case starts from a step that is inside, so zeros after the second step prove that the
    // old values were cleared, not that none were ever kept.
    rig.step(Point3(1, 1, 1));
    ASSERT_FALSE(rig.allZero()) << "the previous step kept values";
    rig.step(c.g);
    const std::string what = std::to_string(c.g.x) + " " + std::to_string(c.g.y) + " " + std::to_string(c.g.z);
    if (!c.inside) {
      EXPECT_TRUE(rig.allZero()) << what;
      continue;
    }
    EXPECT_NEAR(rig.f(kSmoke), smokeAt(c.g.x, c.g.y, c.g.z), 1e-5f) << what;
    // Floats near 300 are about 3e-5 apart, hence a wider tolerance than for smoke.
    EXPECT_NEAR(rig.f(kTemperature), temperatureAt(c.g.x, c.g.y, c.g.z), 1e-3f) << what;
  }
}

TEST(SampleOperator, ValuesThroughTheNodeAndGridTransforms) {
  FieldRig field(allChannels(), nodeTransform());
  SampleRig rig(field);
  rig.connect({kVelocity, kSmoke, kTemperature, kFuel, kColor, kViscosity, kSpeed});
  const float step = float(rig.dyn.stepTicks);
  // With resolution 6, 5, 7 the coordinates must stay below 5, 4, 6. The points cover the first
  // cell, the last cell (4.9, 3.9, 5.9), the middle, and an exact grid point (3, 2, 1).
  for (const Point3& g : {Point3(0.5f, 0.5f, 0.5f), Point3(2.25f, 1.75f, 4.5f), Point3(4.9f, 3.9f, 5.9f),
                          Point3(0.01f, 0.01f, 0.01f), Point3(3, 2, 1)}) {
    rig.step(field.world(g));
    const std::string what = std::to_string(g.x) + " " + std::to_string(g.y) + " " + std::to_string(g.z);
    // The grid velocity is turned into a world direction, then scaled by timeScale / step = 0.04 /
    // 160 = 0.00025 to give movement per tick.
    const Point3 want = field.worldDir(gridVelocityAt(g.x, g.y, g.z)) * (field.frame.timeScale / step);
    // Relative to the expected length, because these velocities are so small that a fixed
    // tolerance like the one for smoke could hide real errors.
    const float tol = 2e-4f * tptest::length(want);
    expectNear(rig.p(kVelocity), want, tol, what + " velocity");
    // With Velocity connected as well, Speed ignores the stored channel, which would give 9.25 at
    // (3, 2, 1).
    EXPECT_NEAR(rig.f(kSpeed), tptest::length(want), tol) << what << " speed is the velocity's length";
    EXPECT_NEAR(rig.f(kSmoke), smokeAt(g.x, g.y, g.z), 1e-4f) << what;
    EXPECT_NEAR(rig.f(kTemperature), temperatureAt(g.x, g.y, g.z), 2e-3f) << what;
    EXPECT_NEAR(rig.f(kFuel), fuelAt(g.x, g.y, g.z), 1e-4f) << what;
    EXPECT_NEAR(rig.f(kViscosity), viscosityAt(g.x, g.y, g.z), 1e-4f) << what;
    expectNear(rig.p(kColor), colourAt(g.x, g.y, g.z), 1e-4f, what + " colour");
  }
}

TEST(SampleOperator, OnlyConnectedOutputsAreSampled) {
  FieldRig field(allChannels(false), nodeTransform());
  SampleRig rig(field);
  const Point3 g(2.5f, 1.5f, 3.25f);

  // Velocity stays unconnected, which is what makes Speed come from the stored channel, 9.5625 at
  // this point.
  rig.connect({kSpeed, kFuel});
  rig.step(field.world(g));
  EXPECT_NEAR(rig.f(kSpeed), storedSpeedAt(g.x, g.y, g.z), 1e-4f) << "only Speed: the stored channel, unscaled";
  EXPECT_EQ(rig.f(kFuel), 0.0f) << "the frame holds no fuel";
  EXPECT_EQ(rig.p(kVelocity), Point3());
  EXPECT_EQ(rig.f(kSmoke), 0.0f);
  EXPECT_EQ(rig.p(kColor), Point3());
  EXPECT_EQ(rig.f(kTemperature), 0.0f);
  EXPECT_EQ(rig.f(kViscosity), 0.0f);

  rig.disconnectAll();
  rig.connect({kSmoke, kColor});
  rig.step(field.world(g));
  EXPECT_NEAR(rig.f(kSmoke), smokeAt(g.x, g.y, g.z), 1e-4f);
  expectNear(rig.p(kColor), colourAt(g.x, g.y, g.z), 1e-4f, "colour");
  // The speed kept by the previous step must be gone, since each step replaces the whole set of
  // kept values and not just the connected ones.
  EXPECT_EQ(rig.f(kSpeed), 0.0f);

  rig.disconnectAll();
  rig.step(field.world(g));
  EXPECT_TRUE(rig.allZero()) << "a step with nothing connected still zeroes the kept values";
}

TEST(SampleOperator, CopiesFourBytesForFloatsAndTwelveForPoints) {
  FieldRig field(allChannels());
  SampleRig rig(field);
  rig.connect({kVelocity, kSmoke, kTemperature, kFuel, kColor, kViscosity, kSpeed});
  rig.step(field.world(Point3(1, 1, 1)));
  // Ports 7 and 8 lie past the last output: the call must still answer 1 but leave the buffer
  // alone. Port -1 is skipped because it runs a step instead of copying a value.
  for (int port = -1; port <= 8; ++port) {
    if (port == -1) continue;
    unsigned char buf[16];
    // Bytes beyond the expected size must keep this pattern. At 16 bytes the buffer leaves 4 to
    // catch an overrun even after a 12-byte point.
    std::memset(buf, 0xAB, sizeof buf);
    EXPECT_EQ(rig.op->Calculate(port, buf, &rig.node, &rig.dyn), 1);
    const size_t n = port == kVelocity || port == kColor ? 12 : port < kOutputs ? 4 : 0;
    for (size_t i = n; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xAB) << "port " << port << " byte " << i;
    if (n == 4) {
      float v;
      std::memcpy(&v, buf, 4);
      // Exact equality holds because both reads copy the same kept value, with no new step between
      // them.
      EXPECT_EQ(v, rig.f(port));
    } else if (n == 12) {
      float v[3];
      std::memcpy(v, buf, 12);
      EXPECT_EQ(Point3(v[0], v[1], v[2]), rig.p(port));
    }
  }
}

// A step of no length: no velocity per tick (zero, not inf), the rest as usual.
TEST(SampleOperator, StepsOfNoLengthKeepTheVelocityAtZero) {
  FieldRig field(allChannels(), nodeTransform());
  const Point3 g(2.5f, 1.5f, 3.25f);
  // Dividing by 0 would give infinity, and dividing by -160 would reverse the velocity; both
  // lengths must give zero instead.
  for (TimeValue ticks : {0, -160}) {
    SampleRig rig(field);
    rig.dyn.stepTicks = ticks;
    rig.connect({kVelocity, kSpeed, kSmoke});
    rig.step(field.world(g));
    EXPECT_EQ(rig.p(kVelocity), Point3()) << ticks;
    EXPECT_EQ(rig.f(kSpeed), 0.0f) << ticks;
    EXPECT_NEAR(rig.f(kSmoke), smokeAt(g.x, g.y, g.z), 1e-4f) << ticks;

    rig.disconnectAll();
    rig.connect({kSpeed});
    rig.step(field.world(g));
    EXPECT_NEAR(rig.f(kSpeed), storedSpeedAt(g.x, g.y, g.z), 1e-4f) << ticks << ": only Speed needs no division";
  }
}

TEST(SampleOperator, OffNoNodeOrNoFrameGiveZeros) {
  FieldRig field(allChannels());
  SampleRig rig(field);
  rig.connect({kSmoke});
  tpstub::Constant off(false), on(true);
  InOutNode offNode(&off), onNode(&on);

  // First shows that this setup gives a value other than zero, 1.875 at grid point (1, 1, 1), so
  // that the zeros that follow mean something.
  tpstub::connect(&onNode, 0, &rig.node, 0);
  rig.step(field.world(Point3(1, 1, 1)));
  EXPECT_NE(rig.f(kSmoke), 0.0f) << "On true";
  tpstub::connect(&offNode, 0, &rig.node, 0);
  rig.step(field.world(Point3(1, 1, 1)));
  EXPECT_EQ(rig.f(kSmoke), 0.0f) << "On false";
  // Removes the false switch, so the next zero can only come from the missing node.
  tpstub::disconnect(&rig.node, 0);

  // The cast gives the null a definite pointer type, so the value is set as a node.
  rig.op->GetParamBlock(0)->SetValue(ThinkingParticleSample::kNode, 0, static_cast<INode*>(nullptr));
  rig.step(field.world(Point3(1, 1, 1)));
  EXPECT_EQ(rig.f(kSmoke), 0.0f) << "no node";

  // The node is put back, which leaves the missing frame as the only reason for a zero.
  maxstub::pickNode(rig.op->GetParamBlock(0), ThinkingParticleSample::kNode, &field.sim.node);
  field.sim.cache.cacheTime = 9 * GetTicksPerFrame();  // a frame that was never written
  // A frame held from the earlier steps would belong to kTime, so this step asks at another time.
  rig.dyn.time = kTime + 1;
  rig.step(field.world(Point3(1, 1, 1)));
  EXPECT_EQ(rig.f(kSmoke), 0.0f) << "no frame";
}

}  // namespace
