// VolumeShaderLumo as an object: construction and destruction, the world box over the shutter,
// the interface parts of the shader, its generator and its shade instance, release, the render
// begin steps and registration with the renderer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/ShadeData.h>
#include <lumo/lumalloc.h>
#include <lumostub/Renderer.h>

#include "BindingHelpers.h"
#include "VolumeRenderBegin.h"
#include "lumo/MyWhiteBRDF.h"
#include "lumo/RayData.h"
#include "lumo/ThreadBuffer.h"
#include "volume/SolGridLightCacheBasic.h"

namespace {

using bindtest::StubContext;
using bindtest::TestLumoShader;
using bindtest::Transform;
using bindtest::Vector;
using LumoUtils::Box;

constexpr float kPi = 3.14159265f;

// Grid to world: s R_z(angle) p + o. Returns worldToGrid, its exact inverse.
Transform worldToGridFor(float s, float angle, const Vector& o) {
  const float c = std::cos(angle), n = std::sin(angle);
  // R^T / s as columns, offset -R^T o / s.
  const Vector c0(c / s, -n / s, 0), c1(n / s, c / s, 0), c2(0, 0, 1 / s);
  // The linear part is built with a zero offset first, so applying it to o yields R^T o / s, which
  // is then negated as the final offset. With s = 2, angle 0 and o = (1, 2, 3), t is (0.5, 1,
  // 1.5), and world (1, 2, 3) lands on grid (0, 0, 0).
  const Transform m = bindtest::makeTransform(c0, c1, c2, Vector(0, 0, 0));
  const Vector t = bindtest::apply(m, o);
  return bindtest::makeTransform(c0, c1, c2, Vector(-t.x, -t.y, -t.z));
}

// The forward map, written out from s, angle and o rather than by inverting the matrix above, so
// expected boxes do not depend on the inversion under test. With s = 2, a quarter turn and o = (1,
// 2, 3), grid (1, 0, 0) goes to (1, 4, 3).
Vector gridToWorldPoint(float s, float angle, const Vector& o, const Vector& p) {
  const float c = std::cos(angle), n = std::sin(angle);
  return Vector(s * (c * p.x - n * p.y) + o.x, s * (n * p.x + c * p.y) + o.y, s * p.z + o.z);
}

// Grows b in place to hold p. The first point added to an inverted box such as kEmpty becomes both
// its minimum and its maximum.
void extend(Box& b, const Vector& p) {
  b.pmin = Vector(std::fmin(b.pmin.x, p.x), std::fmin(b.pmin.y, p.y), std::fmin(b.pmin.z, p.z));
  b.pmax = Vector(std::fmax(b.pmax.x, p.x), std::fmax(b.pmax.y, p.y), std::fmax(b.pmax.z, p.z));
}

// An affine map takes its extremes over a box at the corners, so the eight corners of [0, n] are
// enough even when rotated. The box comes in by value: passing the result of an earlier call gives
// the union of both and leaves the caller's copy unchanged.
Box cornersBox(float s, float angle, const Vector& o, const int n[3], Box b) {
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z)
        extend(b, gridToWorldPoint(s, angle, o,
                                   Vector(float(x * n[0]), float(y * n[1]), float(z * n[2]))));
  return b;
}

void expectBoxNear(const Box& a, const Box& b, float tol) {
  bindtest::expectNear(a.pmin, b.pmin, tol);
  bindtest::expectNear(a.pmax, b.pmax, tol);
}

// Minimum above maximum, so that it adds nothing to a union. This holds as long as coordinates
// stay within 1e30 in magnitude.
const Box kEmpty(Vector(1e30f, 1e30f, 1e30f), Vector(-1e30f, -1e30f, -1e30f));

}  // namespace

