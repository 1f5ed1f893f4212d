// The particle trees: the ray-sphere test against a double-precision quadratic, the motion
// offset, the swept ellipsoid of a moving sphere and its perpendicular frame, and
// buildParticleTree's spacing, box, steps, flags, light slots, sphere mode and abort.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Log.h"
#include "TempDir.h"
#include "TestVolumeShader.h"
#include "particles/ParticleRandom.h"
#include "particles/ParticleShaderCommon.h"

using LumoUtils::Transform;
using LumoUtils::Vector;

namespace {

// Checks the sphere and point trees against values worked out separately: a double-precision
// quadratic for single ray-sphere tests, a loop over all spheres for the moving tree, and
// hand-derived steps, boxes and frames for the builds. The tests fill a Scene, set the shutter,
// mode or flags that the case needs, and then call the sphere tree directly or run
// buildParticleTree and read its results from the volume, the trees and the log. Inputs and
// settings must be in place before the build, which reads them once and writes the step, box and
// flags back into the volume.
double dot(const Vector& a, const Vector& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// The hit the quadratic |o + v d|^2 = r^2 gives in double precision: the entering (smaller)
// root inside (tmin, u), else the leaving one; u the largest float when acceptFar.
struct RefHit {
  // 0 is a miss, 1 an entering hit and 2 a leaving hit; v is the ray parameter and has no meaning
  // for a miss.
  int kind;
  double v;
};
// Solves a v^2 + 2 b v + c = 0, so the factors 2 and 4 of the usual formula cancel. For o = (0, 0,
// -5), d = (0, 0, 1) and r2 = 1: a = 1, b = -5, c = 24, the discriminant is 1 and the roots are 4
// and 6. The direction need not be of unit length, but a zero one would divide by zero.
RefHit referenceHit(const Vector& o, const Vector& d, double r2, double tmin, double tmax,
                    bool acceptFar) {
  const double a = dot(d, d), b = dot(o, d), c = dot(o, o) - r2;
  const double disc = b * b - a * c;
  if (disc < 0) return {0, 0};
  const double s = std::sqrt(disc);
  const double v1 = (-b - s) / a, v2 = (-b + s) / a;
  const double u = acceptFar ? double(FLT_MAX) : tmax;
  // With acceptFar an entering root at or past tmax ends the search as a miss and does not fall
  // through to the leaving root. From x = -10 towards a sphere of radius 2 with tmax 3, v1 is 8,
  // so the answer is 0 although v2 = 12 would pass the widened limit.
  if (tmin < v1 && v1 < u) return {acceptFar && v1 >= tmax ? 0 : 1, v1};
  if (tmin < v2 && v2 < u) return {2, v2};
  return {0, 0};
}

struct Shader : vstest::TestVolumeShader {};

// The volume is declared before common because members are constructed in that order and common is
// given the volume's address.
struct Scene {
  Shader volume;
  ParticleShaderCommon common{&volume};

  // Appends a velocity for every sphere, zero by default, so that one index names the same sphere
  // in both arrays. The squared radius is stored beside the radius and has to agree with it.
  void addSphere(const Vector& c, float r, const Vector& v = Vector(0, 0, 0)) {
    PRT s;
    s.position = c;
    s.radius = r;
    s.squaredRadius = r * r;
    common.spheres.appendItem(s);
    common.velocities.appendItem(v);
  }
  void addPoint(const Vector& p, float r = 0.1f) { common.points.appendItem(PointPRT{p, r}); }
};

std::string capture(const std::string& log) { return soltest::readFile(log); }

}  // namespace

TEST(SphereTree, RaySphereTestMatchesTheQuadratic) {
  struct Case {
    const char* what;
    Vector o, d;
    float r, tmin, tmax;
    bool far;
    int kind;
  } cases[] = {
      {"outside, entering", {0, 0, -5}, {0, 0, 1}, 1, 0, 100, false, 1},
      {"from inside, leaving", {0, 0.2f, 0.3f}, {0, 0, 2}, 1, 0, 100, false, 2},
      {"behind the ray", {0, 0, 5}, {0, 0, 1}, 1, 0, 100, false, 0},
      {"leaving beyond tmax, mode 0 keeps it", {0, 0, 0}, {1, 0, 0}, 2, 0, 1, true, 2},
      {"leaving beyond tmax, other modes miss", {0, 0, 0}, {1, 0, 0}, 2, 0, 1, false, 0},
      {"entering beyond tmax, mode 0 misses", {-10, 0, 0}, {1, 0, 0}, 2, 0, 3, true, 0},
      {"tmin past the entry: leaving", {0, 0, -5}, {0, 0, 1}, 1, 4.5f, 100, false, 2},
      {"a miss to the side", {0, 3, -5}, {0, 0, 1}, 1, 0, 100, false, 0},
  };
  for (const Case& c : cases) {
    // intersectSphere takes the end of the window by reference and overwrites it on a hit, so each
    // case works on a copy.
    float tmax = c.tmax;
    const int kind = SphereTree::intersectSphere(c.o, c.d, c.r * c.r, c.tmin, tmax, c.far);
    const RefHit ref = referenceHit(c.o, c.d, double(c.r) * c.r, c.tmin, c.tmax, c.far);
    EXPECT_EQ(kind, c.kind) << c.what;
    EXPECT_EQ(ref.kind, c.kind) << c.what;
    if (c.kind != 0) {
      EXPECT_NEAR(tmax, ref.v, 1e-5 * std::fabs(ref.v) + 1e-6) << c.what;
    } else {
      // A miss must leave the end of the window as it was, or a search over several spheres would
      // lose its nearest hit so far.
      EXPECT_EQ(tmax, c.tmax) << c.what;
    }
  }
  // Random rays, away from the ends of the window and from grazing rays.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f), rr(0.1f, 3.0f), w(0.0f, 8.0f);
  int hits = 0;
  for (int i = 0; i < 20000; ++i) {
    const Vector o(u(rng), u(rng), u(rng)), d(u(rng), u(rng), u(rng));
    const float r = rr(rng), tmin = w(rng) - 4.0f, tmax0 = tmin + w(rng);
    // Odd rays accept far leaving hits and even rays do not, so both rules get about half of the
    // samples.
    const bool far = (i & 1) != 0;
    const double a = dot(d, d), b = dot(o, d), cc = dot(o, o) - double(r) * r;
    const double disc = b * b - a * cc;
    // The discriminant equals a (r^2 - h^2), where h is the ray line's distance from the centre.
    // The bound therefore drops lines with h^2 within one percent of r^2, for r = 1 those with h
    // from about 0.995 to 1.005, where float and double may disagree on hit or miss. Very short
    // directions go too.
    if (a < 0.01 || std::fabs(disc) < 1e-2 * a * r * r) continue;
    if (disc > 0) {
      const double s = std::sqrt(disc);
      // A root almost on tmin or tmax could fall on different sides of it in float and in double,
      // which would change the kind of hit.
      bool near = false;
      for (double v : {(-b - s) / a, (-b + s) / a})
        if (std::fabs(v - tmin) < 1e-3 || std::fabs(v - tmax0) < 1e-3) near = true;
      if (near) continue;
    }
    float tmax = tmax0;
    const int kind = SphereTree::intersectSphere(o, d, r * r, tmin, tmax, far);
    // Uses the saved tmax0, since the call above may already have moved tmax to the hit.
    const RefHit ref = referenceHit(o, d, double(r) * r, tmin, tmax0, far);
    ASSERT_EQ(kind, ref.kind) << i;
    if (kind) {
      ++hits;
      ASSERT_NEAR(tmax, ref.v, 1e-4 * (1 + std::fabs(ref.v))) << i;
    }
  }
  EXPECT_GT(hits, 1000);
}

TEST(SphereTree, TangentAndZeroRadiusSpheresStayFinite) {
  float tmax = 100;
  // Tangent: the ray touches the unit sphere at z = 0.
  EXPECT_EQ(SphereTree::intersectSphere({0, 1, -5}, {0, 0, 1}, 1.0f, 0, tmax, false), 1);
  // Here a = 1, b = -5 and c = 25, so the discriminant is 0 and both roots are 5; the touch counts
  // as entering.
  EXPECT_FLOAT_EQ(tmax, 5.0f);
  for (bool far : {false, true}) {
    for (const Vector o : {Vector(0, 0, -5), Vector(0, 0, 0), Vector(0, 1e-3f, -5)}) {
      // A zero direction makes the quadratic's leading coefficient 0, and dividing by it would
      // give an infinity or a NaN. Whatever kind comes back, the window's end must stay finite.
      for (const Vector d : {Vector(0, 0, 1), Vector(0, 0, 0)}) {
        tmax = 100;
        const int kind = SphereTree::intersectSphere(o, d, 0.0f, 0, tmax, far);
        EXPECT_TRUE(std::isfinite(tmax));
        if (kind == 0) {
          EXPECT_EQ(tmax, 100.0f);
        }
      }
    }
  }
  tmax = 100;
  // The start lies inside the sphere, but a ray that does not move cannot leave it, so this is a
  // miss even when far leaving hits are accepted.
  EXPECT_EQ(SphereTree::intersectSphere({0, 0, 0}, {0, 0, 0}, 1.0f, 0, tmax, true), 0);
  EXPECT_EQ(tmax, 100.0f);
}

TEST(SphereTree, MotionOffsetMovesTheSphereWithTheRayTime) {
  Scene s;
  s.addSphere(Vector(0, 0, 0), 1.0f, Vector(2, 0, 0));
  s.volume.renderParams.moblur = 1;
  s.volume.renderParams.shutterLength = 0.5f;
  s.volume.renderParams.shutterCentre = 0.25f;
  SOLUtils::SolKDTree::Ray ray;
  for (float time : {0.0f, 0.3f, 0.9f}) {
    // Centre at velocity x ((s - 0.5) D + O) along x; a ray along z at that x hits at z = -1.
    const float cx = 2.0f * ((time - 0.5f) * 0.5f + 0.25f);
    // At time 0.3 the centre is at x = 2 (-0.2 x 0.5 + 0.25) = 0.3. A ray aimed there from z = -5
    // enters the unit sphere after 4.
    ray.set(Vector(cx, 0, -5), Vector(0, 0, 1), 0.0f, 100.0f);
    EXPECT_EQ(s.common.sphereTree.intersect(0, ray, time), 1) << time;
    EXPECT_NEAR(ray.tmax, 4.0f, 1e-5f) << time;
    // Just over one radius to the side of the moved centre, so the ray has to miss.
    ray.set(Vector(cx + 1.01f, 0, -5), Vector(0, 0, 1), 0.0f, 100.0f);
    EXPECT_EQ(s.common.sphereTree.intersect(0, ray, time), 0) << time;
  }
  s.volume.renderParams.moblur = 0;
  ray.set(Vector(0, 0, -5), Vector(0, 0, 1), 0.0f, 100.0f);
  // With motion blur off the time must not matter. Had the sphere still moved, its centre would be
  // at x = 0.9 and the hit at about 4.564 instead of 4.
  EXPECT_EQ(s.common.sphereTree.intersect(0, ray, 0.9f), 1);
  EXPECT_NEAR(ray.tmax, 4.0f, 1e-5f);
}

TEST(SphereTree, MovingTransformIsTheSweptEllipsoid) {
  Scene s;
  s.volume.renderParams.shutterLength = 0.5f;
  s.volume.renderParams.shutterCentre = 0.2f;
  const float r = 2.0f;
  // Half-motion |v| x 0.25 against sqrt(0.001) r = 0.0632...
  s.addSphere(Vector(1, 2, 3), r, Vector(0.25f, 0, 0));         // 0.0625: still
  // The speed is 5, so the half-motion is 5 x 0.25 = 1.25 and the long axis measures 1.25 + 2 =
  // 3.25.
  s.addSphere(Vector(1, 2, 3), r, Vector(3, 4, 0));             // 1.25: moving
  s.addSphere(Vector(-1, 0, 0), r, Vector(0, 0, -8));           // along an axis
  Transform tm;
  s.common.sphereTree.getTransform(0, tm);
  EXPECT_EQ(tm.m.f[0].x, r);
  EXPECT_EQ(tm.m.f[1].y, r);
  EXPECT_EQ(tm.m.f[2].z, r);
  EXPECT_EQ(tm.m.f[0].y, 0.0f);
  // A sphere treated as still keeps its own centre: the shutter offset, which would add 0.25 x 0.2
  // = 0.05 in x, is left out.
  EXPECT_EQ(tm.offs.x, 1.0f);
  EXPECT_EQ(tm.offs.z, 3.0f);
  for (int i : {1, 2}) {
    s.common.sphereTree.getTransform(i, tm);
    const Vector v = s.common.velocities.items[i];
    const Vector h(v.x * 0.25f, v.y * 0.25f, v.z * 0.25f);
    const double hl = std::sqrt(dot(h, h));
    EXPECT_NEAR(std::sqrt(dot(tm.m.f[0], tm.m.f[0])), r, 1e-5) << i;
    EXPECT_NEAR(std::sqrt(dot(tm.m.f[1], tm.m.f[1])), r, 1e-5) << i;
    // The long axis adds the radius to the half-motion, so it reaches the far side of the sphere
    // at both ends of the shutter.
    EXPECT_NEAR(std::sqrt(dot(tm.m.f[2], tm.m.f[2])), hl + r, 1e-5) << i;
    EXPECT_NEAR(dot(tm.m.f[0], tm.m.f[1]), 0, 1e-5) << i;
    EXPECT_NEAR(dot(tm.m.f[0], tm.m.f[2]), 0, 1e-5) << i;
    EXPECT_NEAR(dot(tm.m.f[1], tm.m.f[2]), 0, 1e-5) << i;
    // The dot product equals the product of the two lengths, which holds only when the row points
    // the same way as the motion.
    EXPECT_NEAR(dot(tm.m.f[2], h), hl * (hl + r), 1e-4) << i;  // along h
    const Vector c = s.common.spheres.items[i].position;
    EXPECT_NEAR(tm.offs.x, c.x + v.x * 0.2f, 1e-6) << i;
    EXPECT_NEAR(tm.offs.y, c.y + v.y * 0.2f, 1e-6) << i;
    EXPECT_NEAR(tm.offs.z, c.z + v.z * 0.2f, 1e-6) << i;
  }
}

TEST(SphereTree, PerpendicularFrameStartsFromTheLargestComponentLaterAxesWinning) {
  Vector rows[3];
  // x and y tie: y wins. second = v x e_y, first = second x v.
  SphereTree::perpendicularFrame(Vector(1, 1, 0), rows);
  const float h = std::sqrt(0.5f);
  EXPECT_NEAR(rows[1].x, 0, 1e-6);
  EXPECT_NEAR(rows[1].z, 1, 1e-6);
  EXPECT_NEAR(rows[0].x, -h, 1e-6);
  EXPECT_NEAR(rows[0].y, h, 1e-6);
  EXPECT_NEAR(rows[0].z, 0, 1e-6);
  // x wins alone: second = v x e_x = (0, 0, -0.5) normalised.
  SphereTree::perpendicularFrame(Vector(1, 0.5f, 0), rows);
  EXPECT_NEAR(rows[1].z, -1, 1e-6);
  // The third row is the vector itself, not scaled to unit length.
  EXPECT_EQ(rows[2].y, 0.5f);
  // Along an axis the largest component's axis is v's own: still a frame.
  for (const Vector v : {Vector(0, 0, 5), Vector(-3, 0, 0), Vector(0, 1e-20f, 0)}) {
    SphereTree::perpendicularFrame(v, rows);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(dot(rows[k], rows[k]), 1, 1e-6);
      // The tolerance scales with the length of v. For the vector of length 1e-20 a fixed 1e-6
      // would accept any row at all.
      EXPECT_NEAR(dot(rows[k], v), 0, 1e-6 * std::sqrt(dot(v, v)));
    }
    EXPECT_NEAR(dot(rows[0], rows[1]), 0, 1e-6);
  }
}

