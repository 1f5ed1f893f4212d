// The volume primitive's intersection in isosurface mode: hits and world normals on an analytic
// sphere, the side a ray starts on, shadow rays through the liquid and linked volumes, the
// cutter's faces and restarts; and the hit record's fields and normal rules.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include <lumo/LumoContext.h>
#include <lumo/VectorMath.h>

#include <lumostub/Renderer.h>

#include "BoxFaceTree.h"
#include "IntersectHelpers.h"
#include "Log.h"
#include "TempDir.h"

namespace {

using bindtest::Transform;
using isecttest::IntersectShader;
using isecttest::StubContext;
using isecttest::Vector;
using LumoUtils::Box;
using RayData = VolumeShaderLumo::RayData;

// A sphere of radius R about c in a 24^3 grid: surface value level + R - distance.
struct Sphere {
  Vector c{12.3f, 11.8f, 12.1f};
  float R = 8.0f;
  float f(float x, float y, float z) const {
    return R - std::sqrt((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) + (z - c.z) * (z - c.z));
  }
};

struct SphereScene {
  Sphere sphere;
  IntersectShader sh;
  explicit SphereScene(const Transform& w2g = VolumeShader::identityTransform()) {
    isecttest::makeLiquid(sh, 24, [this](float x, float y, float z) { return sphere.f(x, y, z); },
                          w2g);
    EXPECT_TRUE(host::beginVolumeRender(sh, nullptr, 1));
  }
  ~SphereScene() { host::endVolumeRender(sh); }
};

// The liquid x > 4.3 in a 16^3 grid (a linear field, exact under trilinear interpolation).
struct PlaneScene {
  IntersectShader sh;
  vstest::BoxFaceTree cutter;
  explicit PlaneScene(const Box& box, bool inverted = false) : cutter(std::vector<Box>{box}) {
    init(inverted);
  }
  explicit PlaneScene(std::vector<Box> boxes, float x0) : cutter(std::move(boxes)) {
    level = x0;
    init(false);
  }
  ~PlaneScene() { host::endVolumeRender(sh); }
  float level = 4.3f;

 private:
  void init(bool inverted) {
    const float x0 = level;
    isecttest::makeLiquid(sh, 16, [x0](float x, float, float) { return x - x0; });
    sh.setCutterTransforms(VolumeShader::identityTransform(), VolumeShader::identityTransform());
    sh.cutter = &cutter;
    if (inverted) sh.flags |= VolumeFlag::kInvertCutter;
    EXPECT_TRUE(host::beginVolumeRender(sh, nullptr, 1));
  }
};

LumoUtils::HitRecord hitRecord(IntersectShader& sh, const LumoUtils::Ray& ray) {
  LumoUtils::HitRecord rec;
  sh.geomGenerator.fillHitRecord(ray, rec);
  return rec;
}

}  // namespace