TEST(VolumeShaderLumoLife, ConstructionLeavesEveryRendererPartEmpty) {
  TestLumoShader sh;
  EXPECT_EQ(sh.threadBuffers, nullptr);
  EXPECT_EQ(sh.threadBufferCount, 0);
  EXPECT_EQ(sh.instanceShadeData, nullptr);
  EXPECT_EQ(sh.renderer, nullptr);
  EXPECT_EQ(sh.geomGenerator.shader, &sh);
  EXPECT_EQ(sh.geomGenerator.primitiveId, -1);
  EXPECT_EQ(sh.geomGenerator.instanceData, nullptr);
  EXPECT_EQ(sh.shadeInst.shader, &sh);
  // The slots exist from construction, but their lists are made only by beginVolumeRender, so a
  // null list with count 0 marks a shader that has not begun.
  for (const VolumeShaderLumo::ThreadRayData& slot : sh.rayData) {
    EXPECT_EQ(slot.lists, nullptr);
    EXPECT_EQ(slot.count, 0);
  }
  const Transform id = VolumeShader::identityTransform();
  for (const Transform* t : {&sh.shadeInst.objToWorldOpen, &sh.shadeInst.worldToObjOpen,
                             &sh.shadeInst.objToWorldClose, &sh.shadeInst.worldToObjClose,
                             &sh.shadeInst.gridToWorld0, &sh.shadeInst.worldToGrid0,
                             &sh.shadeInst.gridToWorld1, &sh.shadeInst.worldToGrid1})
    bindtest::expectTransformEq(*t, id);
}

TEST(VolumeShaderLumoLife, MadeAndDestroyedWithoutRenderingFreesAllItTook) {
  const int64_t before = lumostub::liveBlocks();
  {
    // The inner scope ends the shader's life before the blocks are counted again; sizing and the
    // box are the only work done, with no render begin.
    auto sh = std::make_unique<TestLumoShader>();
    sh->setSize(4, 4, 4);
    sh->computeMotionBBox(false);
  }
  EXPECT_EQ(lumostub::liveBlocks(), before);
}

TEST(VolumeShaderLumoLife, DestructionFreesRecordsThreadBuffersAndPoolBlocks) {
  const int64_t before = lumostub::liveBlocks();
  {
    auto sh = std::make_unique<TestLumoShader>();
    // endVolumeRender is deliberately not called in this test, which leaves the slots' lists, the
    // thread buffers and the pool blocks for the destructor to free.
    ASSERT_TRUE(host::beginVolumeRender(*sh, nullptr, 3));
    VolumeShaderLumo::RayData rec;
    for (int slot : {0, 17, 63})
      for (int thread = 0; thread < 3; ++thread) {
        StubContext ctx(thread, 2 + thread, 11, slot);
        VolumeShaderLumo::storeRayData(sh->rayData[slot], ctx, rec);
      }
    // Pool blocks of the second thread (two, the second from the eleventh element).
    ASSERT_NE(sh->threadBuffers[1].pool.take(10), nullptr);
    ASSERT_NE(sh->threadBuffers[1].pool.take(1), nullptr);
    // Without this check the final comparison would also pass if nothing had been allocated.
    EXPECT_GT(lumostub::liveBlocks(), before);
  }
  EXPECT_EQ(lumostub::liveBlocks(), before);
}

TEST(VolumeShaderLumoBox, MotionBoxHoldsTheTransformedCornersOfEachBlend) {
  // Three different sizes, together with different scales, angles and origins for the two
  // transforms, make a swapped axis or a mixed-up shutter end change the box.
  const int n[3] = {2, 3, 4};
  const Vector o0(1, 2, 3), o1(-4, 0.5f, 2);
  TestLumoShader sh;
  sh.setSize(n[0], n[1], n[2]);
  bindtest::setGrid(sh, worldToGridFor(2, kPi / 6, o0), worldToGridFor(0.5f, kPi / 3, o1), true);

  sh.computeMotionBBox(false);
  const Box open = cornersBox(2, kPi / 6, o0, n, kEmpty);
  expectBoxNear(sh.worldBBox, open, 1e-4f);

  sh.computeMotionBBox(true);
  // The expected box starts from the open one, so it is the union of both shutter ends. Along z
  // the open end spans 3 to 2 * 4 + 3 = 11 and the close end 2 to 0.5 * 4 + 2 = 4, which gives 2
  // to 11.
  expectBoxNear(sh.worldBBox, cornersBox(0.5f, kPi / 3, o1, n, open), 1e-4f);
}