TEST(ParticleTreeBuild, TwoPointsGiveTheirDistanceAsTheStep) {
  const std::string log = soltest::makeTempDir("trees") + "/t.log";
  setLogFilePath(log.c_str(), 1);
  Scene s;
  s.addPoint(Vector(1, 2, 3));
  s.addPoint(Vector(1, 5, 7));
  // Starts the counters at 7 so that the zeros checked below can only come from the build.
  for (int i = 0; i < 2; ++i) s.common.marchSteps[i] = s.common.collectedPoints[i] = 7;
  s.volume.flags = 0;
  s.common.buildParticleTree(&s.volume);
  // The points differ by (0, 3, 4), which is a distance of 5; the shadow step is twice the step.
  EXPECT_FLOAT_EQ(s.volume.renderParams.rendstep, 5.0f);
  EXPECT_FLOAT_EQ(s.volume.renderParams.rendshadstep, 10.0f);
  EXPECT_EQ(s.volume.flags, uint32_t(VolumeFlag::kDiffuse | VolumeFlag::kGridBound));
  EXPECT_EQ(s.volume.renderParams.particleVelocities, 1);
  EXPECT_EQ(s.common.marchSteps[1].load(), 0u);
  EXPECT_EQ(s.common.collectedPoints[0].load(), 0u);
  EXPECT_EQ(s.common.pointLightSlots.count, 0);  // no light cache
  const std::string text = capture(log);
  EXPECT_NE(text.find("#point tree n:2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# point mode spec. n:2 step:5.000000 badprt:0 bbox "), std::string::npos) << text;
  setLogFilePath(nullptr, 1);
}