// Hit distance and world normal on a sphere seen through a mirrored, sheared, anisotropic grid
// transform: the normal is the world gradient of the field (by central differences), outward.
TEST(IntersectSurface, SphereHitsAndTheirWorldNormals) {
  const Transform w2g =
      bindtest::makeTransform(Vector(1.5f, 0.2f, 0), Vector(-0.3f, 2.0f, 0.1f),
                              Vector(0, 0.1f, -1.2f), Vector(11, 13, 14));
  const Sphere sphere;
  auto worldField = [&](const Vector& w) {
    const Vector g = bindtest::apply(w2g, w);
    return sphere.f(g.x, g.y, g.z);
  };
  struct Case {
    Vector o, d;
  } cases[] = {
      {{-8, 0.3f, -0.2f}, {1, 0, 0}},
      {{0.4f, -6, 0.5f}, {0.05f, 1, 0.1f}},
      {{0.3f, 0.2f, 9}, {0.1f, -0.1f, -1}},
      {{0.1f, -0.2f, 0.2f}, {0.6f, 0.8f, 0}},  // from inside the liquid
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.o.x << "," << k.o.y << "," << k.o.z);
    SphereScene s(w2g);
    StubContext ctx(0, 0, 3);
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, k.o, k.d);
    ASSERT_EQ(s.sh.intersect(ray, nullptr, nullptr), 1);
    const Vector go = bindtest::apply(w2g, k.o);
    const Vector gd = bindtest::apply(w2g, k.o + k.d) - go;
    double t1, t2;
    ASSERT_TRUE(isecttest::sphereHits(go, gd, sphere.c, sphere.R, t1, t2));
    const bool inside = worldField(k.o) > 0;
    // Trilinear interpolation of the distance field is off by at most about 0.03 cells.
    EXPECT_NEAR(ray.tHit, inside ? t2 : t1, 0.05 / LumoUtils::length(gd));
    const LumoUtils::HitRecord rec = hitRecord(s.sh, ray);
    const Vector p = k.o + k.d * ray.tHit;
    const float h = 1e-3f;
    const Vector grad((worldField(p + Vector(h, 0, 0)) - worldField(p - Vector(h, 0, 0))) / (2 * h),
                      (worldField(p + Vector(0, h, 0)) - worldField(p - Vector(0, h, 0))) / (2 * h),
                      (worldField(p + Vector(0, 0, h)) - worldField(p - Vector(0, 0, h))) / (2 * h));
    // The interpolated distance field's gradient, stretched by the transform: a loose bound
    // (the tilted plane below checks the transform itself).
    bindtest::expectNear(rec.normal, LumoUtils::normalize(-grad), 0.1f);
    bindtest::expectNear(rec.geometricNormal, rec.normal, 0.0f);
    // The normal faces the ray that enters, follows the ray that leaves.
    EXPECT_EQ(LumoUtils::dot(rec.normal, k.d) > 0, inside);
  }
}

// A tilted liquid plane (a linear field: exact under interpolation) seen through the mirrored,
// sheared, anisotropic grid transform: exact hit distance, and the world normal is the world
// gradient of the field (central differences), facing the ray that enters.
TEST(IntersectSurface, ATiltedPlaneThroughAMirroredGrid) {
  const Transform w2g =
      bindtest::makeTransform(Vector(1.5f, 0.2f, 0), Vector(-0.3f, 2.0f, 0.1f),
                              Vector(0, 0.1f, -1.2f), Vector(11, 13, 14));
  const Vector a(0.6f, -0.3f, 0.8f);  // liquid where a . (p - (12, 12, 12)) > 0 (grid)
  auto f = [a](float x, float y, float z) {
    return a.x * (x - 12) + a.y * (y - 12) + a.z * (z - 12);
  };
  auto worldField = [&](const Vector& w) {
    const Vector g = bindtest::apply(w2g, w);
    return f(g.x, g.y, g.z);
  };
  IntersectShader sh;
  isecttest::makeLiquid(sh, 24, f, w2g);
  ASSERT_TRUE(host::beginVolumeRender(sh, nullptr, 1));
  // Rays through the world point of grid (12, 12, 12), two units before it: one from outside
  // the liquid (a . W d > 0), one from inside.
  Transform g2w;
  VolumeShader::invertTransform(w2g, g2w);
  const Vector p0 = bindtest::apply(g2w, Vector(12, 12, 12));
  const Vector d0(0.2f, 0.1f, -1);
  ASSERT_GT(worldField(p0 + d0) - worldField(p0), 0.0f);
  for (const Vector& d : {d0, -d0}) {
    StubContext ctx(0, 0, 3);
    const Vector o = p0 - d * 2;
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, o, d);
    ASSERT_EQ(sh.intersect(ray, nullptr, nullptr), 1);
    // f is linear along the ray: f(o) + t (f(o + d) - f(o)) = 0.
    const double f0 = worldField(o), f1 = worldField(o + d);
    EXPECT_NEAR(ray.tHit, -f0 / (f1 - f0), 1e-3);
    const LumoUtils::HitRecord rec = hitRecord(sh, ray);
    const Vector p = o + d * ray.tHit;
    const float h = 0.01f;
    const Vector grad((worldField(p + Vector(h, 0, 0)) - worldField(p - Vector(h, 0, 0))) / (2 * h),
                      (worldField(p + Vector(0, h, 0)) - worldField(p - Vector(0, h, 0))) / (2 * h),
                      (worldField(p + Vector(0, 0, h)) - worldField(p - Vector(0, 0, h))) / (2 * h));
    const Vector outward = LumoUtils::normalize(-grad);
    bindtest::expectNear(rec.normal, outward, 1e-3f);
    EXPECT_EQ(LumoUtils::dot(rec.normal, d) > 0, f0 > 0);
  }
  host::endVolumeRender(sh);
}