TEST(VolumeShaderLumoBox, ZeroResolutionGivesTheTransformedOrigin) {
  TestLumoShader sh;
  // With no cells all eight corners fall on the grid origin, which maps to o. The result must be a
  // box of zero extent at that point, not an inverted one, and the equal second transform must not
  // widen it.
  sh.setSize(0, 0, 0);
  const Vector o(3, -2, 7);
  bindtest::setGrid(sh, worldToGridFor(2, kPi / 4, o), worldToGridFor(2, kPi / 4, o), false);
  sh.computeMotionBBox(true);
  expectBoxNear(sh.worldBBox, Box(o, o), 1e-5f);
}

TEST(VolumeShaderLumoBox, SplitAtFiveOnYCutsTheBoxThere) {
  TestLumoShader sh;
  sh.worldBBox = Box(Vector(-1, -2, -3), Vector(4, 8, 9));
  Box lower, upper;
  EXPECT_EQ(sh.splitBBox(1, 5.0f, lower, upper), 1);
  // Only the y bound at the cut changes: -2 to 8 becomes -2 to 5 and 5 to 8. The other bounds are
  // plain copies, so the tolerance can be 0.
  expectBoxNear(lower, Box(Vector(-1, -2, -3), Vector(4, 5, 9)), 0);
  expectBoxNear(upper, Box(Vector(-1, 5, -3), Vector(4, 8, 9)), 0);
  // The generator answers through the shader.
  Box gl, gu, gb;
  EXPECT_EQ(sh.geomGenerator.splitBBox(1, 5.0f, gl, gu), 1);
  expectBoxNear(gl, lower, 0);
  expectBoxNear(gu, upper, 0);
  sh.geomGenerator.getBBox(gb);
  expectBoxNear(gb, sh.worldBBox, 0);
}

TEST(VolumeShaderLumoParts, BSDFPartOnlyWhileDiffuse) {
  TestLumoShader sh;
  LumoUtils::Shadeable& shadeable = sh;
  // The flag is toggled on one live object because newInterface has to consult it at each call; an
  // answer fixed at construction would fail one of the two checks.
  sh.flags &= ~VolumeFlag::kDiffuse;
  EXPECT_EQ(shadeable.newInterface(LumoUtils::kIdBSDF), nullptr);
  sh.flags |= VolumeFlag::kDiffuse;
  PluginInterface* bsdf = shadeable.newInterface(LumoUtils::kIdBSDF);
  // The shader has several interface bases, each possibly at its own address, so the cast selects
  // the base subobject that the returned pointer must equal.
  ASSERT_EQ(bsdf, static_cast<LumoUtils::BSDFInterface*>(&sh));
  EXPECT_EQ(bsdf->getInterfaceID(), 0x77770020u);
  EXPECT_STREQ(bsdf->getInterfaceName(), "EXT_BSDF");
  EXPECT_EQ(bsdf->getOwner(), static_cast<PluginBase*>(&shadeable));
  // This id is answered by the shade instance, not by the shader itself.
  EXPECT_EQ(shadeable.newInterface(LumoUtils::kIdDefaultShadeInstance), nullptr);
  EXPECT_STREQ(shadeable.getGeometryName(), "SolvaneFXGeom");
  EXPECT_EQ(shadeable.getShadeableFlags(), 0);
  LumoUtils::GeometryGenerator& primitive = sh;
  EXPECT_EQ(primitive.getTypeId(), 0x4F5A2931u);
  EXPECT_EQ(primitive.isGenerator(), 0);
  EXPECT_TRUE(primitive.hasBBox());
}

