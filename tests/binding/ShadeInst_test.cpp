// The shade instance: inverses of the object and grid transforms, the blend at the context's
// motion time, the reference point moved by the bias, and the velocity of a hit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <lumo/LumoContext.h>
#include <lumo/VectorMath.h>

#include "BindingHelpers.h"
#include "VolumeRenderBegin.h"
#include "lumo/RayData.h"

namespace {

using bindtest::StubContext;
using bindtest::TestLumoShader;
using bindtest::Transform;
using bindtest::Vector;

// Draws transforms until one is far enough from singular. The determinant is the triple product of
// the three vectors; keeping its size above 0.5 limits how much the inverse magnifies float
// rounding, which the fixed tolerance of the inverse checks relies on.
Transform randomAffine(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (;;) {
    Transform t;
    for (Vector& c : t.m.f) c = Vector(u(rng), u(rng), u(rng));
    t.offs = Vector(u(rng), u(rng), u(rng)) * 10.0f;
    const Vector* c = t.m.f;
    const float det = LumoUtils::dot(c[0], LumoUtils::cross(c[1], c[2]));
    if (std::fabs(det) > 0.5f) return t;
  }
}

// inverse(transform(p)) == p for a few points.
void expectInverse(const Transform& t, const Transform& inv) {
  // The origin tests the offset alone, the other two points test matrix and offset together. The
  // tolerance grows with the length of the point, as the rounding error does.
  for (const Vector& p : {Vector(0, 0, 0), Vector(1, -2, 3), Vector(-7, 5, 0.5f)}) {
    const Vector q = bindtest::apply(inv, bindtest::apply(t, p));
    bindtest::expectNear(q, p, 2e-4f * (1 + LumoUtils::length(p)));
  }
}

// Blends matrix and offset component by component: t = 0 gives a and t = 1 gives b.
Transform blend(const Transform& a, const Transform& b, float t) {
  Transform out;
  for (int i = 0; i < 3; ++i) out.m.f[i] = a.m.f[i] * (1 - t) + b.m.f[i] * t;
  out.offs = a.offs * (1 - t) + b.offs * t;
  return out;
}

}  // namespace

TEST(ShadeInstTransforms, InverseTimesTransformIsTheIdentity) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(56);
  for (int i = 0; i < 40; ++i) {
    TestLumoShader sh;
    // The grid is set before setTransforms, which takes over the shader's two grid transforms
    // along with the object ones and derives all four inverses.
    bindtest::setGrid(sh, randomAffine(rng), randomAffine(rng), true);
    const Transform open = randomAffine(rng), close = randomAffine(rng);
    sh.shadeInst.setTransforms(open, close);
    const VolumeShaderLumo::ShadeInst& si = sh.shadeInst;
    bindtest::expectTransformEq(si.objToWorldOpen, open);
    bindtest::expectTransformEq(si.objToWorldClose, close);
    expectInverse(open, si.worldToObjOpen);
    expectInverse(close, si.worldToObjClose);
    bindtest::expectTransformEq(si.gridToWorld0, sh.gridToWorld[0]);
    bindtest::expectTransformEq(si.gridToWorld1, sh.gridToWorld[1]);
    expectInverse(si.gridToWorld0, si.worldToGrid0);
    expectInverse(si.gridToWorld1, si.worldToGrid1);
  }
}

TEST(ShadeInstTransforms, ASingularTransformGivesAZeroInverse) {
  TestLumoShader sh;
  // The third vector is the sum of the first two, so the determinant is zero and no inverse
  // exists.
  const Transform flat = bindtest::makeTransform(Vector(1, 0, 0), Vector(0, 1, 0),
                                                 Vector(1, 1, 0), Vector(1, 2, 3));
  sh.gridToWorld[0] = sh.gridToWorld[1] = flat;
  sh.shadeInst.setTransforms(flat, flat);
  const Transform zero = bindtest::makeTransform(Vector(0, 0, 0), Vector(0, 0, 0),
                                                 Vector(0, 0, 0), Vector(0, 0, 0));
  bindtest::expectTransformEq(sh.shadeInst.worldToGrid0, zero);
  bindtest::expectTransformEq(sh.shadeInst.worldToGrid1, zero);
  bindtest::expectTransformEq(sh.shadeInst.worldToObjOpen, zero);
  StubContext ctx;
  ctx.motionTime = 0.3;
  // A zero matrix with a zero offset sends every point to the origin. The blend of two such
  // inverses is zero too, so the tolerance can be 0.
  bindtest::expectNear(sh.shadeInst.worldToGridPoint(ctx, Vector(5, 6, 7)), Vector(0, 0, 0), 0);
}

