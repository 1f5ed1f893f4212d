// The isosurface search on analytic fields (a sphere whose surface channel falls linearly with
// the distance from its centre, slabs, steps), the box-face hits, cell stopping and the root
// search's pass count; isUnderSurface, the gradient bend and the screen velocity.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>

#include <lumo/VectorMath.h>

#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "Watchdog.h"
#include "cache/SolvaneFrameData.h"
#include "volume/ScreenVelocity.h"

using LumoUtils::Vector;

namespace {

// Counts every sample the search takes.
class CountingShader : public vstest::TestVolumeShader {
 public:
  std::atomic<int> samples{0};
  void sample(const Vector& p, VolumeSample& out, int request, DisplacementSample* d, float time,
              int interpolation) override {
    ++samples;
    VolumeShader::sample(p, out, request, d, time, interpolation);
  }
};

constexpr float kLevel = 0.5f;

void prepare(CountingShader& s, int n, std::function<float(int, int, int)> f, int sampler = 1) {
  s.setSize(n, n, n);
  s.renderParams.sampler = sampler;
  s.renderParams.surflevel = kLevel;
  ASSERT_TRUE(s.bindChannel(VolumeShader::kSlotSurface, f));
}

RayMarchContext ray(VolumeShader& s, const Vector& o, const Vector& d, float t = 0.0f,
                    float tEnd = 1e30f) {
  GridRay r;
  r.setRay(o, d);
  r.t = t;
  r.tEnd = tEnd;
  r.step = 0.0f;
  RayMarchContext c;
  c.init(r, &s, true);
  return c;
}

// The parameters where o + t d meets the sphere (c, R); false when it misses.
bool sphereHits(const Vector& o, const Vector& d, const Vector& c, float R, double& t1,
                double& t2) {
  const double ox = o.x - c.x, oy = o.y - c.y, oz = o.z - c.z;
  const double A = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
  const double B = 2 * (ox * d.x + oy * d.y + oz * d.z);
  const double C = ox * ox + oy * oy + oz * oz - double(R) * R;
  const double disc = B * B - 4 * A * C;
  if (disc < 0) return false;
  t1 = (-B - std::sqrt(disc)) / (2 * A);
  t2 = (-B + std::sqrt(disc)) / (2 * A);
  return true;
}

// Sphere of radius R about c in an n^3 grid: value level + (R - distance).
struct Sphere {
  int n = 72;
  Vector c{36.3f, 35.7f, 36.1f};
  float R = 30.0f;
  float at(int x, int y, int z) const {
    const float dx = x - c.x, dy = y - c.y, dz = z - c.z;
    return kLevel + R - std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  // Trilinear interpolation of a field whose Hessian is bounded by 1 / r_min: the value is off
  // by at most (1/8) (|f_xx| + |f_yy| + |f_zz|) <= 2 / (8 r_min); the gradient of the
  // interpolant by at most 3 / r_min per component.
  float rMin() const { return R - 1.7320508f; }
  float valueError() const { return 0.25f / rMin(); }
  float normalError() const { return 2.0f * 3.0f * 1.7320508f / rMin(); }
};

}  // namespace

TEST(Isosurface, SphereHitsAndNormalsForEnteringGrazingAndMissingRays) {
  CountingShader s;
  const Sphere sp;
  prepare(s, sp.n, [&](int x, int y, int z) { return sp.at(x, y, z); });

  struct Case {
    Vector o, d;
    unsigned sides;
    float offset;  // distance of the ray's line from the centre, for the expectation
  };
  const Vector c = sp.c;
  const Case cases[] = {
      {{-10, 30, 40}, {1, 0.1f, -0.05f}, 2, 0},
      {{-10, c.y, c.z}, {1, 0, 0}, 2, 0},
      {{c.x, 100, c.z + 3}, {0, -2, 0}, 2, 0},
      {{c.x + 5, c.y - 4, -20}, {0.02f, 0.01f, 0.7f}, 3, 0},
      {{-10, c.y + sp.R - 0.6f, c.z}, {1, 0, 0}, 2, 0},  // grazing: a chord of about 12 cells
      {{-10, c.y + sp.R + 1.5f, c.z}, {1, 0, 0}, 2, 0},  // missing
      {{c.x + 0.3f, c.y, c.z - 0.2f}, {0.6f, 0.8f, 0.0f}, 1, 0},  // from inside, leaving
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "o " << k.o.x << "," << k.o.y << "," << k.o.z);
    RayMarchContext ctx = ray(s, k.o, k.d);
    Vector normal(9, 9, 9);
    int inside = -1;
    double t1, t2;
    const bool expectHit = sphereHits(k.o, k.d, c, sp.R, t1, t2);
    const bool hit = s.findIsosurfaceHit(ctx, &normal, k.sides, 0.5f, -1, false, 0.0f, &inside);
    ASSERT_EQ(hit, expectHit);
    if (!hit) continue;
    const double expectT = (k.sides == 1) ? t2 : t1;
    EXPECT_EQ(inside, k.sides == 1 ? 1 : 0);
    const Vector p = k.o + k.d * ctx.tEnd;
    const Vector outward = LumoUtils::normalize(p - c);
    const Vector unitD = LumoUtils::normalize(k.d);
    const float cosine = std::fabs(LumoUtils::dot(unitD, outward));
    // A value error e moves the crossing by about e / cos along the ray.
    const float along = (sp.valueError() + 1e-4f) / std::fmax(cosine - 0.1f, 0.05f);
    EXPECT_NEAR(ctx.tEnd, expectT, along / LumoUtils::length(k.d));
    EXPECT_NEAR(LumoUtils::length(normal), 1.0f, 1e-5f);
    EXPECT_LT(LumoUtils::length(normal - outward), sp.normalError());
    // The normal of a sphere hit points outward, so it faces the entering ray.
    EXPECT_GT(LumoUtils::dot(normal, outward), 0.9f);
  }
}