// The side a ray starts on: from the ray that left this volume (by its parent's normal), or by
// testing the liquid (and the cutter) where it starts.
TEST(IntersectSurface, TheSideFromTheSpawningRayOrTheStart) {
  const Sphere sp;
  const Vector in(sp.c.x - 2, sp.c.y + 1, sp.c.z), out(1, sp.c.y + 1, sp.c.z), d(1, 0, 0);
  double t1, t2, u1, u2;
  ASSERT_TRUE(isecttest::sphereHits(in, d, sp.c, sp.R, t1, t2));
  ASSERT_TRUE(isecttest::sphereHits(out, d, sp.c, sp.R, u1, u2));
  enum Cutter { kNone, kAround, kFarInverted };
  struct Case {
    const char* what;
    Vector origin;
    int spawned;  // 0 no; 1 parent normal along the ray; -1 against it
    Cutter cutter;
    int side;     // stored; 0: no hit
    double t;
  } cases[] = {
      {"spawned, normal along", in, 1, kNone, 0, 0},
      {"spawned, normal against", in, -1, kNone, 1, t2},
      {"inside", in, 0, kNone, 1, t2},
      {"outside", out, 0, kNone, 2, u1},
      {"inside, in the cutter", in, 0, kAround, 1, t2},
      {"inside, off an inverted cutter", in, 0, kFarInverted, 1, t2},
      {"outside, in the cutter", out, 0, kAround, 2, u1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SphereScene s;
    vstest::BoxFaceTree around(Vector(-1, -1, -1), Vector(25, 25, 25));
    vstest::BoxFaceTree far(Vector(30, 30, 30), Vector(31, 31, 31));
    s.sh.setCutterTransforms(VolumeShader::identityTransform(), VolumeShader::identityTransform());
    if (c.cutter == kAround) s.sh.cutter = &around;
    if (c.cutter == kFarInverted) {
      s.sh.cutter = &far;
      s.sh.flags |= VolumeFlag::kInvertCutter;
    }
    StubContext parent(0, 0, 3), ctx(0, 1, 4);
    if (c.spawned) {
      ctx.previous = &parent;
      ctx.currentObject = &s.sh;
      parent.normal = d * float(c.spawned);
    }
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, c.origin, d);
    const int got = s.sh.intersect(ray, nullptr, nullptr);
    ASSERT_EQ(got, c.side ? 1 : 0);
    if (!c.side) continue;
    EXPECT_NEAR(ray.tHit, c.t, 0.05);
    const RayData* r = s.sh.stored(ctx);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->march.sideFlags, c.side);
    EXPECT_EQ(r->march.cameFromThisVolume, c.spawned ? 1 : 0);
    EXPECT_EQ(r->march.cutterNormal, 0);
    EXPECT_EQ(r->march.time, 0.0f);
    // The grid normal faces the ray on the way in, follows it on the way out.
    EXPECT_EQ(LumoUtils::dot(r->march.normal, d) > 0, c.side == 1);
  }
}

