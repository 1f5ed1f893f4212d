// The sphere hit search: every surface in mode 0, the outside of the union in mode 2, the cell
// walls of mode 1 against the roots of G_f = G_S solved here, the first step's random value and
// thread slot, the motion time and factor, the dominant sphere and the hit weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "SphereScene.h"

using LumoUtils::Vector;
using ptest::SphereScene;

namespace {

void expectNear(const Vector& a, const Vector& b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

Vector unit(const Vector& v) { return LumoUtils::normalize(v); }

// G_k(p) = w_k (|p - c_k|^2 / r_k^2 - 1) in double precision.
double field(const PRT& s, const Vector& p) {
  const Vector r = p - s.position;
  return double(s.weight) * (ptest::dotd(r, r) / (double(s.radius) * s.radius) - 1.0);
}

// The roots of G_f(o + s d) = G_S(o + s d) in (lo, hi), by scanning and bisection.
std::vector<double> wallRoots(const PRT& f, const PRT& S, const Vector& o, const Vector& d,
                              double lo, double hi) {
  auto g = [&](double s) {
    const Vector p(float(o.x + s * d.x), float(o.y + s * d.y), float(o.z + s * d.z));
    return field(f, p) - field(S, p);
  };
  std::vector<double> roots;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    double a = lo + (hi - lo) * i / n, b = lo + (hi - lo) * (i + 1) / n;
    double ga = g(a), gb = g(b);
    if ((ga < 0) == (gb < 0)) continue;
    for (int k = 0; k < 60; ++k) {
      const double m = 0.5 * (a + b), gm = g(m);
      if ((gm < 0) == (ga < 0)) {
        a = m;
        ga = gm;
      } else {
        b = m;
      }
    }
    roots.push_back(0.5 * (a + b));
  }
  return roots;
}

// The direction of grad (G_f - G_S) at p, by central differences.
Vector wallGradient(const PRT& f, const PRT& S, const Vector& p) {
  const float h = 1e-3f;
  auto g = [&](const Vector& q) { return field(f, q) - field(S, q); };
  return unit(Vector(float(g(p + Vector(h, 0, 0)) - g(p - Vector(h, 0, 0))),
                     float(g(p + Vector(0, h, 0)) - g(p - Vector(0, h, 0))),
                     float(g(p + Vector(0, 0, h)) - g(p - Vector(0, 0, h)))));
}

float savedRandom(const ParticleShaderCommon& c, int slot) {
  float r;
  std::memcpy(&r, c.threadShadeRecords[slot].bytes + offsetof(RayMarchContext, threshold),
              sizeof r);
  return r;
}

}  // namespace

TEST(SphereHits, ModeZeroFromInsideASphereLeavesIt) {
  SphereScene s(0);
  const int a = s.add(Vector(0, 0, 0), 1.0f);
  const int b = s.add(Vector(5, 0, 0), 1.0f);
  s.addCrowd();
  s.build();
  vstest::TestIlluminator illum;
  RayMarchContext r = s.ray(Vector(0, 0.6f, 0), Vector(2, 0, 0));
  const auto hits = s.walk(r, illum);
  ASSERT_EQ(hits.size(), 3u);
  const float x0 = std::sqrt(1.0f - 0.36f);
  EXPECT_EQ(hits[0].hits[0], a);
  EXPECT_EQ(hits[0].hits[1], -1);
  EXPECT_NEAR(hits[0].t, x0 / 2, 1e-5f);
  expectNear(hits[0].normal, Vector(x0, 0.6f, 0), 1e-5f, "leaving normal");
  EXPECT_EQ(hits[1].hits[0], -1);
  EXPECT_EQ(hits[1].hits[1], b);
  expectNear(hits[1].pos, Vector(5 - x0, 0.6f, 0), 1e-5f, "entering the second");
  expectNear(hits[1].normal, Vector(-x0, 0.6f, 0), 1e-5f, "entering normal");
  EXPECT_EQ(hits[2].hits[1], b);
  // Past the last surface the ray is done at its end, cleared.
  EXPECT_TRUE(r.flags & RayMarchContext::kDone);
  EXPECT_EQ(r.t, r.tEnd);
  EXPECT_EQ(r.velocity.x, 0.0f);
  EXPECT_EQ(r.emission.r, 0.0f);
  EXPECT_EQ(r.opacity.a, 0.0f);
  EXPECT_EQ(r.rayWeight, 1.0f);
}