TEST(VolumeShaderLumoParts, ShadeInstanceAnswersItsThreeParts) {
  TestLumoShader sh;
  LumoUtils::LumoShadeInstance& si = sh.shadeInst;
  // The ids are spelled as numbers, so a changed constant in the headers shows up here instead of
  // changing both sides of the comparison.
  const struct {
    uint32_t id;
    PluginInterface* part;
    const char* name;
  } cases[] = {
      {0x77915061u, static_cast<LumoUtils::ObjectShadeInstance*>(&sh.shadeInst),
       "EXT_OBJECT_SHADE_INSTANCE"},
      {0x77A1300Cu, static_cast<LumoUtils::ReferencedSurface*>(&sh.shadeInst),
       "EXT_REFERENCED_SURFACE"},
      {0xFFFF0001u, static_cast<LumoUtils::DefaultLumoShadeInstance*>(&sh.shadeInst),
       "EXT_DEFAULT_SHADE_INSTANCE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PluginInterface* got = si.newInterface(c.id);
    ASSERT_EQ(got, c.part);
    EXPECT_EQ(got->getInterfaceID(), c.id);
    EXPECT_STREQ(got->getInterfaceName(), c.name);
    // All three parts are bases of one object and must lead back to it as their owner, whichever
    // part was asked for.
    EXPECT_EQ(got->getOwner(), static_cast<PluginBase*>(&si));
  }
  EXPECT_EQ(si.newInterface(LumoUtils::kIdBSDF), nullptr);
}

TEST(VolumeShaderLumoParts, GeneratorAnswersTheShadersObjects) {
  TestLumoShader sh;
  LumoUtils::ShadeDataBase shadeData;
  int instance = 0;
  // Both pointers are set after construction and without a render begin, so the generator must
  // read them at the time of the call.
  sh.instanceShadeData = &shadeData;
  sh.geomGenerator.instanceData = &instance;
  LumoUtils::GeometryGenerator& g = sh.geomGenerator;
  EXPECT_EQ(g.isGenerator(), 1);
  EXPECT_EQ(g.getShadeable(), static_cast<LumoUtils::Shadeable*>(&sh));
  EXPECT_EQ(g.getShadeInstance(), &sh.shadeInst);
  EXPECT_EQ(g.getShadeData(), &shadeData);
  EXPECT_EQ(g.getExtraData(), nullptr);
  EXPECT_EQ(g.getInstanceData(), &instance);
  EXPECT_EQ(g.getTypeId(), 0u);
  EXPECT_EQ(g.getResourceIndex(), -1);
  // A generator may have no shader. getShadeInstance then needs a null test of its own, since the
  // address of a member reached through a null shader is not a valid null result.
  VolumeShaderLumo::LMGeomGenerator orphan(nullptr);
  EXPECT_EQ(orphan.getShadeable(), nullptr);
  EXPECT_EQ(orphan.getShadeInstance(), nullptr);
}

TEST(VolumeShaderLumoRelease, ResetsTheShadeInstanceBeforeTheCoreRelease) {
  TestLumoShader sh;
  sh.setSize(4, 4, 4);
  bindtest::setGrid(sh, bindtest::scaling(2, Vector(1, 2, 3)), bindtest::scaling(4), true);
  // Transforms other than the identity are put in place first, otherwise the checks for identity
  // after release would pass without any reset.
  sh.shadeInst.setTransforms(bindtest::scaling(3, Vector(1, 1, 1)), bindtest::scaling(5));
  // Copied before the call, because release sets the core's own transforms back to the identity.
  const Transform gridOpen = sh.gridToWorld[0], gridClose = sh.gridToWorld[1];
  sh.release();
  const Transform id = VolumeShader::identityTransform();
  bindtest::expectTransformEq(sh.shadeInst.objToWorldOpen, id);
  bindtest::expectTransformEq(sh.shadeInst.worldToObjOpen, id);
  bindtest::expectTransformEq(sh.shadeInst.objToWorldClose, id);
  bindtest::expectTransformEq(sh.shadeInst.worldToObjClose, id);
  // The grid transforms were taken while the core still held them.
  bindtest::expectTransformEq(sh.shadeInst.gridToWorld0, gridOpen);
  bindtest::expectTransformEq(sh.shadeInst.gridToWorld1, gridClose);
  bindtest::expectTransformEq(sh.gridToWorld[0], id);
  EXPECT_EQ(sh.gridSize[0], 0);
  // Compared as a whole value: release must clear every other flag as well as set this one.
  EXPECT_EQ(sh.flags, VolumeFlag::kReleased);
}

TEST(VolumeShaderLumoRelease, LightCacheIsTheBasicCache) {
  TestLumoShader sh;
  sh.setSize(2, 2, 2);
  // dynamic_cast yields null for a null pointer as well as for another type, so this also fails
  // when there is no cache.
  EXPECT_NE(dynamic_cast<VolumeShader::SolGridLightCacheBasic*>(sh.lightCache), nullptr);
}

TEST(VolumeRenderBegin, SetsTheRendererPartsAndOneEmptyListPerThreadInEverySlot) {
  lumostub::Renderer r;
  TestLumoShader sh;
  LumoUtils::ShadeDataBase shadeData;
  int instance = 0;
  ASSERT_TRUE(host::beginVolumeRender(sh, &r.core(), 3, &shadeData, &instance));
  EXPECT_EQ(sh.renderer, &r.core());
  EXPECT_EQ(sh.rendererContext, static_cast<void*>(&r.core()));
  EXPECT_EQ(sh.instanceShadeData, &shadeData);
  EXPECT_EQ(sh.geomGenerator.instanceData, &instance);
  ASSERT_EQ(sh.threadBufferCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(sh.threadBuffers[i].freeHead == nullptr);
    EXPECT_EQ(sh.threadBuffers[i].inUse, 0);
    EXPECT_EQ(sh.threadBuffers[i].pool.blockSize, 10);
  }
  for (const VolumeShaderLumo::ThreadRayData& slot : sh.rayData) {
    ASSERT_EQ(slot.count, 3);
    for (int i = 0; i < 3; ++i) {
      const VolumeShaderLumo::RayDataList* list = slot.lists[i];
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->count, 0);
      // A fresh list is allocated but holds no storage: capacity 0, and step -1 instead of a valid
      // index.
      EXPECT_EQ(list->step, -1);
      EXPECT_EQ(list->capacity, 0);
    }
  }
  // Beginning again replaces everything; ending frees the slots.
  ASSERT_TRUE(host::beginVolumeRender(sh, &r.core(), 2));
  EXPECT_EQ(sh.rayData[63].count, 2);
  host::endVolumeRender(sh);
  EXPECT_EQ(sh.rayData[0].lists, nullptr);
  // Without a count, the renderer's render threads.
  r.settings().numThreads = 5;
  ASSERT_TRUE(host::beginVolumeRender(sh, &r.core()));
  EXPECT_EQ(sh.threadBufferCount, 5);
  EXPECT_EQ(sh.rayData[17].count, 5);
  host::endVolumeRender(sh);
}