TEST(ShadeInstTransforms, ContextTimeZeroUsesBlendZeroOnlyOtherTimesTheBlend) {
  TestLumoShader sh;
  // setGrid takes world-to-grid transforms: scale 2 with offset (1, 0, 0) at blend 0, and scale 4
  // with offset (0, 3, 0) at blend 1.
  bindtest::setGrid(sh, bindtest::scaling(2, Vector(1, 0, 0)), bindtest::scaling(4, Vector(0, 3, 0)),
                    true);
  sh.shadeInst.setTransforms(bindtest::scaling(1), bindtest::scaling(1));
  const VolumeShaderLumo::ShadeInst& si = sh.shadeInst;
  const Vector p(1.5f, -2, 0.25f);
  StubContext ctx;
  for (double t : {0.0, 0.25, 1.0}) {
    SCOPED_TRACE(t);
    ctx.motionTime = t;
    // The two inverses are blended, which differs from inverting a blended grid-to-world. At 0.25
    // the scale is 0.75 * 2 + 0.25 * 4 = 2.5, whereas inverting the blend of 1/2 and 1/4 would
    // give about 2.29.
    const Transform w2g = t == 0 ? si.worldToGrid0 : blend(si.worldToGrid0, si.worldToGrid1, float(t));
    bindtest::expectNear(sh.shadeInst.worldToGridPoint(ctx, p), bindtest::apply(w2g, p), 1e-6f);
  }
  ctx.motionTime = 0;
  // 2 p + (1, 0, 0) with p = (1.5, -2, 0.25). These values are exact in float, so no tolerance is
  // needed.
  bindtest::expectNear(sh.shadeInst.worldToGridPoint(ctx, p), Vector(4, -4, 0.5f), 0);
  ctx.motionTime = 0.25;
  // (0.75 * 2 + 0.25 * 4) p + 0.75 (1, 0, 0) + 0.25 (0, 3, 0)
  bindtest::expectNear(sh.shadeInst.worldToGridPoint(ctx, p), Vector(4.5f, -4.25f, 0.625f), 1e-6f);
  // Directions and grid-to-world answers stay at blend 0.
  ctx.motionTime = 0.5;
  // A direction ignores the offset. Scale 2 gives (2, 2, 2); a blend at 0.5 would have given 3 in
  // each component.
  bindtest::expectNear(sh.shadeInst.worldToGridDirection(ctx, Vector(1, 1, 1)), Vector(2, 2, 2), 0);
  // The point loses the offset before scaling, (4 - 1) / 2 = 1.5, while the direction on the next
  // line is only halved and gives 2.
  bindtest::expectNear(sh.shadeInst.gridToWorldPoint(ctx, Vector(4, 2, 0)), Vector(1.5f, 1, 0), 1e-6f);
  bindtest::expectNear(sh.shadeInst.gridToWorldDirection(ctx, Vector(4, 2, 0)), Vector(2, 1, 0), 1e-6f);
}

TEST(ShadeInstSurface, ObjectPointUsesTheOpenInverse) {
  TestLumoShader sh;
  // The close transform differs on purpose. The open inverse takes z = 6 to (6 - 4) / 2 = 1, where
  // the close one would give 6 / 8.
  sh.shadeInst.setTransforms(bindtest::scaling(2, Vector(0, 0, 4)), bindtest::scaling(8));
  StubContext ctx;
  ctx.hitPoint = Vector(2, 4, 6);
  bindtest::expectNear(sh.shadeInst.getObjectPoint(ctx), Vector(1, 2, 1), 1e-6f);
}

TEST(ShadeInstSurface, ReferencePointMovesAgainstTheNormalByTheBiasInGridUnits) {
  TestLumoShader sh;
  // World-to-grid scale: one cell is 1/4 of a world unit. The grid's offset of (2, 2, 2) must not
  // show in the result, because the bias moves the point along a direction.
  const float s = 4;
  bindtest::setGrid(sh, bindtest::scaling(s, Vector(2, 2, 2)), bindtest::scaling(s, Vector(2, 2, 2)),
                    false);
  sh.shadeInst.setTransforms(bindtest::scaling(1), bindtest::scaling(1));
  StubContext ctx;
  ctx.hitPoint = Vector(1, 2, 3);
  // Length 2, so the expected distance only comes out if the normal is normalised first.
  ctx.normal = Vector(0, 0, 2);
  sh.renderParams.bias = 0;
  bindtest::expectNear(sh.shadeInst.getReferencePoint(ctx), ctx.hitPoint, 0);
  // hit - bias * unit normal / s: half a cell is 1/8 of a world unit.
  sh.renderParams.bias = 0.5f;
  bindtest::expectNear(sh.shadeInst.getReferencePoint(ctx), Vector(1, 2, 3 - 0.5f / s), 1e-6f);
  // Length 5, so the unit normal is (0, 0.6, 0.8) and the shift is split between y and z.
  ctx.normal = Vector(0, 3, 4);
  bindtest::expectNear(sh.shadeInst.getReferencePoint(ctx),
                       Vector(1, 2 - 0.5f * 0.6f / s, 3 - 0.5f * 0.8f / s), 1e-6f);
  // A zero normal has no direction to move along. The hit point must come back unchanged, not as
  // the result of a division by zero.
  ctx.normal = Vector(0, 0, 0);
  bindtest::expectNear(sh.shadeInst.getReferencePoint(ctx), ctx.hitPoint, 0);
}

