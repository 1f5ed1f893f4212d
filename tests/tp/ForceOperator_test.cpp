// The Force operator over frames from the host's loader: the blend toward the grid velocity
// with its draws replayed here, the box with its faces, deleting outside, the turn by the
// local curl of a rigid rotation, seeding and resets, and the faults of steps of no length, NaN
// positions and particles without mass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "GridFieldFrames.h"
#include "ThinkingParticleForce.h"

namespace {
using tptest::Affine;
using tptest::FieldFrame;
using tptest::FieldRig;
using F = ThinkingParticleForce;

constexpr TimeValue kTime = 480;

// A frame whose grid velocity (grid units) is v(g).
FieldFrame velocityFrame(std::function<Point3(const Point3&)> v, int res = 8, const float* gridTransform = nullptr) {
  FieldFrame f;
  f.res[0] = f.res[1] = f.res[2] = res;
  if (gridTransform)
    for (int i = 0; i < 12; ++i) f.gridTransform[i] = gridTransform[i];
  f.timeScale = 0.04f;
  // Channels 4, 5 and 6 hold the x, y and z of the velocity. Each lambda copies v, so the frame
  // can outlive this call; what v itself captures by reference must still be alive when the
  // channels are evaluated.
  for (int k = 0; k < 3; ++k)
    f.channels[4 + k] = [v, k](int x, int y, int z) { return v(Point3(float(x), float(y), float(z)))[k]; };
  return f;
}

Affine nodeTransform() {
  // The axis has length 1 (0.2304 + 0.36 + 0.4096). With three different scales, a skipped inverse
  // or a wrong order of transforms changes the expected numbers.
  const double axis[3] = {0.48, 0.6, 0.64}, s[3] = {1.5, 0.75, 2}, t[3] = {-3, 7, 1};
  return tptest::rotScaleTrans(axis, 0.9, s, t);
}
const float kGridTransform[12] = {0.8f, 0.6f, 0, -1.2f, 1.6f, 0, 0, 0, 1.25f, 2, -1, 0.5f};

// A Force operator on a node fed by the particle-data node, stepped by hand.
struct ForceRig {
  explicit ForceRig(FieldRig& field) : op(tptest::makeOperator(1)), node(op), dataNode(&data) {
    maxstub::pickNode(op->GetParamBlock(0), F::kNode, &field.sim.node);
    // Port 2 brings the particle in; without it the operator leaves the particle alone, even when
    // dyn.particle is set.
    tpstub::connect(&dataNode, 0, &node, 2);
    dyn.time = kTime;
    dyn.stepTicks = 160;
    dyn.system = &system;
  }
  ~ForceRig() { op->DeleteThis(); }
  IParamBlock2* block() { return op->GetParamBlock(0); }
  int add(const Point3& position, const Point3& velocity = Point3(), float mass = 1) {
    int id = -1;
    system.create(1, &id);
    system.SetPosition(id, position);
    system.SetVelocity(id, velocity);
    system.SetMass(id, mass);
    return id;
  }
  void step(int id, TimeValue ticks) {
    dyn.particle = id;
    dyn.stepTicks = ticks;
    // Output -1 with no buffer runs the step rather than reading a value. It answers 1 even where
    // nothing is done, so the tests without a node or frame come through here too.
    EXPECT_EQ(op->Calculate(-1, nullptr, &node, &dyn), 1);
  }