// A shadow ray flips its side at each surface, so the renderer's continuation finds the way out
// of the liquid next; a shadow ray leaving a linked volume sees nothing of this one.
TEST(IntersectSurface, ShadowRaysCrossTheLiquidAndSkipLinkedVolumes) {
  const Sphere sp;
  const Vector o(1, sp.c.y + 1, sp.c.z), d(1, 0, 0);
  double t1, t2;
  ASSERT_TRUE(isecttest::sphereHits(o, d, sp.c, sp.R, t1, t2));
  {
    SphereScene s;
    StubContext ctx(0, 1, 5);
    ctx.rayFlags = LumoUtils::kRayShadow;
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, o, d);
    ASSERT_EQ(s.sh.intersect(ray, nullptr, nullptr), 1);
    EXPECT_NEAR(ray.tHit, t1, 0.05);
    EXPECT_EQ(s.sh.stored(ctx)->march.sideFlags, 1);
    isecttest::continueBehind(ray);
    ASSERT_EQ(s.sh.intersect(ray, nullptr, nullptr), 1);
    EXPECT_NEAR(ray.tHit, t2, 0.05);
    EXPECT_EQ(s.sh.stored(ctx)->march.sideFlags, 2);
    isecttest::continueBehind(ray);
    EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), 0);
    // A camera ray keeps its side.
    StubContext cam(0, 0, 6);
    cam.rayFlags = LumoUtils::kRayCamera;
    LumoUtils::Ray cr = isecttest::rayFrom(cam, o, d);
    ASSERT_EQ(s.sh.intersect(cr, nullptr, nullptr), 1);
    EXPECT_EQ(s.sh.stored(cam)->march.sideFlags, 2);
  }
  struct Case {
    uint64_t rayFlags;
    bool linked;
    bool hit;
  } cases[] = {{LumoUtils::kRayShadow, true, false},
               {LumoUtils::kRayShadow, false, true},
               {LumoUtils::kRayCamera, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rayFlags << " " << c.linked);
    SphereScene s;
    IntersectShader other;
    other.linkedTo = c.linked ? &s.sh : nullptr;
    StubContext from(0, 0, 5), ctx(0, 1, 6);
    from.currentObject = &other;
    ctx.previous = &from;
    ctx.rayFlags = c.rayFlags;
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, o, d);
    EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), c.hit ? 1 : 0);
  }
}

// A box cutter over the liquid x > 4.3: where the ray meets the liquid outside the box, the cut
// face is the hit (2 J in front of it from outside, 2 J behind it from inside the liquid, J a
// hundredth of a cell), with the face's normal; inverted, the liquid outside the box is seen.
TEST(IntersectCutter, OnlyTheLiquidInsideTheCutterIsSeen) {
  const float J = 0.01f;  // |grid direction| 1
  struct Case {
    const char* what;
    Box box;
    bool inverted;
    float x;  // ray origin along x (y = z = 8)
    float tMin, tMax;
    float t;
    int cutterNormal;
    Vector normal;  // stored, cutter space
  } cases[] = {
      {"into the face from outside", Box(Vector(6, -1, -1), Vector(12, 17, 17)), false, 1, 0, 1e18f,
       5 - 2 * J, 1, Vector(-1, 0, 0)},
      {"inverted: the surface outside", Box(Vector(6, -1, -1), Vector(12, 17, 17)), true, 1, 0,
       1e18f, 3.3f, 0, Vector(-1, 0, 0)},
      {"out through the face from inside", Box(Vector(6, -1, -1), Vector(12, 17, 17)), false, 8, 0,
       1e18f, 4 + 2 * J, 1, Vector(1, 0, 0)},
      {"from inside, the face near the end", Box(Vector(6, -1, -1), Vector(12, 17, 17)), false, 8,
       0, 4 + 1.5f * J, 4 + 0.5f * J, 1, Vector(1, 0, 0)},
      {"from outside, the face near the start", Box(Vector(4.305f, -1, -1), Vector(12, 17, 17)),
       false, 1, 3.305f - 1.5f * J, 1e18f, 3.305f - 0.5f * J, 1, Vector(-1, 0, 0)},
      {"inside the surface", Box(Vector(2, -1, -1), Vector(12, 17, 17)), false, 1, 0, 1e18f, 3.3f,
       0, Vector(-1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlaneScene s(c.box, c.inverted);
    StubContext ctx(0, 0, 3);
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, Vector(c.x, 8, 8), Vector(1, 0, 0), c.tMin, c.tMax);
    ASSERT_EQ(s.sh.intersect(ray, nullptr, nullptr), 1);
    EXPECT_NEAR(ray.tHit, c.t, 2e-4f);
    const RayData* r = s.sh.stored(ctx);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->march.cutterNormal, c.cutterNormal);
    bindtest::expectNear(LumoUtils::normalize(r->march.normal), c.normal, 1e-5f);
  }
  // Without liquid inside the box nothing is seen.
  PlaneScene s(Box(Vector(1.5f, -1, -1), Vector(3, 17, 17)));
  StubContext ctx(0, 0, 3);
  LumoUtils::Ray ray = isecttest::rayFrom(ctx, Vector(1, 8, 8), Vector(1, 0, 0));
  EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), 0);
}