TEST(SphereHits, ModeZeroMeetsEverySurfaceInOrderAsABruteForceSearchDoes) {
  // The tree accepts leaving hits beyond the ray's end in mode 0; a farther one must not take
  // the place of a nearer surface.
  SphereScene s(0);
  std::vector<std::pair<Vector, Vector>> rays;
  s.addRandom(1500, rays, 150);
  s.build();
  ASSERT_EQ(s.common.sphereTree.acceptFarExit, 1);
  const std::vector<PRT> all(s.common.spheres.items, s.common.spheres.items + s.common.spheres.count);
  int surfaces = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    vstest::TestIlluminator illum;
    RayMarchContext r = s.ray(rays[i].first, rays[i].second);
    const auto hits = s.walk(r, illum, 0.0f, 1000);
    double t = 0.0;
    for (const SphereScene::Hit& h : hits) {
      int k = -1;
      const double ref = ptest::nearestSurface(all, rays[i].first, rays[i].second, t, &k);
      ASSERT_GT(ref, 0.0) << i;
      ASSERT_NEAR(h.t, ref, 1e-4 * (1.0 + ref)) << i;
      ASSERT_EQ(h.hits[1], k) << i;
      t = std::fmax(h.t, ref) + 1e-5;
      ++surfaces;
    }
    EXPECT_LT(ptest::nearestSurface(all, rays[i].first, rays[i].second, t, nullptr), 0.0) << i;
  }
  EXPECT_GT(surfaces, 300);
}

TEST(SphereHits, ModeTwoReportsWhereTheRayLeavesTheUnion) {
  SphereScene s(2);
  const int a = s.add(Vector(0, 0, 0), 1.0f);
  const int b = s.add(Vector(1.5f, 0, 0), 1.0f);
  s.addCrowd();
  s.build();
  vstest::TestIlluminator illum;
  RayMarchContext r = s.ray(Vector(-5, 0.3f, 0.2f), Vector(1, 0, 0));
  const auto hits = s.walk(r, illum);
  ASSERT_EQ(hits.size(), 2u);
  const float h = std::sqrt(1.0f - 0.09f - 0.04f);
  EXPECT_EQ(hits[0].hits[0], -1);
  EXPECT_EQ(hits[0].hits[1], a);
  EXPECT_NEAR(hits[0].pos.x, -h, 1e-5f);
  // The exit from a (at x = h) lies inside b and is passed over, as is b's entry.
  EXPECT_EQ(hits[1].hits[0], b);
  EXPECT_EQ(hits[1].hits[1], -1);
  expectNear(hits[1].pos, Vector(1.5f + h, 0.3f, 0.2f), 1e-5f, "exit of the union");
  expectNear(hits[1].normal, Vector(h, 0.3f, 0.2f), 1e-5f, "b's normal");

  // Starting inside b: the dominant sphere is b and the only surface is b's far side.
  RayMarchContext in = s.ray(Vector(1.4f, 0.3f, 0.2f), Vector(1, 0, 0));
  const auto from = s.walk(in, illum);
  ASSERT_EQ(from.size(), 1u);
  EXPECT_EQ(from[0].hits[0], b);
  EXPECT_NEAR(from[0].pos.x, 1.5f + h, 1e-5f);
}