  // The declaration order matters: node is built from op and dataNode from data, so both must come
  // first.
  DynOP* op;
  tpstub::ParticleData data;
  InOutNode node, dataNode;
  MasterSystem system;
  DYN dyn;
};

void expectNear(const Point3& a, const Point3& b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

void expectSameMatrix(const Matrix3& a, const Matrix3& b, float tol, const std::string& what) {
  for (int i = 0; i < 4; ++i) expectNear(a[i], b[i], tol, what + " row " + std::to_string(i));
}

// The influence after the variation draw, and the blend weight, as the step computes them.
double blendWeight(double influence, double variation, TimeValue ticks, double r) {
  // Influence is a share per second (4800 ticks), so the part of the old velocity kept is (1 - i)
  // to the power of the elapsed seconds. At 50% a 2400-tick step has weight 1 - sqrt(0.5) = 0.293,
  // and two of them leave 0.5, as one full second does. At 100% the weight is 1 for any positive
  // length.
  double i = influence * 0.01;
  // The draw can only lower the influence: 30% with 40% variation ends between 18% and 30%.
  i = i - r * (variation * 0.01 * i);
  // Above 1 the power below would have a negative base, which with a fractional exponent is NaN.
  i = i < 0 ? 0 : i > 1 ? 1 : i;
  return 1 - std::pow(1 - i, ticks / 4800.0);
}

// Rotates p right-handed about the unit axis k by angle.
Point3 rotate(const Point3& p, const Point3& k, double angle) {
  // The part of p along k stays and the rest turns about it, so k must have length 1. A quarter
  // turn about z takes x to y.
  const double c = std::cos(angle), s = std::sin(angle);
  const Point3 kxp = CrossProd(k, p);
  const double kp = DotProd(k, p);
  return Point3(float(p.x * c + kxp.x * s + k.x * kp * (1 - c)), float(p.y * c + kxp.y * s + k.y * kp * (1 - c)),
                float(p.z * c + kxp.z * s + k.z * kp * (1 - c)));
}

// R x A: each row of A's 3x3 part is turned first, then A applies; A's translation stays.
Matrix3 turned(const Matrix3& A, const Point3& axis, double angle) {
  // The three turned unit axes, carried through A, are the rows of the product; the turn thus
  // happens in the particle's own frame, before its alignment.
  return Matrix3(A.VectorTransform(rotate(Point3(1, 0, 0), axis, angle)),
                 A.VectorTransform(rotate(Point3(0, 1, 0), axis, angle)),
                 A.VectorTransform(rotate(Point3(0, 0, 1), axis, angle)), A.GetTrans());
}

TEST(ForceOperator, BlendTableWithTheDrawsReplayed) {
  const Point3 gridV(1.5f, -0.5f, 2.0f);
  FieldRig field(velocityFrame([&](const Point3&) { return gridV; }, 8, kGridTransform), nodeTransform());
  struct Case {
    float influence, variation;
    TimeValue ticks;
    bool ignorePlaySpeed;
  } cases[] = {
      {100, 0, 160, false}, {100, 0, 2400, false}, {100, 0, 4800, false}, {50, 0, 4800, false},
      {50, 0, 2400, false}, {30, 40, 160, false},  {80, 100, 1000, true}, {0, 0, 160, false},
      {65, 20, 4800, true}, {100, 60, 800, false},
  };
  const Point3 old(0.3f, 0.2f, -0.1f);
  const Point3 w = field.worldDir(gridV);
  for (const Case& c : cases) {
    ForceRig rig(field);
    rig.block()->SetValue(F::kInfluence, 0, c.influence);
    rig.block()->SetValue(F::kInfluenceVariation, 0, c.variation);
    rig.block()->SetValue(F::kIgnorePlaySpeed, 0, c.ignorePlaySpeed ? 1 : 0);
    rig.block()->SetValue(F::kRotate, 0, 0);
    rig.block()->SetValue(F::kSeed, 0, 321);
    // One generator serves all three particles: each step inside the box takes one draw, and the
    // second particle continues where the first stopped.
    TP_Random48 replay;
    replay.srand48(321);
    const Point3 inside = field.world(Point3(3.3f, 4.1f, 2.7f));
    for (int n = 0; n < 3; ++n) {
      const int id = rig.add(inside, old);
      rig.step(id, c.ticks);
      const double U = blendWeight(c.influence, c.variation, c.ticks, replay.drand48());
      const double s = c.ignorePlaySpeed ? 0.03333 : field.frame.timeScale;
      // The scaled grid velocity over the step's ticks is a velocity per tick. With 50% over 4800
      // ticks, U is 0.5 and the result is half of w x 0.04 / 4800 plus half of the old velocity.
      const Point3 want = w * float(s / c.ticks * U) + old * float(1 - U);
      expectNear(rig.system.Velocity(id), want, 1e-5f * tptest::length(want) + 1e-9f,
                 std::to_string(c.influence) + "% " + std::to_string(c.variation) + "% " + std::to_string(c.ticks));
    }
  }
}

TEST(ForceOperator, FullInfluenceTakesTheScaledGridVelocity) {
  const Point3 gridV(1.5f, -0.5f, 2.0f);
  FieldRig field(velocityFrame([&](const Point3&) { return gridV; }, 8, kGridTransform), nodeTransform());
  const Point3 w = field.worldDir(gridV);
  for (TimeValue ticks : {160, 2400, 4800}) {
    ForceRig rig(field);
    rig.block()->SetValue(F::kRotate, 0, 0);
    // The old velocity is huge beside the expected one, so even a tiny leftover share of it would
    // show.
    const int id = rig.add(field.world(Point3(4, 4, 4)), Point3(1e3f, -1e3f, 5e2f));
    rig.step(id, ticks);
    const Point3 want = w * (field.frame.timeScale / float(ticks));
    expectNear(rig.system.Velocity(id), want, 1e-5f * tptest::length(want), "ticks " + std::to_string(ticks));
  }
  // Port 3 above 100 clamps to 1.
  ForceRig rig(field);
  // 10% in the block would leave most of the old velocity, so the full takeover below can come
  // only from the 250 on port 3, which wins over the block and is held at 100%.
  rig.block()->SetValue(F::kInfluence, 0, 10.0f);
  rig.block()->SetValue(F::kRotate, 0, 0);
  tpstub::Constant big(250.0f);
  InOutNode bigNode(&big);
  tpstub::connect(&bigNode, 0, &rig.node, 3);
  const int id = rig.add(field.world(Point3(4, 4, 4)), Point3(7, 7, 7));
  rig.step(id, 160);
  const Point3 want = w * (field.frame.timeScale / 160.0f);
  expectNear(rig.system.Velocity(id), want, 1e-5f * tptest::length(want), "port 3 at 250%");
}

TEST(ForceOperator, TwoHalfStepsEqualOneFullStepInAZeroField) {
  FieldRig field(velocityFrame([](const Point3&) { return Point3(); }), Affine());
  for (float influence : {50.0f, 10.0f, 90.0f}) {
    ForceRig rig(field);
    rig.block()->SetValue(F::kInfluence, 0, influence);
    const Point3 v0(2, -1, 0.5f);
    const int full = rig.add(Point3(3, 3, 3), v0), halves = rig.add(Point3(3, 3, 3), v0);
    rig.step(full, 4800);
    rig.step(halves, 2400);
    rig.step(halves, 2400);
    // At 50% each half step keeps 0.7071 of the velocity, and 0.7071 squared is the 0.5 of the
    // full step. A weight linear in time would keep 0.75 twice, which is 0.5625.
    expectNear(rig.system.Velocity(halves), rig.system.Velocity(full), 1e-6f, "influence " + std::to_string(influence));
    expectNear(rig.system.Velocity(full), v0 * (1 - influence / 100), 1e-6f, "one full step");
  }
}

TEST(ForceOperator, BoxFacesAreInsideAndDeletingOutside) {
  FieldRig field(velocityFrame([](const Point3&) { return Point3(1, 2, 3); }), Affine());
  // Eight cells a side put the box at 0 to 7 with the faces included; past is the next float above
  // 7, the smallest step out.
  const float top = 7.0f, past = std::nextafter(7.0f, 8.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Point3 p;
    bool inside;
  } cases[] = {
      {Point3(top, top, top), true}, {Point3(0, 0, 0), true},        {Point3(past, 3, 3), false},
      {Point3(3, past, 3), false},   {Point3(3, 3, past), false},    {Point3(-1e-6f, 3, 3), false},
      {Point3(nan, 3, 3), false},    {Point3(3, 3, nan), false},
  };
  for (bool remove : {false, true}) {
    for (const Case& c : cases) {
      ForceRig rig(field);
      rig.block()->SetValue(F::kDeleteOutside, 0, remove ? 1 : 0);
      Matrix3 align;
      align.SetRow(0, Point3(0, 1, 0));
      align.SetRow(1, Point3(-1, 0, 0));
      const Point3 old(0.5f, 0.5f, 0.5f);
      const int id = rig.add(c.p, old);
      rig.system.SetAlignment(id, align);
      rig.step(id, 160);
      const std::string what = std::to_string(c.p.x) + " " + std::to_string(c.p.y) + " " + std::to_string(c.p.z) +
                               (remove ? " delete" : " keep");
      if (c.inside) {
        EXPECT_TRUE(rig.system.alive(id)) << what;
        EXPECT_NE(rig.system.Velocity(id), old) << what;
        continue;
      }
      // Outside, the particle lives on unless deleting is enabled, and in both cases its velocity
      // and alignment keep their exact values.
      EXPECT_EQ(rig.system.alive(id), !remove) << what;
      EXPECT_EQ(rig.system.Velocity(id), old) << what;
      expectSameMatrix(rig.system.Alignment(id), align, 0, what);
    }
  }
}

// A NaN grid point never reaches the loader's sampling.
class CountingLoader final : public ITPFrameLoader {
 public:
  explicit CountingLoader(ITPFrameLoader& inner) : inner(inner) {}
  int samples = 0;
  int32_t loadFrame(SolvaneFrameData** out, int32_t frame, const char* path, const char* mapping, bool a, bool b,
                    bool c, bool d, bool e) override {
    return inner.loadFrame(out, frame, path, mapping, a, b, c, d, e);
  }
  void releaseFrame(SolvaneFrameData* frame) override { inner.releaseFrame(frame); }
  FloatGridHandle* getChannel(SolvaneFrameData* frame, int32_t channel) override {
    return inner.getChannel(frame, channel);
  }
  int32_t sampleChannels(SolvaneFrameData* frame, const Point3& g, int32_t first, int32_t count, float* out) override {
    ++samples;
    return inner.sampleChannels(frame, g, first, count, out);
  }
  void getGridBox(float box[6], SolvaneFrameData* frame, int32_t reserved) override {
    inner.getGridBox(box, frame, reserved);
  }

 private:
  ITPFrameLoader& inner;
};

TEST(ForceOperator, NaNPositionsAreOutsideAndNeverSampled) {
  FieldRig field(velocityFrame([](const Point3&) { return Point3(1, 2, 3); }), Affine());
  CountingLoader counting(field.loader);
  // Takes the place of the field's loader. It is a local, so the field's own is put back at the
  // end of the test.
  setFrameLoader(&counting);
  ForceRig rig(field);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const int id = rig.add(Point3(nan, nan, nan), Point3(1, 1, 1));
  rig.step(id, 160);
  // NaN fails every ordered comparison, so a box test that rejects what is below or above the
  // faces would let it through to the loader.
  EXPECT_EQ(counting.samples, 0);
  EXPECT_EQ(rig.system.Velocity(id), Point3(1, 1, 1));
  const int inside = rig.add(Point3(3, 3, 3));
  rig.step(inside, 160);
  EXPECT_EQ(counting.samples, 7) << "one sample and six neighbours";
  setFrameLoader(&field.loader);
}

// Rigid rotation v = W x (g - c) in grid units.
Point3 rigid(const Point3& W, const Point3& c, const Point3& g) { return CrossProd(W, g - c); }

TEST(ForceOperator, TurnByTheCurlOfARigidRotation) {
  const Point3 W(0.3f, -0.2f, 0.6f), c(3.5f, 3.5f, 3.5f);
  FieldRig field(velocityFrame([&](const Point3& g) { return rigid(W, c, g); }), Affine());
  // From the identity, a turn applied on the wrong side would give the same result, so the
  // alignment starts out turned. It also has a translation, which has to survive.
  Matrix3 start = RotAngleAxisMatrix(Point3(0, 0.6f, 0.8f), 0.5f);
  start.SetTrans(Point3(9, 8, 7));
  // The sum of e x (W x e) over the six unit offsets, e left out where it leaves the box.
  auto curl = [&](const Point3& g) {
    Point3 a;
    for (int k = 0; k < 6; ++k) {
      Point3 e;
      e[k % 3] = k < 3 ? 1.0f : -1.0f;
      const Point3 n = g + e;
      if (n[k % 3] < 0 || n[k % 3] > 7) continue;
      // W x e is the neighbour's velocity relative to the particle. Each term is W less its part
      // along e, so six terms sum to 6W - 2W = 4W. At g = (7, 3, 3) the +x neighbour is dropped
      // with its (0, -0.2, 0.6), and the sum is (1.2, -0.6, 1.8), which changes the axis as well
      // as the angle.
      a += CrossProd(e, CrossProd(W, e));
    }
    return a;
  };
  EXPECT_EQ(curl(Point3(3, 3, 3)), W * 4.0f) << "the test's sum";
  struct Case {
    Point3 g;
    float mass, influence;
    TimeValue ticks;
  } cases[] = {
      {Point3(3, 3, 3), 1, 100, 160},    {Point3(2.5f, 4, 1.25f), 2.5f, 100, 2400},
      {Point3(7, 3, 3), 1, 100, 160},    {Point3(0, 3, 7), 0.5f, 100, 480},
      {Point3(3, 3, 3), 1, 50, 4800},
  };
  for (const Case& cs : cases) {
    ForceRig rig(field);
    rig.block()->SetValue(F::kInfluence, 0, cs.influence);
    const int id = rig.add(cs.g, Point3(), cs.mass);
    rig.system.SetAlignment(id, start);
    rig.step(id, cs.ticks);
    const Point3 a = curl(cs.g);
    const double U = blendWeight(cs.influence, 0, cs.ticks, 0);
    // In the first case |W| is 0.7, so the sum has length 2.8; 160 ticks are 1/30 s, and 2.8 / 30
    // / 0.4 gives 0.233 radians at full weight. A heavier particle turns less, in proportion.
    const double angle = tptest::length(a) * (cs.ticks / 4800.0) / (0.4 * cs.mass) * U;
    const Point3 axis = a * (1.0f / tptest::length(a));
    const std::string what = std::to_string(cs.g.x) + " " + std::to_string(cs.g.y) + " " + std::to_string(cs.g.z);
    expectSameMatrix(rig.system.Alignment(id), turned(start, axis, angle), 2e-5f, what);
  }
}

TEST(ForceOperator, CurlThroughTheTransformsOfARigidWorldRotation) {
  // A world rigid rotation W x (p - c), stored in grid units through the test's Q.
  const Point3 W(0.2f, 0.5f, -0.3f), centre(1, 2, 3);
  const Affine N = nodeTransform();
  // Q takes world points to grid points: out of the node first, then through the frame's grid
  // transform. G goes back.
  const Affine Q = N.inverse().then(Affine::fromRows(kGridTransform));
  const Affine G = Q.inverse();
  // The rotation is given in world space, so each grid point goes out through G, the velocity is
  // found there, and it returns through Q as a vector, without translation.
  auto gridVelocity = [&](const Point3& g) {
    const double gp[3] = {g.x, g.y, g.z};
    double p[3];
    G.point(gp, p);
    const Point3 v = CrossProd(W, Point3(float(p[0]), float(p[1]), float(p[2])) - centre);
    const double vd[3] = {v.x, v.y, v.z};
    double out[3];
    Q.vector(vd, out);
    return Point3(float(out[0]), float(out[1]), float(out[2]));
  };
  FieldRig field(velocityFrame(gridVelocity, 8, kGridTransform), N);
  ForceRig rig(field);
  const Point3 g(3.25f, 4, 2.5f);
  const int id = rig.add(field.world(g));
  rig.step(id, 960);
  // a = sum over the grid axes r (G's rows) and their negatives of r x (W x r).
  Point3 a;
  for (int k = 0; k < 3; ++k) {
    Point3 e;
    e[k] = 1;
    const Point3 r = field.worldDir(e);
    // r and -r give the same term, hence the factor 2; g is far enough inside for both neighbours
    // to exist. r is not normalised: the grid axes have different lengths in world space and weigh
    // in accordingly, so the sum is not simply 4W.
    a += CrossProd(r, CrossProd(W, r)) * 2.0f;
  }
  // The influence is left at its default of 100% and the mass at 1, so neither shows up in the
  // expected angle or velocity.
  const double angle = tptest::length(a) * (960 / 4800.0) / 0.4;
  const Point3 axis = a * (1.0f / tptest::length(a));
  expectSameMatrix(rig.system.Alignment(id), turned(Matrix3(), axis, angle), 1e-4f, "world rotation");
  const Point3 wantV = CrossProd(W, field.world(g) - centre) * (field.frame.timeScale / 960.0f);
  expectNear(rig.system.Velocity(id), wantV, 1e-4f * tptest::length(wantV), "velocity");
}

TEST(ForceOperator, AUniformFieldLeavesTheAlignment) {
  FieldRig field(velocityFrame([](const Point3&) { return Point3(1, -2, 0.5f); }, 8, kGridTransform), nodeTransform());
  ForceRig rig(field);
  const Matrix3 start = RotAngleAxisMatrix(Point3(1, 0, 0), 0.3f);
  // The second point sits on two faces, where neighbours are missing. The sum still vanishes
  // because it uses velocities relative to the particle's own; absolute ones would cancel only
  // between opposite neighbours.
  for (const Point3& g : {Point3(3, 3, 3), Point3(7, 0, 3.5f)}) {
    const int id = rig.add(field.world(g));
    rig.system.SetAlignment(id, start);
    rig.step(id, 4800);
    expectSameMatrix(rig.system.Alignment(id), start, 0, "uniform");
  }
}

TEST(ForceOperator, SeedsResetsAndDrawsOnlyInside) {
  // Particles inside and outside a zero field; the velocities decay by the drawn weights.
  FieldRig field(velocityFrame([](const Point3&) { return Point3(); }), Affine());
  // One operator serves all four runs, so leftovers from one would show in the next if the reset
  // did not clear them.
  DynOP* op = tptest::makeOperator(1);
  maxstub::pickNode(op->GetParamBlock(0), F::kNode, &field.sim.node);
  op->GetParamBlock(0)->SetValue(F::kInfluence, 0, 60.0f);
  op->GetParamBlock(0)->SetValue(F::kInfluenceVariation, 0, 90.0f);
  op->GetParamBlock(0)->SetValue(F::kSeed, 0, 4242);
  tpstub::ParticleData data;
  tpstub::Constant seedPort(777);
  // Ids 0, 2 and 4 are inside the box; 1 and 3 lie between them, so a draw wasted on an outside
  // particle would shift the draws of those after it.
  const Point3 starts[] = {Point3(3, 3, 3), Point3(50, 3, 3), Point3(4, 2, 5), Point3(-9, -9, -9), Point3(1, 6, 2)};
  // Small enough that 640 ticks of motion stay below 0.2 units on each axis, so no particle
  // crosses a face and the replay can judge inside by the starts.
  const Point3 v0(1e-4f, -2e-4f, 3e-4f);

  auto runScene = [&](bool seedFromPort) {
    tpstub::Scene scene;
    PGroup* group = scene.addGroup(u"g");
    const int set = scene.addSet({group});
    scene.addOperator(set, &data);
    scene.addOperator(set, op);
    scene.addOperator(set, &seedPort);
    scene.connect(&data, 0, op, 2);
    if (seedFromPort) scene.connect(&seedPort, 0, op, 4);
    EXPECT_TRUE(scene.run(0, 0, 1));  // the reset, before any particle
    for (const Point3& p : starts) {
      int id = -1;
      scene.system().create(1, &id);
      scene.system().SetPosition(id, p);
      scene.system().SetVelocity(id, v0);
      scene.system().SetGroup(id, group);
    }
    // Four steps, at 160, 320, 480 and 640 ticks, which the replay below counts out.
    EXPECT_TRUE(scene.run(160, 640, 1));
    std::vector<Point3> v;
    for (int id = 0; id < int(std::size(starts)); ++id) v.push_back(scene.system().Velocity(id));
    return v;
  };
  for (bool fromPort : {false, true}) {
    TP_Random48 replay;
    replay.srand48(fromPort ? 777 : 4242);
    std::vector<Point3> want(std::begin(starts), std::end(starts));
    std::vector<double> factor(want.size(), 1.0);
    // The draws are taken in id order within a step, and the sequence runs on from step to step,
    // so the particles have to be the inner loop.
    for (int step = 0; step < 4; ++step)
      for (size_t id = 0; id < want.size(); ++id) {
        const Point3& p = starts[id];
        const bool inside = p.x >= 0 && p.x <= 7 && p.y >= 0 && p.y <= 7 && p.z >= 0 && p.z <= 7;
        // In a zero field a step only multiplies the velocity by 1 - U, so the product of four
        // factors describes the whole run.
        if (inside) factor[id] *= 1 - blendWeight(60, 90, 160, replay.drand48());
      }
    // The second run has to repeat the first, which needs the reset to seed the generator again.
    for (int run = 0; run < 2; ++run) {
      const std::vector<Point3> got = runScene(fromPort);
      for (size_t id = 0; id < want.size(); ++id)
        expectNear(got[id], v0 * float(factor[id]), 1e-10f,
                   "particle " + std::to_string(id) + (fromPort ? " port seed" : " seed") + " run " +
                       std::to_string(run));
    }
  }
  op->DeleteThis();
}

TEST(ForceOperator, StepsOfNoLengthLeaveTheParticle) {
  const Point3 W(0, 0, 1), c(3.5f, 3.5f, 3.5f);
  FieldRig field(velocityFrame([&](const Point3& g) { return rigid(W, c, g); }), Affine());
  // The grid velocity is divided by the ticks, so 0 would give infinite values, and a negative
  // length would turn the decay into growth.
  for (TimeValue ticks : {0, -160}) {
    ForceRig rig(field);
    const Matrix3 start = RotAngleAxisMatrix(Point3(0, 1, 0), 0.2f);
    const int id = rig.add(Point3(2, 3, 4), Point3(0.1f, 0.2f, 0.3f));
    rig.system.SetAlignment(id, start);
    rig.step(id, ticks);
    EXPECT_EQ(rig.system.Velocity(id), Point3(0.1f, 0.2f, 0.3f)) << ticks;
    expectSameMatrix(rig.system.Alignment(id), start, 0, "ticks " + std::to_string(ticks));
  }
}

TEST(ForceOperator, ParticlesWithoutMassAreNotTurned) {
  const Point3 W(0, 0, 1), c(3.5f, 3.5f, 3.5f);
  FieldRig field(velocityFrame([&](const Point3& g) { return rigid(W, c, g); }), Affine());
  // Zero, negative and NaN masses give no usable angle. 1e-38 is positive but makes the angle
  // enormous, about 3e37 radians, so for its alignment the test asks merely for finite entries.
  for (float mass : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-38f}) {
    ForceRig rig(field);
    const Matrix3 start = RotAngleAxisMatrix(Point3(0, 1, 0), 0.2f);
    const int id = rig.add(Point3(2, 3, 4), Point3(), mass);
    rig.system.SetAlignment(id, start);
    rig.step(id, 160);
    const Matrix3 got = rig.system.Alignment(id);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isfinite(got[i][j])) << mass;
    const Point3 wantV = rigid(W, c, Point3(2, 3, 4)) * (field.frame.timeScale / 160.0f);
    expectNear(rig.system.Velocity(id), wantV, 1e-6f, "the velocity is still blended");
    if (mass != 1e-38f) expectSameMatrix(got, start, 0, "mass " + std::to_string(mass));
  }
}