// Two boxes in one place: the face ignored after a restart has its twin in the other box, so
// the search goes on until the hundred restarts end it with the message.
TEST(IntersectCutter, AFaceThatKeepsComingBackEndsAfterAHundredRestarts) {
  const std::string log = soltest::makeTempDir("cutter") + "/log.txt";
  setLogFilePath(log.c_str(), 1);
  const Box box(Vector(3, -1, -1), Vector(6, 17, 17));
  for (int boxes : {1, 2}) {
    SCOPED_TRACE(boxes);
    PlaneScene s(std::vector<Box>(size_t(boxes), box), 10.0f);
    StubContext ctx(0, 0, 3);
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, Vector(1, 8, 8), Vector(1, 0, 0));
    EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), 0);
    const std::string text = soltest::readFile(log);
    const bool logged = text.find("[ERROR] Isosurface Cutter infinite loop!!!\n") != std::string::npos;
    EXPECT_EQ(logged, boxes == 2);
  }
}

// The hit record: every field, and the normal by mode: a cut face through the cutter's normal
// matrix, the liquid's grid normal through world to grid (mirrored here), the march's recorded
// normal, else back along the ray; a degenerate normal becomes (1, 0, 0).
TEST(HitRecord, EveryFieldAndTheNormalRules) {
  // Cutter to world: a turn of 90 degrees about z after scaling x by 2.
  const Transform cutterToWorld =
      bindtest::makeTransform(Vector(0, 2, 0), Vector(-1, 0, 0), Vector(0, 0, 1), Vector(5, 0, 0));
  // World to grid diag(-2, 1, 0.5): grid to world diag(-0.5, 1, 2).
  const Transform w2g = bindtest::makeTransform(Vector(-2, 0, 0), Vector(0, 1, 0),
                                                Vector(0, 0, 0.5f), Vector(1, 2, 3));
  auto gridToWorldDir = [](const Vector& v) { return Vector(-0.5f * v.x, v.y, 2 * v.z); };
  // A grid normal's world normal: across the world images of two grid tangents, on the side the
  // grid normal points to.
  auto worldNormalOf = [&](const Vector& n) {
    const Vector u = LumoUtils::cross(n, Vector(0.3f, 0.5f, 0.7f)), v = LumoUtils::cross(n, u);
    Vector w = LumoUtils::normalize(LumoUtils::cross(gridToWorldDir(u), gridToWorldDir(v)));
    if (LumoUtils::dot(w, gridToWorldDir(n)) < 0) w = -w;
    return w;
  };
  const Vector gridNormal = LumoUtils::normalize(Vector(1, 1, 1));
  const Vector cutNormal = LumoUtils::normalize(Vector(1, 1, 0));
  const Vector dir(0, 3, 4);
  struct Case {
    const char* what;
    bool surface, stored, cutter;
    int kindFlags;
    Vector marchNormal;
    Vector expect;
  } cases[] = {
      // Cutter to world R S: normals go by R S^-1: (0.5, 1, 0) turned to (-1, 0.5, 0).
      {"cut face", true, true, true, 0, {0, 0, 0}, LumoUtils::normalize(Vector(-1, 0.5f, 0))},
      {"liquid", true, true, false, 0, {0, 0, 0}, worldNormalOf(gridNormal)},
      {"liquid without record", true, false, false, 0, {0, 0, 0}, {1, 0, 0}},
      {"march normal", false, true, false, 0x1000, {0, 3, 4}, {0, 0.6f, 0.8f}},
      {"march normal too short", false, true, false, 0x1000, {0, 1e-9f, 0}, {0, -0.6f, -0.8f}},
      {"no march normal", false, true, false, 0, {1, 0, 0}, {0, -0.6f, -0.8f}},
      {"volume without record", false, false, false, 0, {0, 0, 0}, {0, -0.6f, -0.8f}},
  };
  int shadeData = 0, instanceData = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntersectShader sh;
    sh.setSize(4, 4, 4);
    sh.flags = VolumeFlag::kGridBound | (c.surface ? VolumeFlag::kIsosurface : 0u);
    bindtest::setGrid(sh, w2g, w2g, false);
    sh.setCutterTransforms(cutterToWorld, cutterToWorld);
    ASSERT_TRUE(host::beginVolumeRender(
        sh, nullptr, 2, reinterpret_cast<LumoUtils::LumoShadeData*>(&shadeData), &instanceData));
    StubContext ctx(1, 2, 9, 17);
    if (c.stored) {
      RayData rec;
      rec.march.normal = c.cutter ? cutNormal : gridNormal;
      rec.march.cutterNormal = c.cutter ? 1 : 0;
      rec.illuminator.rayKindFlags = c.kindFlags;
      rec.illuminator.marchNormal = LumoUtils::AColor(c.marchNormal.x, c.marchNormal.y, c.marchNormal.z, 0);
      VolumeShaderLumo::storeRayData(sh.rayData[17], ctx, rec);
    }
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, Vector(1, 2, 3), dir);
    ray.tHit = 2;
    ray.hitPrimitive = &sh;
    ray.hitObject = &sh;
    const LumoUtils::HitRecord rec = hitRecord(sh, ray);
    EXPECT_EQ(rec.primitive, static_cast<LumoUtils::GenericPrimitive*>(&sh));
    EXPECT_EQ(rec.shadeable, static_cast<LumoUtils::Shadeable*>(&sh));
    EXPECT_EQ(rec.shadeInstance, static_cast<LumoUtils::LumoShadeInstance*>(&sh.shadeInst));
    EXPECT_EQ(static_cast<void*>(rec.shadeData), static_cast<void*>(&shadeData));
    EXPECT_EQ(rec.instanceData, &instanceData);
    EXPECT_EQ(rec.reserved, nullptr);
    EXPECT_EQ(rec.hitObject, static_cast<void*>(&sh));
    EXPECT_EQ(rec.distance, 2.0f);
    bindtest::expectNear(rec.point, Vector(1, 8, 11), 0.0f);
    EXPECT_EQ(rec.index64, 17);
    bindtest::expectNear(rec.normal, c.expect, 1e-5f);
    bindtest::expectNear(rec.geometricNormal, c.expect, 1e-5f);
    host::endVolumeRender(sh);
  }
}