TEST(SphereHits, ModeOneEqualSpheresMeetHalfwayWithTheNormalTowardsTheSecond) {
  SphereScene s(1);
  const Vector c0(0.2f, -0.1f, 0.3f), c1(1.4f, 0.5f, 0.1f);
  const int a = s.add(c0, 1.0f, 0.8f);
  const int b = s.add(c1, 1.0f, 0.8f);
  s.addCrowd();
  s.build();
  const Vector axis = unit(c1 - c0), mid = (c0 + c1) * 0.5f;
  vstest::TestIlluminator illum;
  // Rays through the overlap at many offsets: each meets a, the wall, b's far side, nothing
  // more; the wall is never found twice.
  int rays = 0;
  for (int i = 0; i < 40; ++i) {
    const Vector o = c0 + Vector(-3.0f, 0.01f * i - 0.2f, 0.013f * i - 0.25f);
    const Vector d = unit(mid + Vector(0, 0.005f * i - 0.1f, -0.1f) - o) * (1.0f + 0.1f * i);
    RayMarchContext r = s.ray(o, d);
    const auto hits = s.walk(r, illum);
    ASSERT_EQ(hits.size(), 3u) << i;
    EXPECT_EQ(hits[0].hits[0], -1);
    EXPECT_EQ(hits[0].hits[1], a);
    EXPECT_EQ(hits[1].hits[0], a) << i;
    EXPECT_EQ(hits[1].hits[1], b) << i;
    EXPECT_NEAR(ptest::dotd(hits[1].pos - mid, axis), 0.0, 2e-5) << i;
    expectNear(hits[1].normal, axis, 1e-5f, "wall normal");
    EXPECT_EQ(hits[2].hits[0], b) << i;
    EXPECT_EQ(hits[2].hits[1], -1) << i;
    const Vector out = hits[2].pos - c1;
    EXPECT_NEAR(ptest::dotd(out, out), 1.0, 1e-5) << i;
    ++rays;
  }
  EXPECT_EQ(rays, 40);
}

TEST(SphereHits, ModeOneWallsOfUnequalSpheresAreTheRootsOfEqualFields) {
  // b sits inside a with a heavier field per squared radius: its cell is a ball inside b that
  // the ray crosses twice, entering (the lower root) and leaving (the upper root, where the
  // previous sphere's rule must take the other root and then refuse the one just crossed).
  SphereScene s(1);
  const int a = s.add(Vector(0, 0, 0), 1.0f, 1.0f);
  const int b = s.add(Vector(0.2f, 0.05f, 0), 0.4f, 2.0f);
  s.addCrowd();
  s.build();
  const PRT& A = s.common.spheres.items[a];
  const PRT& B = s.common.spheres.items[b];
  const Vector o(-3, 0.02f, 0.03f), d = unit(Vector(3.2f, 0.1f, -0.05f)) * 0.5f;
  vstest::TestIlluminator illum;
  RayMarchContext r = s.ray(o, d);
  const auto hits = s.walk(r, illum);
  int enter = -1;
  const double t0 = ptest::nearestSurface({A}, o, d, 0.0, &enter);
  const double t1 = ptest::nearestSurface({A}, o, d, t0, &enter);
  const std::vector<double> roots = wallRoots(A, B, o, d, t0, t1);
  ASSERT_EQ(roots.size(), 2u);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_NEAR(hits[0].t, t0, 1e-5);
  EXPECT_EQ(hits[1].hits[0], a);
  EXPECT_EQ(hits[1].hits[1], b);
  EXPECT_NEAR(hits[1].t, roots[0], 2e-5);
  EXPECT_EQ(hits[2].hits[0], b);
  EXPECT_EQ(hits[2].hits[1], a);
  EXPECT_NEAR(hits[2].t, roots[1], 2e-5);
  EXPECT_EQ(hits[3].hits[0], a);
  EXPECT_EQ(hits[3].hits[1], -1);
  EXPECT_NEAR(hits[3].t, t1, 1e-5);
  // The wall normal is the field difference's gradient, away from the ray's sphere.
  expectNear(hits[1].normal, wallGradient(A, B, hits[1].pos), 2e-3f, "wall a to b");
  expectNear(hits[2].normal, wallGradient(B, A, hits[2].pos), 2e-3f, "wall b to a");

  // Directly: inside a after the upper root with b as the previous sphere, no wall with b.
  RayMarchContext past = s.ray(o, d, float(roots[1]) + 1e-4f);
  past.insideSphere = a;
  past.previousSphere = b;
  int32_t h[2];
  Vector pos, n;
  ASSERT_FALSE(s.common.findNextHit(past, illum, s.volume.renderParams, 0, false, false,
                                    past.rayWeight, h, pos, n));
  EXPECT_EQ(h[0], a);
  EXPECT_EQ(h[1], -1);
  EXPECT_NEAR(past.t, t1, 1e-5);
  // Inside b after the lower root with a previous: the upper root.
  RayMarchContext within = s.ray(o, d, float(roots[0]) + 1e-4f);
  within.insideSphere = b;
  within.previousSphere = a;
  ASSERT_FALSE(s.common.findNextHit(within, illum, s.volume.renderParams, 0, false, false,
                                    within.rayWeight, h, pos, n));
  EXPECT_EQ(h[1], a);
  EXPECT_NEAR(within.t, roots[1], 2e-5);
}