TEST(ShadeInstVelocity, RecordedVelocityComesFromTheContextsStoredRecord) {
  TestLumoShader sh;
  // With particle velocities on, getVelocity reads the ray record stored for the context instead
  // of asking the shader for a velocity.
  sh.renderParams.particleVelocities = 1;
  sh.velocityBase = Vector(9, 9, 9);  // not asked on this path
  ASSERT_TRUE(host::beginVolumeRender(sh, nullptr, 2));
  StubContext ctx(1, 2, 77, 5);
  VolumeShaderLumo::RayData rec;
  rec.march.velocity = Vector(1, 2, 3);
  rec.march.flags = RayMarchContext::kVelocity;
  VolumeShaderLumo::storeRayData(sh.rayData[5], ctx, rec);
  bindtest::expectNear(sh.shadeInst.getVelocity(ctx), Vector(1, 2, 3), 0);

  // Each context differs from the stored one in exactly one of key, slot and thread. Each must get
  // zero velocity, not another ray's.
  StubContext otherKey(1, 2, 78, 5), otherSlot(1, 2, 77, 6), otherThread(0, 2, 77, 5);
  for (StubContext* c : {&otherKey, &otherSlot, &otherThread})
    bindtest::expectNear(sh.shadeInst.getVelocity(*c), Vector(0, 0, 0), 0);

  // The record still holds (1, 2, 3), but without the velocity flag that value does not count and
  // the answer is zero.
  rec.march.flags = RayMarchContext::kShading;
  VolumeShaderLumo::storeRayData(sh.rayData[5], ctx, rec);
  bindtest::expectNear(sh.shadeInst.getVelocity(ctx), Vector(0, 0, 0), 0);
  EXPECT_EQ(sh.velocityCalls.load(), 0);
  host::endVolumeRender(sh);
  // The lists are gone after the render, so the lookup fails and the velocity falls back to zero.
  bindtest::expectNear(sh.shadeInst.getVelocity(ctx), Vector(0, 0, 0), 0);
}

TEST(ShadeInstVelocity, CoreVelocityTimesFrameTimePlusTheGridsOwnMotion) {
  TestLumoShader sh;
  // World to grid: 2 x at open, 2 x - (2, 0, 0) at close: the grid moves by (1, 0, 0) in world.
  bindtest::setGrid(sh, bindtest::scaling(2), bindtest::scaling(2, Vector(-2, 0, 0)), true);
  sh.renderParams.frameDuration = 0.5f;
  // v = (1, 0, 0) + (0, 1, 0) p.x grid units.
  sh.velocityBase = Vector(1, 0, 0);
  sh.velocityGradient.f[0] = Vector(0, 1, 0);
  StubContext ctx;
  ctx.hitPoint = Vector(1, 0, 0);
  // At time 0 the hit maps to p = (2, 0, 0) and v = (1, 2, 0). Grid to world halves v and the
  // frame duration halves it again, giving (0.25, 0.5, 0); the grid's own motion adds (1, 0, 0).
  // At time 0.5 the blended offset is -1, so p.x = 2 - 1 = 1 and v = (1, 1, 0).
  const struct {
    double time;
    Vector expected;  // 0.5 * (0.5 v(p)) + (1, 0, 0), p = world-to-grid at the time
  } cases[] = {
      {0.0, Vector(1.25f, 0.5f, 0)},   // p = (2, 0, 0), v = (1, 2, 0)
      {0.5, Vector(1.25f, 0.25f, 0)},  // p = (1, 0, 0), v = (1, 1, 0)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    ctx.motionTime = c.time;
    bindtest::expectNear(sh.shadeInst.getVelocity(ctx), c.expected, 1e-6f);
  }
}