// Back along the ray from the same record: each hit's own direction (a change, down to the sign
// of a zero, gives its normal), and the record's march normal once it has one.
TEST(HitRecord, TheNormalBackAlongTheRayFollowsEachHitsDirection) {
  IntersectShader sh;
  sh.setSize(4, 4, 4);
  sh.flags = VolumeFlag::kGridBound;
  ASSERT_TRUE(host::beginVolumeRender(sh, nullptr, 1));
  StubContext ctx(0, 1, 9, 5);
  VolumeShaderLumo::storeRayData(sh.rayData[5], ctx, RayData());
  const struct {
    Vector direction;
    bool marchNormal;
    Vector expect;
  } hits[] = {
      {{0, 3, 4}, false, {0, -0.6f, -0.8f}},  {{0, 3, 4}, false, {0, -0.6f, -0.8f}},
      {{3, 0, 4}, false, {-0.6f, 0, -0.8f}},  {{0, 3, 4}, false, {0, -0.6f, -0.8f}},
      {{-0.0f, 3, 4}, false, {0, -0.6f, -0.8f}}, {{0, 3, 4}, true, {0, 0, 1}},
      {{0, 3, 4}, false, {0, -0.6f, -0.8f}},
  };
  for (size_t i = 0; i < sizeof hits / sizeof hits[0]; ++i) {
    SCOPED_TRACE(i);
    RayData& stored = sh.rayData[5].lists[0]->entries[1].data;
    stored.illuminator.rayKindFlags = hits[i].marchNormal ? 0x1000 : 0;
    stored.illuminator.marchNormal = LumoUtils::AColor(0, 0, 2, 0);
    LumoUtils::Ray ray = isecttest::rayFrom(ctx, Vector(1, 2, 3), hits[i].direction);
    ray.tHit = 2;
    ray.hitPrimitive = &sh;
    const LumoUtils::HitRecord rec = hitRecord(sh, ray);
    bindtest::expectNear(rec.normal, hits[i].expect, 1e-6f);
    bindtest::expectNear(rec.geometricNormal, hits[i].expect, 1e-6f);
    // -(-0) / 5 is +0, -(+0) / 5 is -0.
    if (hits[i].direction.x == 0 && !hits[i].marchNormal) {
      EXPECT_EQ(std::signbit(rec.normal.x), !std::signbit(hits[i].direction.x));
    }
  }
  host::endVolumeRender(sh);
}