TEST(SphereHits, DominantSphereIsTheLargestWeightedFieldTheEarlierOnTies) {
  SphereScene empty(1);
  empty.build();
  EXPECT_EQ(empty.common.findDominantSphereAt(Vector(0, 0, 0)), -1);

  SphereScene s(1);
  s.add(Vector(0, 0, 0), 1.0f, 1.0f);
  s.add(Vector(0, 0, 0), 1.0f, 1.0f);   // the same: the earlier stays
  s.add(Vector(3, 0, 0), 1.0f, 1.0f);
  s.add(Vector(3, 0, 0), 1.0f, 1.001f);  // strictly larger: wins
  s.add(Vector(6, 0, 0), 1.0f, 2.0f);
  s.add(Vector(6.5f, 0, 0), 1.0f, 1.0f);
  s.addCrowd();
  s.build();
  EXPECT_EQ(s.common.findDominantSphereAt(Vector(0.1f, 0, 0)), 0);
  EXPECT_EQ(s.common.findDominantSphereAt(Vector(3.1f, 0, 0)), 3);
  // (1 - d^2/r^2) w: at x = 6.3 sphere 4 gives 0.91 x 2, sphere 5 0.96 x 1.
  EXPECT_EQ(s.common.findDominantSphereAt(Vector(6.3f, 0, 0)), 4);
  EXPECT_EQ(s.common.findDominantSphereAt(Vector(7.2f, 0, 0)), 5);
  EXPECT_EQ(s.common.findDominantSphereAt(Vector(1.5f, 0, 0)), -1);
  EXPECT_EQ(s.common.findDominantSphereAt(Vector(0, 0, 50)), -1);
}

TEST(SphereHits, HitWeightsByTheOtherSpheresSquaredRadius) {
  SphereScene s(1);
  for (int i = 0; i < 8; ++i) s.add(Vector(float(i), 0, 0), i == 7 ? 2.0f : 1.0f);
  struct Case {
    int32_t in[2], out[2];
    float w0, w1;
  } cases[] = {
      {{3, 7}, {3, 7}, 0.8f, 0.2f},
      {{7, 3}, {7, 3}, 0.2f, 0.8f},
      {{5, 5}, {5, -1}, 1.0f, 0.0f},
      {{4, -1}, {4, -1}, 1.0f, 0.0f},
      {{-1, 4}, {-1, 4}, 0.0f, 1.0f},
      {{-1, -1}, {-1, -1}, 0.0f, 0.0f},  // no sphere: no weight, nothing divided by 0
  };
  for (const Case& c : cases) {
    int32_t h[2] = {c.in[0], c.in[1]};
    float w[2] = {-9, -9};
    s.common.getHitWeights(h, w);
    EXPECT_EQ(h[0], c.out[0]) << c.in[0] << "," << c.in[1];
    EXPECT_EQ(h[1], c.out[1]) << c.in[0] << "," << c.in[1];
    EXPECT_FLOAT_EQ(w[0], c.w0) << c.in[0] << "," << c.in[1];
    EXPECT_FLOAT_EQ(w[1], c.w1) << c.in[0] << "," << c.in[1];
  }
}