TEST(ParticleTreeBuild, SampleIndicesFollowTheLcgRule) {
  // Points at x = i^2: the nearest neighbour of point i lies 2i - 1 away (i >= 1), of point 0 1.
  const int n = 37;
  Scene s;
  for (int i = 0; i < n; ++i) s.addPoint(Vector(float(i * i), 0, 0));
  s.common.buildParticleTree(&s.volume);
  uint32_t seed = 16941351u;
  double sum = 0;
  for (int k = 0; k < 1000; ++k) {
    // Each sample advances the generator twice. The upper 16 bits of the second state stay in
    // place, the upper 16 of the first become the lower half, and the second state seeds the next
    // sample.
    const uint32_t s1 = seed * 1103515245u + 12345u;
    const uint32_t s2 = s1 * 1103515245u + 12345u;
    seed = s2;
    const uint32_t v = (s2 >> 16 << 16) | (s1 >> 16);
    const int i = int(v % uint32_t(n));
    // The gap below point i is i^2 - (i - 1)^2 = 2i - 1, smaller than the gap of 2i + 1 above it.
    // Point 3 at x = 9 has neighbours at 4 and 16, so its distance is 5. Point 0 has only the
    // neighbour at 1.
    sum += i == 0 ? 1.0 : 2.0 * i - 1.0;
  }
  // The step is the mean over all 1000 samples, repeats included, so another seed, bit order or
  // sample count would show up here.
  EXPECT_NEAR(s.volume.renderParams.rendstep, sum / 1000.0, 1e-4);
}