namespace {

// Counts each ray path's surface hits; surface hits are shaded as the base class does (nothing
// written).
class HitCountingShader : public IntersectShader {
 public:
  std::mutex lock;
  std::map<uint32_t, int> hits;  // by ray key
  int intersect(LumoUtils::Ray& ray, void* a, void* b) override {
    const int k = VolumeShaderLumo::intersect(ray, a, b);
    if (k) {
      std::lock_guard<std::mutex> g(lock);
      ++hits[ray.context->rayKey];
    }
    return k;
  }
};

}  // namespace

// A camera ray keeps its side, so behind the sphere's entry it looks for another entry: its
// continuation from the hit finds none (not the same surface again a hair behind the root), and
// through the renderer, whose base surface shading leaves the hit transparent, each camera ray
// meets the sphere once.
TEST(IntersectSurface, AContinuedCameraRayDoesNotMeetTheSameSurfaceAgain) {
  const Sphere sp;
  {
    SphereScene s;
    StubContext cam(0, 0, 6);
    cam.rayFlags = LumoUtils::kRayCamera;
    const Vector o(1, sp.c.y + 1, sp.c.z), d(1, 0, 0);
    double t1, t2;
    ASSERT_TRUE(isecttest::sphereHits(o, d, sp.c, sp.R, t1, t2));
    LumoUtils::Ray ray = isecttest::rayFrom(cam, o, d);
    ASSERT_EQ(s.sh.intersect(ray, nullptr, nullptr), 1);
    EXPECT_NEAR(ray.tHit, t1, 0.05);
    isecttest::continueBehind(ray);
    EXPECT_EQ(s.sh.intersect(ray, nullptr, nullptr), 0);
  }
  HitCountingShader sh;
  isecttest::makeLiquid(sh, 24, [&sp](float x, float y, float z) { return sp.f(x, y, z); });
  lumostub::Renderer r;
  r.settings().imageWidth = r.settings().imageHeight = 15;
  lumostub::CameraSetup cam;
  cam.position = Vector(12, -30, 12);
  cam.target = Vector(12, 12, 12);
  cam.fov = 0.6f;
  r.setCamera(cam);
  ASSERT_TRUE(host::beginVolumeRender(sh, &r.core(), 1));
  r.addGenerator(&sh.geomGenerator);
  ASSERT_TRUE(r.render(nullptr, 1)) << r.lastError();
  r.removeGenerator(&sh.geomGenerator);
  host::endVolumeRender(sh);
  EXPECT_GT(sh.hits.size(), 50u) << "most rays meet the sphere";
  for (const auto& h : sh.hits) EXPECT_EQ(h.second, 1) << "ray key " << h.first;
}