TEST(VolumeRenderBegin, AnAllocationFailureAnywhereFailsCleanly) {
  TestLumoShader sh;
  const int64_t before = lumostub::liveBlocks();
  bool ok = false;
  int failures = 0;
  // Each round lets one more allocation succeed before the failure. If a begin makes K
  // allocations, rounds 1 to K fail and round K + 1 succeeds and ends the loop; 2000 only bounds
  // it.
  for (int64_t n = 1; !ok && n < 2000; ++n) {
    lumostub::failNthAllocation(n);
    ok = host::beginVolumeRender(sh, nullptr, 2);
    // Reset before anything else allocates: in the successful round the failure is still pending
    // and would otherwise strike a later, unrelated allocation.
    lumostub::resetAllocationHooks();
    if (ok) break;
    ++failures;
    EXPECT_EQ(sh.threadBuffers, nullptr);
    for (const VolumeShaderLumo::ThreadRayData& slot : sh.rayData) EXPECT_EQ(slot.lists, nullptr);
    // A failed begin must give back whatever it had taken, which also lets the next round start
    // from the same state on the same shader.
    EXPECT_EQ(lumostub::liveBlocks(), before) << "allocation " << n;
  }
  EXPECT_TRUE(ok);
  // Slot indices run up to 63, so more than 64 failures shows that the loop went through the lists
  // of the slots and not just the first few allocations.
  EXPECT_GT(failures, 64);
}