TEST(ForceOperator, NothingWithoutParticleNodeFrameOrOn) {
  FieldRig field(velocityFrame([](const Point3&) { return Point3(1, 1, 1); }), Affine());
  const Point3 old(0.5f, 0.5f, 0.5f);
  {
    ForceRig rig(field);
    // The rig's step still sets dyn.particle; the cut connection alone must stop the operator.
    tpstub::disconnect(&rig.node, 2);
    const int id = rig.add(Point3(3, 3, 3), old);
    rig.step(id, 160);
    EXPECT_EQ(rig.system.Velocity(id), old) << "no Particle connection";
  }
  {
    ForceRig rig(field);
    tpstub::Constant off(false);
    InOutNode offNode(&off);
    tpstub::connect(&offNode, 0, &rig.node, 0);
    const int id = rig.add(Point3(3, 3, 3), old);
    rig.step(id, 160);
    EXPECT_EQ(rig.system.Velocity(id), old) << "On false";
  }
  {
    ForceRig rig(field);
    rig.block()->SetValue(F::kNode, 0, static_cast<INode*>(nullptr));
    const int id = rig.add(Point3(3, 3, 3), old);
    rig.step(id, 160);
    EXPECT_EQ(rig.system.Velocity(id), old) << "no node";
  }
  {
    ForceRig rig(field);
    field.sim.cache.cacheTime = 9 * GetTicksPerFrame();
    // A time the earlier blocks did not use, so a frame cached at kTime cannot stand in.
    rig.dyn.time = kTime + 7;
    const int id = rig.add(Point3(3, 3, 3), old);
    rig.step(id, 160);
    EXPECT_EQ(rig.system.Velocity(id), old) << "no frame";
  }
}

}  // namespace