TEST(SphereHits, FirstStepDrawsOneRandomValueAndSavesItInTheThreadSlot) {
  SphereScene s(1);
  const int a = s.add(Vector(0, 0, 0), 1.0f);
  s.build();
  std::memset(s.common.threadShadeRecords, 0x5A, sizeof s.common.threadShadeRecords);
  const std::vector<unsigned char> before(
      reinterpret_cast<const unsigned char*>(s.common.threadShadeRecords),
      reinterpret_cast<const unsigned char*>(s.common.threadShadeRecords) +
          sizeof s.common.threadShadeRecords);
  auto slotsUnchanged = [&] {
    return std::memcmp(before.data(), s.common.threadShadeRecords, before.size()) == 0;
  };
  struct Case {
    const char* what;
    bool first, save, reMarch;
    int thread;
    int draws;
    bool saved;
  } cases[] = {
      {"first step, saved", true, true, false, 3, 1, true},
      {"first step, not asked to save", true, false, false, 3, 1, false},
      {"re-march: the restored value stays", true, true, true, 3, 0, false},
      {"later step", false, true, false, 3, 0, false},
      {"thread 255", true, true, false, 255, 1, true},
      {"thread 256: no slot", true, true, false, 256, 1, false},
      {"thread -1: no slot", true, true, false, -1, 1, false},
  };
  for (const Case& c : cases) {
    std::memcpy(s.common.threadShadeRecords, before.data(), before.size());
    vstest::TestIlluminator illum;
    illum.threadIndex = c.thread;
    illum.randomScript = {0.375f};
    RayMarchContext r = s.ray(Vector(0.2f, 0, 0), Vector(1, 0, 0));
    r.threshold = 0.9f;
    r.rayWeight = 0.25f;
    r.insideSphere = a;  // where a later step stands
    r.previousSphere = -1;
    if (c.reMarch) r.flags |= RayMarchContext::kReMarch;
    int32_t h[2];
    Vector pos, n;
    EXPECT_FALSE(s.common.findNextHit(r, illum, s.volume.renderParams, 0, c.first, c.save,
                                      r.rayWeight, h, pos, n))
        << c.what;
    EXPECT_EQ(illum.randomCalls.load(), c.draws) << c.what;
    EXPECT_EQ(r.threshold, c.draws ? 0.375f : 0.9f) << c.what;
    EXPECT_EQ(r.rayWeight, c.first ? 1.0f : 0.25f) << c.what;
    if (c.first) {
      EXPECT_EQ(h[0], a) << c.what;  // dominant at the start
      EXPECT_EQ(r.previousSphere, a) << c.what;
    }
    if (c.saved) {
      EXPECT_EQ(savedRandom(s.common, c.thread), 0.375f) << c.what;
      // Nothing but that float changed.
      std::memcpy(s.common.threadShadeRecords[c.thread].bytes + offsetof(RayMarchContext, threshold),
                  before.data() + sizeof(ParticleShaderCommon::SavedMarchRecord) * c.thread +
                      offsetof(RayMarchContext, threshold),
                  sizeof(float));
    }
    EXPECT_TRUE(slotsUnchanged()) << c.what;
  }
  // A later step whose record names spheres that do not exist: outside them.
  {
    vstest::TestIlluminator illum;
    RayMarchContext r = s.ray(Vector(-3, 0, 0), Vector(1, 0, 0));
    r.insideSphere = 7777;
    r.previousSphere = -5;
    int32_t h[2];
    Vector pos, n;
    EXPECT_FALSE(s.common.findNextHit(r, illum, s.volume.renderParams, 0, false, false,
                                      r.rayWeight, h, pos, n));
    EXPECT_EQ(h[0], -1);
    EXPECT_EQ(h[1], a);
    EXPECT_EQ(r.previousSphere, -1);
    EXPECT_NEAR(pos.x, -1.0f, 1e-6f);
  }
  // Mode 0 starts outside every sphere whatever the start point.
  s.common.mode = 0;
  vstest::TestIlluminator illum;
  RayMarchContext r = s.ray(Vector(0.2f, 0, 0), Vector(1, 0, 0));
  int32_t h[2];
  Vector pos, n;
  EXPECT_FALSE(s.common.findNextHit(r, illum, s.volume.renderParams, 0, true, false,
                                    r.rayWeight, h, pos, n));
  EXPECT_EQ(h[0], a);
  EXPECT_EQ(h[1], -1);  // a leaving hit from "outside": the ray was inside a
}