namespace {

// Hits its world box where the ray enters it and shades a fixed colour.
class HittingShader : public TestLumoShader {
 public:
  std::atomic<int> intersects{0}, shades{0};

  int intersect(LumoUtils::Ray& ray, void* a, void* b) override {
    ++intersects;
    // The base class is expected to report no hit here, so the hit returned below comes from the
    // box test alone.
    EXPECT_EQ(VolumeShaderLumo::intersect(ray, a, b), 0);
    float t0;
    if (!bindtest::enterBox(worldBBox, ray, t0)) return 0;
    ray.tHit = t0;
    ray.hitPrimitive = this;
    ray.hitObject = this;
    return 2;
  }
  void shade(LumoUtils::LumoContext& context) override {
    ++shades;
    context.resultColor = LumoUtils::simd::Color3f(0.25f, 0.5f, 0.75f, 0);
    // Zero transparency with alpha 1 makes the hit opaque, so the pixel can be compared directly
    // with the colour above.
    context.resultTransparency = context.resultAlphaTransparency = LumoUtils::simd::Color3f(0.0f);
    context.resultAlpha = LumoUtils::simd::Color3f(1.0f);
  }
};

}  // namespace

TEST(VolumeShaderLumoScene, RegisteredThroughItsGeneratorTheRendererHitsAndShadesIt) {
  // Declared before the renderer and therefore destroyed after it, since the renderer is given
  // pointers to their generators.
  HittingShader sh, away;
  sh.setSize(2, 2, 2);
  away.setSize(2, 2, 2);
  // Grid cell = world unit, the grid centred on the origin; the other far off the view.
  bindtest::setGrid(sh, bindtest::scaling(1, Vector(1, 1, 1)), bindtest::scaling(1), false);
  // The offset is world to grid, so this box lies at x and z from 60 to 62, far to the side of a
  // camera looking along y with a narrow view.
  bindtest::setGrid(away, bindtest::scaling(1, Vector(-60, 1, -60)), bindtest::scaling(1), false);
  sh.computeMotionBBox(false);
  away.computeMotionBBox(false);
  sh.geomGenerator.primitiveId = 4;

  lumostub::Renderer r;
  r.settings().imageWidth = r.settings().imageHeight = 1;
  lumostub::CameraSetup cam;
  cam.position = Vector(0, -10, 0);
  cam.fov = 0.2f;
  r.setCamera(cam);
  ASSERT_TRUE(host::beginVolumeRender(sh, &r.core(), 1));
  r.addGenerator(&sh.geomGenerator);
  r.addGenerator(&away.geomGenerator);
  EXPECT_EQ(r.primitiveCount(), 2);
  EXPECT_EQ(sh.owner, &sh.geomGenerator);
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  EXPECT_GT(sh.intersects.load(), 0);
  EXPECT_EQ(away.intersects.load(), 0) << "the box away from the view is culled";
  // One pixel, one opaque hit, so one shading call; intersect may run more often, hence the looser
  // check on it.
  EXPECT_EQ(sh.shades.load(), 1);
  const float* px = r.beauty().pixel(0, 0);
  EXPECT_FLOAT_EQ(px[0], 0.25f);
  EXPECT_FLOAT_EQ(px[1], 0.5f);
  EXPECT_FLOAT_EQ(px[2], 0.75f);

  r.removeGenerator(&sh.geomGenerator);
  EXPECT_EQ(r.primitiveCount(), 1);
  EXPECT_EQ(sh.owner, nullptr);
  // The counters keep running across renders, so the second render is checked against this value
  // and not against 0.
  const int seen = sh.intersects.load();
  ASSERT_TRUE(r.render(nullptr));
  EXPECT_EQ(sh.intersects.load(), seen);
  EXPECT_FLOAT_EQ(r.beauty().pixel(0, 0)[0], 0.0f);
  r.removeGenerator(&away.geomGenerator);
  host::endVolumeRender(sh);
}