TEST(ParticleTreeBuild, CoincidentPairsAreBadAndGetAPositiveStep) {
  const std::string log = soltest::makeTempDir("trees") + "/c.log";
  setLogFilePath(log.c_str(), 1);
  Scene s;
  // Places 40 pairs on a flat grid of 5 by 8, 3 apart in x and 2 in y. Every point has a twin at
  // distance 0, so all 1000 samples are counted as bad and no spacing is left to average.
  for (int i = 0; i < 40; ++i) {
    const Vector p(float(i % 5) * 3.0f, float(i / 5) * 2.0f, 1.0f);
    s.addPoint(p);
    s.addPoint(p);
  }
  s.volume.flags = VolumeFlag::kLightCache;
  s.common.buildParticleTree(&s.volume);
  const float* tb = s.common.pointTree.root.box;
  double d2 = 0;
  // The box holds its minimum in elements 0 to 2 and its maximum in 3 to 5.
  for (int k = 0; k < 3; ++k) d2 += double(tb[3 + k] - tb[k]) * (tb[3 + k] - tb[k]);
  // The grid box extends past the tree's box on every side by a thousandth of the tree box's
  // diagonal.
  const double pad = 0.001 * std::sqrt(d2);
  const LumoUtils::Box& g = s.volume.gridBox;
  EXPECT_NEAR(g.pmin.x, tb[0] - pad, 1e-6);
  EXPECT_NEAR(g.pmin.z, tb[2] - pad, 1e-6);
  EXPECT_NEAR(g.pmax.y, tb[4] + pad, 1e-6);
  // The step: a thousandth of the padded box's diagonal.
  double g2 = 0;
  for (int k = 0; k < 3; ++k) g2 += std::pow(double(tb[3 + k] - tb[k]) + 2 * pad, 2);
  const double gd = std::sqrt(g2);
  EXPECT_NEAR(s.volume.renderParams.rendstep, 0.001 * gd, 1e-6);
  EXPECT_GT(s.volume.renderParams.rendstep, 0.0f);
  EXPECT_FLOAT_EQ(s.volume.renderParams.rendshadstep, 2 * s.volume.renderParams.rendstep);
  EXPECT_EQ(s.volume.flags & 0x2002u, 0x2002u);
  // With the light cache flag set there is one slot for each of the 80 points, and each starts at
  // -1.
  ASSERT_EQ(s.common.pointLightSlots.count, 80);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(s.common.pointLightSlots.items[i].slot, -1);
  const std::string text = capture(log);
  EXPECT_NE(text.find("badprt:1000 bbox"), std::string::npos) << text;
  setLogFilePath(nullptr, 1);

  // All points in one place: no box to take a thousandth of; the step is 1.
  Scene one;
  for (int i = 0; i < 3; ++i) one.addPoint(Vector(4, 4, 4), 0);
  one.common.buildParticleTree(&one.volume);
  EXPECT_FLOAT_EQ(one.volume.renderParams.rendstep, 1.0f);
  // One point: step 1 as well.
  Scene single;
  single.addPoint(Vector(1, 1, 1));
  single.common.buildParticleTree(&single.volume);
  EXPECT_FLOAT_EQ(single.volume.renderParams.rendstep, 1.0f);
}