TEST(Isosurface, SidesTwoFromInsideGoesOnToTheNextEnteringCrossing) {
  CountingShader s;
  const Vector a(15.2f, 20.1f, 20.3f), b(45.4f, 20.1f, 20.3f);
  const float R = 8;
  prepare(s, 64, [&](int x, int y, int z) {
    auto f = [&](const Vector& c) {
      const float dx = x - c.x, dy = y - c.y, dz = z - c.z;
      return kLevel + R - std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    return std::fmax(f(a), f(b));
  });
  RayMarchContext ctx = ray(s, a, Vector(1, 0, 0));
  Vector normal;
  int inside = -1;
  ASSERT_TRUE(s.findIsosurfaceHit(ctx, &normal, 2, 0.5f, -1, false, 0.0f, &inside));
  EXPECT_EQ(inside, 1);
  // Not the leaving crossing at a.x + R but the entering one at b.x - R.
  EXPECT_NEAR(a.x + ctx.tEnd, b.x - R, 0.05f);
  EXPECT_LT(normal.x, -0.95f);
}

TEST(Isosurface, StartingInsideAtABoxFaceWithSidesTwoHitsTheFaceWithoutMarching) {
  CountingShader s;
  prepare(s, 40, [](int, int, int) { return 1.0f; });
  for (float dir : {1.0f, -1.0f}) {
    const Vector o(dir > 0 ? -5.0f : 45.0f, 7.3f, 8.1f);
    RayMarchContext ctx = ray(s, o, Vector(dir, 0.1f, 0.0f));
    Vector normal(9, 9, 9);
    s.samples = 0;
    ASSERT_TRUE(s.findIsosurfaceHit(ctx, &normal, 2, 0.5f, -1, false, 0.0f, nullptr));
    EXPECT_EQ(s.samples.load(), 1);
    EXPECT_FLOAT_EQ(ctx.tEnd, 5.0f);
    EXPECT_FLOAT_EQ(ctx.t, 5.0f);
    EXPECT_EQ(normal.x, -dir);
    EXPECT_EQ(normal.y, 0.0f);
    EXPECT_EQ(normal.z, 0.0f);
    RayMarchContext again = ray(s, o, Vector(dir, 0.1f, 0.0f));
    EXPECT_TRUE(s.findIsosurfaceHit(again, nullptr, 2, 0.5f, -1, false, 0.0f, nullptr));
  }
}

TEST(Isosurface, EndingInsideAtTheExitFaceWithSidesOneHitsThere) {
  CountingShader s;
  prepare(s, 40, [](int x, int, int) { return x >= 20 ? 1.0f : 0.0f; });
  for (float dir : {1.0f, -1.0f}) {
    // Towards the body's side: +x from the left, or -x starting in the body at the right.
    const Vector o(dir > 0 ? -5.0f : 45.0f, 7.3f, 8.1f);
    RayMarchContext ctx = ray(s, o, Vector(dir, 0, 0));
    Vector normal(9, 9, 9);
    const bool hit = s.findIsosurfaceHit(ctx, &normal, 1, 0.5f, -1, false, 0.0f, nullptr);
    if (dir > 0) {
      // Enters at x = 19.5 (not accepted), is inside at the exit face x = 40.
      ASSERT_TRUE(hit);
      EXPECT_FLOAT_EQ(ctx.tEnd, 45.0f);
      EXPECT_EQ(normal.x, 1.0f);
      EXPECT_EQ(normal.y, 0.0f);
      EXPECT_EQ(normal.z, 0.0f);
    } else {
      // Leaves the body at x = 19.5: that crossing is accepted; the normal points towards the
      // lower values, out of the body along the ray.
      ASSERT_TRUE(hit);
      EXPECT_NEAR(o.x - ctx.tEnd, 19.5f, 1e-3f);
      EXPECT_LT(normal.x, -0.99f);
    }
  }
}

TEST(Isosurface, CellStoppingFindsASlabThinnerThanTheStepAcrossABoundary) {
  CountingShader s;
  // Inside for 3.5 < x < 4.5, thinner than the step 2.5, spanning the boundary x = 4.
  prepare(s, 10, [](int x, int, int) { return x == 4 ? 1.0f : 0.0f; });
  const Vector o(0.3f, 5.2f, 5.7f);
  RayMarchContext without = ray(s, o, Vector(1, 0, 0));
  EXPECT_FALSE(s.findIsosurfaceHit(without, nullptr, 3, 2.5f, -1, false, 0.0f, nullptr));
  RayMarchContext with = ray(s, o, Vector(1, 0, 0));
  Vector normal;
  ASSERT_TRUE(s.findIsosurfaceHit(with, &normal, 3, 2.5f, -1, true, 0.0f, nullptr));
  EXPECT_NEAR(o.x + with.tEnd, 3.5f, 1e-4f);
  EXPECT_NEAR(normal.x, -1.0f, 1e-5f);
  // The same along -x from the other side: the crossing at 4.5.
  const Vector back(9.6f, 5.2f, 5.7f);
  RayMarchContext rev = ray(s, back, Vector(-1, 0, 0));
  ASSERT_TRUE(s.findIsosurfaceHit(rev, &normal, 3, 2.5f, -1, true, 0.0f, nullptr));
  EXPECT_NEAR(back.x - rev.tEnd, 4.5f, 1e-4f);
}

TEST(Isosurface, RootSearchPassesAndEnds) {
  CountingShader s;
  // Nearest sampling: the field jumps from 0 to 1 at x = 10.5, never meets the level within
  // the tolerance, and every pass halves the bracket.
  prepare(s, 24, [](int x, int, int) { return x >= 11 ? 1.0f : 0.0f; }, 0);
  const Vector o(0.0f, 5.2f, 5.7f), d(1, 0, 0);
  {
    RayMarchContext ctx = ray(s, o, d, 3.25f, 17.75f);
    s.samples = 0;
    const double g = s.searchIsosurfaceRoot(ctx, 0.0f, 1.0f, nullptr, -1, 0.0f);
    EXPECT_EQ(s.samples.load(), 20);
    EXPECT_NEAR(g, 10.5, 14.5 / (1 << 20) + 1e-9);
    EXPECT_EQ(ctx.tEnd, float(g));
  }
  // A linear field: regula falsi lands on the level at once.
  prepare(s, 24, [](int x, int, int) { return x * 0.05f; }, 1);
  {
    RayMarchContext ctx = ray(s, o, d, 4.0f, 16.0f);
    s.samples = 0;
    s.searchIsosurfaceRoot(ctx, 0.2f, 0.8f, nullptr, -1, 0.0f);
    EXPECT_EQ(s.samples.load(), 1);
    EXPECT_NEAR(ctx.tEnd, 10.0f, 1e-5f);
  }
  struct Ends {
    float a, b;
    float expect;  // 0 lo, 1 hi
  };
  const Ends ends[] = {
      {kLevel, kLevel, 1},  // both at the level: no pass, the upper end
      {0.2f, 0.3f, 1},      // not bracketing: the end nearer the level
      {0.45f, 0.2f, 0},
      {0.9f, 0.7f, 1},
  };
  for (const Ends& e : ends) {
    RayMarchContext ctx = ray(s, o, d, 4.0f, 16.0f);
    s.samples = 0;
    Vector normal(9, 9, 9);
    const double g = s.searchIsosurfaceRoot(ctx, e.a, e.b, &normal, -1, 0.0f);
    EXPECT_EQ(s.samples.load(), 6) << e.a << " " << e.b;  // only the gradient's six samples
    EXPECT_EQ(g, e.expect ? 16.0 : 4.0);
    EXPECT_EQ(ctx.tEnd, e.expect ? 16.0f : 4.0f);
    EXPECT_NEAR(normal.x, -1.0f, 1e-5f);
  }
}

TEST(Isosurface, BadStepsAndRaysReturnFalse) {
  soltest::withWatchdog(
      [] {
        CountingShader s;
        prepare(s, 16, [](int x, int, int) { return x >= 8 ? 1.0f : 0.0f; });
        const Vector o(-2, 5.5f, 5.5f), d(1, 0, 0);
        const float nan = std::nanf("");
        for (float step : {0.0f, -1.0f, nan, -INFINITY}) {
          RayMarchContext ctx = ray(s, o, d);
          EXPECT_FALSE(s.findIsosurfaceHit(ctx, nullptr, 3, step, -1, true, 0.0f, nullptr));
        }
        auto refuses = [&](RayMarchContext ctx, float step) {
          return !s.findIsosurfaceHit(ctx, nullptr, 3, step, -1, true, 0.0f, nullptr);
        };
        EXPECT_TRUE(refuses(ray(s, Vector(nan, 5.5f, 5.5f), d), 0.5f));
        EXPECT_TRUE(refuses(ray(s, o, Vector(nan, 0, 0)), 0.5f));
        EXPECT_TRUE(refuses(ray(s, o, Vector(1, nan, 0)), 0.5f));
        EXPECT_TRUE(refuses(ray(s, o, d, nan, 1e30f), 0.5f));
        EXPECT_TRUE(refuses(ray(s, o, d, 0.0f, nan), 0.5f));
        // Steps so small that n leaves every integer range, or that no longer move a sample.
        EXPECT_TRUE(refuses(ray(s, Vector(0.0f, 5.5f, 5.5f), d), 1e-30f));
        EXPECT_TRUE(refuses(ray(s, o, d), 1e-12f));
        // A direction so short that the box spans 1e19 in t: a unit step cannot advance there.
        EXPECT_TRUE(refuses(ray(s, o, Vector(1e-19f, 0, 0)), 1.0f));
        // Sanity: the same ray finds the body with a sound step, also from far away.
        EXPECT_FALSE(refuses(ray(s, o, d), 0.5f));
        EXPECT_FALSE(refuses(ray(s, Vector(-1e8f, 5.5f, 5.5f), d), 0.5f));
      },
      20);
}

TEST(Isosurface, IsUnderSurfaceAnswersAt099WhateverTheLevel) {
  CountingShader s;
  prepare(s, 8, [](int x, int, int) { return x >= 4 ? 0.995f : 0.985f; });
  LumoUtils::Transform w2g = VolumeShader::identityTransform();
  w2g.offs = Vector(-10, 0, 0);  // world x = grid x + 10
  s.setTransforms(w2g, w2g, VolumeShader::identityTransform());

  SolvaneFrameData frame;
  const int32_t size[3] = {8, 8, 8};
  frame.resolution[0] = frame.resolution[1] = frame.resolution[2] = 8;
  ASSERT_TRUE(frame.channels[1].allocate(size));
  for (int i = 0; i < 512; ++i) frame.channels[1].holder->values.items[i] = (i % 8) >= 2 ? 1.0f : 0.98f;

  for (float level : {0.5f, 0.999f, 1500.0f}) {
    s.renderParams.surflevel = level;
    EXPECT_TRUE(s.isUnderSurface(nullptr, Vector(15, 3, 3), 0));
    EXPECT_FALSE(s.isUnderSurface(nullptr, Vector(11, 3, 3), 0));
    EXPECT_TRUE(s.isUnderSurface(&frame, Vector(12.5f, 3, 3), 0));
    EXPECT_FALSE(s.isUnderSurface(&frame, Vector(10.5f, 3, 3), 0));
  }
}

TEST(Isosurface, BendRayByGradient) {
  CountingShader s;
  prepare(s, 8, [](int, int, int) { return 0.3f; });
  s.renderParams.hhfactor = 0.1f;
  Vector d(0.6f, 0.8f, 0.0f);
  EXPECT_FALSE(s.bendRayByGradient(Vector(3, 3, 3), d, 2.0f, 0));
  EXPECT_EQ(d.x, 0.6f);
  EXPECT_EQ(d.y, 0.8f);
  EXPECT_EQ(d.z, 0.0f);

  // Gradient (0, 0.5, 0) across the ray (1, 0, 0): d' = d + k g with k = 2 x 0.1.
  prepare(s, 8, [](int, int y, int) { return 0.5f * y; });
  s.renderParams.hhfactor = 0.1f;
  d = Vector(1, 0, 0);
  EXPECT_TRUE(s.bendRayByGradient(Vector(3.3f, 3.4f, 3.2f), d, 2.0f, 0));
  // The gradient comes from float samples 0.001 apart: off by up to about 2.5e-4 per
  // component, which k = 0.2 scales to 5e-5 in the direction.
  const float len = std::sqrt(1.0f + 0.1f * 0.1f);
  EXPECT_NEAR(d.x, 1.0f / len, 1e-4f);
  EXPECT_NEAR(d.y, 0.1f / len, 1e-4f);
  EXPECT_NEAR(d.z, 0.0f, 1e-4f);

  // Along the ray the gradient has nothing to bend.
  d = Vector(0, 1, 0);
  EXPECT_FALSE(s.bendRayByGradient(Vector(3.3f, 3.4f, 3.2f), d, 2.0f, 0));
  EXPECT_NEAR(d.y, 1.0f, 1e-6f);
}

TEST(ScreenVelocity, ComponentsAlongThePositionDifferentials) {
  vstest::TestIlluminator illum;
  illum.screenP = Vector(0.5f, 0.1f, 0.0f);
  illum.screenQ = Vector(-0.1f, 0.4f, 0.2f);
  illum.screenR = Vector(0.01f, 0.0f, 0.02f);
  illum.screenS = Vector(0.0f, 0.03f, -0.01f);
  CountingShader s;
  s.setSize(4, 4, 4);
  for (float t : {0.0f, 1.0f, 7.5f, 40.0f}) {
    RayMarchContext ctx = ray(s, Vector(0, 0, 0), Vector(0, 0, 1), t);
    const Vector V = illum.screenP + illum.screenR * t;
    const Vector U = illum.screenQ + illum.screenS * t;
    const Vector N = LumoUtils::cross(V, U);
    // v = a V + b U + c N comes out as (a, -b).
    const float a = 1.7f, b = -0.6f, c = 3.0f;
    const Vector v = V * a + U * b + N * c;
    float out[2] = {9, 9};
    EXPECT_EQ(computeScreenVelocity(out, ctx, illum, v), out);
    EXPECT_NEAR(out[0], a, 1e-4f) << t;
    EXPECT_NEAR(out[1], -b, 1e-4f) << t;
  }
  // Parallel differentials give no screen plane.
  illum.screenQ = illum.screenP;
  illum.screenS = illum.screenR;
  RayMarchContext ctx = ray(s, Vector(0, 0, 0), Vector(0, 0, 1), 2.0f);
  float out[2] = {9, 9};
  computeScreenVelocity(out, ctx, illum, Vector(1, 2, 3));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
}