TEST(SphereHits, MotionTimeFromTheRandomValueUnderTheParticleFlag) {
  // A sphere moving along y; D = 1.5, O = 0.1. The centre at factor v is c + vel v.
  const Vector c(0, 0, 0), vel(0, 2, 0);
  struct Case {
    const char* what;
    int32_t particleFlags;
    uint32_t volumeFlags;
    uint8_t moblur;
    float time, random, factor;
  } cases[] = {
      {"flag 0x10: time from the random value", 0x10, 0, 1, 0.0f, 0.75f, 0.25f * 1.5f + 0.1f},
      {"volume flag 0x10 alone: the given time", 0, 0x10, 1, 0.2f, 0.75f, -0.3f * 1.5f + 0.1f},
      {"no motion blur: no motion", 0x10, 0, 0, 0.2f, 0.75f, 0.0f},
  };
  for (const Case& k : cases) {
    SphereScene s(0);
    s.volume.renderParams.moblur = k.moblur;
    s.volume.renderParams.shutterLength = 1.5f;
    s.volume.renderParams.shutterCentre = 0.1f;
    s.volume.flags |= k.volumeFlags;
    s.common.flags = k.particleFlags;
    s.add(c, 0.5f);
    s.common.velocities.appendItem(vel);
    s.build();
    const Vector moved = s.common.sphereCentreAt(0, k.factor);
    expectNear(moved, c + vel * k.factor, 0.0f, k.what);
    vstest::TestIlluminator illum;
    illum.randomScript = {k.random};
    // Along x at the height of the moved centre: the near side at x = -0.5.
    RayMarchContext r = s.ray(Vector(-4, moved.y, 0), Vector(1, 0, 0));
    int32_t h[2];
    Vector pos, n;
    ASSERT_FALSE(s.common.findNextHit(r, illum, s.volume.renderParams, k.time, true, false,
                                      r.rayWeight, h, pos, n))
        << k.what;
    expectNear(pos, Vector(-0.5f, moved.y, 0), 1e-4f, k.what);
    expectNear(n, Vector(-1, 0, 0), 1e-4f, k.what);
  }
}

TEST(SphereHits, VelocitiesShorterThanTheSpheresGiveNoMotion) {
  SphereScene s(1);
  s.volume.renderParams.moblur = 1;
  s.volume.renderParams.shutterLength = 1.0f;
  s.volume.renderParams.shutterCentre = 0.0f;
  const Vector c[3] = {Vector(0, 0, 0), Vector(3, 0, 0), Vector(6, 0, 0)};
  for (const Vector& p : c) s.add(p, 0.5f);
  s.common.velocities.appendItem(Vector(0, 10, 0));
  s.common.negDisplacements.appendItem(Vector(5, 5, 5));
  s.build();
  for (int i = 0; i < 3; ++i) expectNear(s.common.sphereCentreAt(i, 0.4f), c[i], 0.0f, "still");
  vstest::TestIlluminator illum;
  RayMarchContext r = s.ray(Vector(-4, 0.1f, 0), Vector(1, 0, 0));
  const auto hits = s.walk(r, illum, 0.9f);
  ASSERT_EQ(hits.size(), 6u);
  const float x = std::sqrt(0.25f - 0.01f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(hits[2 * i].pos.x, c[i].x - x, 1e-5f) << i;
    EXPECT_NEAR(hits[2 * i + 1].pos.x, c[i].x + x, 1e-5f) << i;
    expectNear(hits[2 * i + 1].normal, Vector(x, 0.1f, 0) * 2.0f, 1e-5f, "still normal");
  }
  // The displacements do not match the spheres either: no delta.
  int32_t h[2] = {2, 0};
  const float w[2] = {0.5f, 0.5f};
  float ior = 2.0f;
  int exitFlag = 0, caustics = 0, depth = 0;
  float weight = 0.0f;
  EXPECT_FALSE(s.common.testHitAgainstLiquid(nullptr, r, illum, h, w, Vector(6, 0, 0), 0.0f, 0,
                                             ior, exitFlag, caustics, depth, weight));
  expectNear(illum.lastCutter.delta, Vector(0, 0, 0), 0.0f, "no delta");
}