TEST(ParticleTreeBuild, BoxTreeWithExtraSizeAndEmptyPointSet) {
  Scene s;
  s.common.ptSizeExtra = 0.5f;
  s.addPoint(Vector(0, 0, 0));
  s.addPoint(Vector(0, 4, 0));
  s.common.buildParticleTree(&s.volume);
  EXPECT_EQ(s.common.pointTree.flags.load() & SOLUtils::SolKDTree::kPoints, 0);
  // The extra size alone widens the box: 4 + 0.5 = 4.5, without the point's own radius of 0.1. The
  // step below stays the distance between the centres.
  EXPECT_NEAR(s.common.pointTree.root.box[4], 4.5f, 1e-3f);  // the boxes' extent
  EXPECT_FLOAT_EQ(s.volume.renderParams.rendstep, 4.0f);

  Scene none;
  // An empty point set must leave the step and the flags as they were, so the step starts at a
  // value that the build would not produce by itself.
  none.volume.renderParams.rendstep = 0.25f;
  none.volume.flags = 0;
  none.common.buildParticleTree(&none.volume);
  EXPECT_FLOAT_EQ(none.volume.renderParams.rendstep, 0.25f);
  EXPECT_EQ(none.volume.flags, 0u);
}

TEST(ParticleTreeBuild, AbortedPointBuildKeepsTheSteps) {
  const std::string log = soltest::makeTempDir("trees") + "/a.log";
  setLogFilePath(log.c_str(), 1);
  Scene s;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 10.0f);
  for (int i = 0; i < 5000; ++i) s.addPoint(Vector(u(rng), u(rng), u(rng)));
  // Recognisable steps and cleared flags show whether an aborted build wrote any of its results.
  s.volume.renderParams.rendstep = 0.75f;
  s.volume.renderParams.rendshadstep = 1.5f;
  s.volume.flags = 0;
  s.volume.progress.abortValue = 1;
  s.volume.progress.abortAfterQueries = 1;
  s.common.buildParticleTree(&s.volume);
  EXPECT_GT(s.volume.setProgressCalls.load(), 0);
  EXPECT_EQ(s.volume.lastTotal.load(), 65536);
  EXPECT_FLOAT_EQ(s.volume.renderParams.rendstep, 0.75f);
  EXPECT_FLOAT_EQ(s.volume.renderParams.rendshadstep, 1.5f);
  EXPECT_EQ(s.volume.flags, 0u);
  // An abort must not be reported as a lack of memory.
  EXPECT_EQ(s.common.outOfMemory.load(), 0);
  const std::string text = capture(log);
  EXPECT_NE(text.find("#point tree aborted \n"), std::string::npos) << text;
  // The summary line belongs to a finished build, so its absence shows that the build stopped
  // before the spacing was worked out.
  EXPECT_EQ(text.find("# point mode spec."), std::string::npos) << text;
  setLogFilePath(nullptr, 1);
}

TEST(ParticleTreeBuild, SphereModeSetsIdentityTransformsAndTheBox) {
  const std::string log = soltest::makeTempDir("trees") + "/s.log";
  setLogFilePath(log.c_str(), 1);
  Scene s;
  s.common.mode = 1;
  s.addSphere(Vector(0, 0, 0), 1.0f, Vector(1, 0, 0));
  s.addSphere(Vector(5, 1, 2), 0.5f, Vector(0, 2, 0));
  s.common.negDisplacements.appendItem(Vector(0, 0, 1));
  // Starts from a scaled and shifted transform, so that the identity found afterwards must have
  // been set by the build.
  Transform m = VolumeShader::identityTransform();
  m.m.f[0].x = 3;
  m.offs = Vector(1, 2, 3);
  s.volume.setTransforms(m, m, m);
  s.volume.flags = 0;
  s.common.buildParticleTree(&s.volume);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(s.volume.worldToGrid[k].m.f[0].x, 1.0f);
    EXPECT_EQ(s.volume.worldToGrid[k].offs.y, 0.0f);
  }
  EXPECT_EQ(s.volume.frameTransform.offs.z, 0.0f);
  const float* tb = s.common.sphereTree.root.box;
  // Sphere mode takes the tree's box exactly, without the padding that the point build adds.
  EXPECT_EQ(s.volume.gridBox.pmin.x, tb[0]);
  EXPECT_EQ(s.volume.gridBox.pmax.z, tb[5]);
  // 5 + 0.5 from the second sphere. Motion blur is still off, so the velocities do not widen the
  // box.
  EXPECT_NEAR(tb[3], 5.5f, 1e-3f);
  EXPECT_EQ(s.volume.flags, uint32_t(VolumeFlag::kGridBound));
  EXPECT_EQ(s.common.sphereTree.flags.load() & SOLUtils::SolKDTree::kOrientedBoxes, 0);
  // The log gives the number of displacements stored, 1 here, even though there are two spheres.
  EXPECT_NE(capture(log).find("#particles 2, negativeDisplacement:1 bbox:"), std::string::npos);

  // With motion blur the tree moves with the spheres and covers their sweep.
  s.volume.renderParams.moblur = 1;
  s.volume.renderParams.shutterLength = 2.0f;
  s.volume.renderParams.shutterCentre = 0.0f;
  s.common.buildParticleTree(&s.volume);
  EXPECT_NE(s.common.sphereTree.flags.load() & SOLUtils::SolKDTree::kOrientedBoxes, 0);
  EXPECT_GE(s.common.sphereTree.root.box[4], 3.5f - 1e-3f);  // y 1 + 2 x 0.5 x 2 + 0.5

  // No spheres: the grid flag goes.
  Scene none;
  none.common.mode = 0;
  none.volume.flags = VolumeFlag::kGridBound | VolumeFlag::kJitter;
  none.common.buildParticleTree(&none.volume);
  EXPECT_EQ(none.volume.flags, uint32_t(VolumeFlag::kJitter));
  setLogFilePath(nullptr, 1);
}

TEST(SphereTree, MovingTreeFindsTheNearestSphereAtEveryRayTime) {
  // Velocities along the axes too: the frame of such a motion is the mended case.
  Scene s;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f), rr(0.2f, 0.8f), sp(-3.0f, 3.0f);
  for (int i = 0; i < 400; ++i) {
    Vector v(sp(rng), sp(rng), sp(rng));
    // A third of the spheres move along z, a third along x and the rest in any direction.
    if (i % 3 == 0) v = Vector(0, 0, v.z);
    if (i % 3 == 1) v = Vector(v.x, 0, 0);
    s.addSphere(Vector(u(rng), u(rng), u(rng)), rr(rng), v);
  }
  s.volume.renderParams.moblur = 1;
  s.volume.renderParams.shutterLength = 1.0f;
  s.volume.renderParams.shutterCentre = 0.1f;
  // Mode 0 would accept leaving hits beyond the end of the ray, which would break the shrinking
  // window of the loop below.
  s.common.mode = 2;
  s.common.buildParticleTree(&s.volume);
  ASSERT_NE(s.common.sphereTree.flags.load() & SOLUtils::SolKDTree::kOrientedBoxes, 0);
  std::uniform_real_distribution<float> t01(0.0f, 0.999f);
  int hits = 0;
  for (int k = 0; k < 2000; ++k) {
    // Origins reach 15 on each axis and centres only 10, so rays can start outside the cloud as
    // well as within it.
    const Vector o(u(rng) * 1.5f, u(rng) * 1.5f, u(rng) * 1.5f);
    const Vector d(u(rng), u(rng), u(rng));
    const float time = t01(rng);
    SOLUtils::SolKDTree::Ray ray;
    // The direction is not normalised, so the end of 10 is a ray parameter and the distance
    // covered is 10 times the direction's length.
    ray.set(o, d, 0.0f, 10.0f);
    int kind = 0;
    const int got = s.common.sphereTree.root.intersectRay(&s.common.sphereTree, ray, nullptr, time, &kind);
    float best = 10.0f;
    int want = -1;
    for (int i = 0; i < s.common.spheres.count; ++i) {
      SOLUtils::SolKDTree::Ray r;
      // Every sphere is tried with a window that ends at the nearest hit so far, so the last one
      // accepted is the nearest.
      r.set(o, d, 0.0f, best);
      if (s.common.sphereTree.intersect(i, r, time)) {
        best = r.tmax;
        want = i;
      }
    }
    ASSERT_EQ(got, want) << k;
    if (want >= 0) {
      ++hits;
      // The tree must shorten the ray to the same hit, not merely name the right sphere.
      ASSERT_FLOAT_EQ(ray.tmax, best) << k;
    }
  }
  // Makes sure that enough rays hit something, since two misses also count as agreement.
  EXPECT_GT(hits, 100);
}
