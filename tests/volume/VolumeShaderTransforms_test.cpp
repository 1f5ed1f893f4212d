// World-to-grid transforms: inverses of random affine maps, the grid's own motion between
// shutter open and close, the cutter normal matrix, singular and non-finite input, and the
// transforms at a ray time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "VolumeShaderFixtures.h"

using LumoUtils::Transform;
using LumoUtils::Vector;
using vstest::apply;
using vstest::expectNear;
using vstest::makeTransform;

namespace {

// Stands in for the open, close, frame or cutter transform a test does not care about, and is the
// exact value compared with where the code must hand back no transform at all.
const Transform kIdentity = VolumeShader::identityTransform();
const float kPi = 3.14159265f;

Transform translation(float x, float y, float z) {
  Transform t = kIdentity;
  t.offs = Vector(x, y, z);
  return t;
}

// Rotation about Z by a, as a transform.
Transform rotationZ(float a) {
  // The first nine numbers fill m.f[0], m.f[1] and m.f[2] in turn and the last three fill offs.
  // m.f[0] is the image of the X axis, so for a = 90 degrees it is (0, 1, 0): X turns into Y.
  const float m[12] = {std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1,
                       0, 0, 0};
  return makeTransform(m);
}

}  // namespace

TEST(VolumeShaderTransforms, InverseUndoesRandomAffineMaps) {
  // A fixed seed gives the same maps on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  VolumeShader s;
  for (int n = 0; n < 50; ++n) {
    float m[12];
    // Fills the nine matrix entries and the offset from the same range. The shift below moves
    // entries 0, 4 and 8, the diagonal, into about 5 to 11, while the other entries stay within 3
    // of zero.
    for (float& e : m) e = u(rng);
    // Keep the matrix well away from singular.
    m[0] += 8.0f;
    m[4] += 8.0f;
    m[8] += 8.0f;
    const Transform A = makeTransform(m);
    // A goes in as the world-to-grid transform at shutter open, so its inverse has to turn up in
    // gridToWorld[0].
    s.setTransforms(A, kIdentity, kIdentity);
    for (int k = 0; k < 4; ++k) {
      const Vector p(u(rng), u(rng), u(rng));
      const Vector back = apply(s.gridToWorld[0], apply(A, p));
      expectNear(back, p.x, p.y, p.z, 1e-4f);
    }
  }
}

TEST(VolumeShaderTransforms, ScaleIsTheMeanColumnLength) {
  VolumeShader s;
  const float a[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  // The three triples have lengths 3, 4 and 5, so the mean is 4. A scale taken from the volume
  // would be the cube root of 60, about 3.91, and fail here. The offset (1, 1, 1) must not count.
  const float b[12] = {0, 3, 0, 0, 0, 4, 5, 0, 0, 1, 1, 1};
  s.setTransforms(makeTransform(a), makeTransform(b), kIdentity);
  EXPECT_NEAR(s.gridScale[0], 2.0f, 1e-6f);
  EXPECT_NEAR(s.gridScale[1], 4.0f, 1e-6f);
}

TEST(VolumeShaderTransforms, GridMotionBetweenOpenAndClose) {
  VolumeShader s;
  const float m[12] = {2, 0.5f, 0, 0, 1.5f, 0.25f, 0.1f, 0, 3, 4, 5, 6};
  const Transform A = makeTransform(m);
  // With equal transforms at both ends the linear motion has to be exactly zero; the angular part
  // is allowed a rounding error of 1e-6.
  s.setTransforms(A, A, kIdentity);
  expectNear(s.gridLinearMotion, 0, 0, 0, 0);
  for (const Vector& c : s.gridAngularMotion.f) expectNear(c, 0, 0, 0, 1e-6f);

  // World-to-grid moves by -d: the grid moves by d.
  s.setTransforms(kIdentity, translation(-1, 2, -3), kIdentity);
  expectNear(s.gridLinearMotion, 1, -2, 3);
  for (const Vector& c : s.gridAngularMotion.f) expectNear(c, 0, 0, 0, 1e-6f);

  // Grid-to-world turns by 90 degrees about Z: w = (0, 0, pi / 2).
  s.setTransforms(kIdentity, rotationZ(-kPi / 2), kIdentity);
  // The shader is given world-to-grid, a turn by -90 degrees. Its inverse turns by +90, so the X
  // axis lands on Y.
  expectNear(s.gridToWorld[1].m.f[0], 0, 1, 0);
  // Entry i is the cross product of w with axis i: w x X = (0, pi / 2, 0), w x Y = (-pi / 2, 0, 0)
  // and w x Z = 0. It is a rate of turning, not the difference of the two matrices, whose first
  // entry would be (-1, 1, 0).
  expectNear(s.gridAngularMotion.f[0], 0, kPi / 2, 0);
  expectNear(s.gridAngularMotion.f[1], -kPi / 2, 0, 0);
  expectNear(s.gridAngularMotion.f[2], 0, 0, 0);
  vstest::expectTransformNear(s.frameTransform, kIdentity, 0);
}

TEST(VolumeShaderTransforms, MirroringCutterKeepsItsNormalMatrix) {
  VolumeShader s;
  const float mirror[12] = {-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const float shifted[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 0, 0};
  s.setCutterTransforms(makeTransform(mirror), makeTransform(shifted));
  // The plain cofactors of diag(-1, 1, 1) are diag(1, -1, -1), which would flip the normals. The
  // expected matrix has the sign of the negative determinant taken out, so a normal along X
  // becomes -X and the other two axes stay.
  expectNear(s.cutterNormalMatrix[0].f[0], -1, 0, 0, 0);
  expectNear(s.cutterNormalMatrix[0].f[1], 0, 1, 0, 0);
  expectNear(s.cutterNormalMatrix[0].f[2], 0, 0, 1, 0);
  // A mirror is its own inverse.
  vstest::expectTransformNear(s.cutterInverse[0], makeTransform(mirror));
  // Cofactors of diag(2, 2, 2); the inverse takes (3, 2, 2) back to (1, 1, 1).
  expectNear(s.cutterNormalMatrix[1].f[0], 4, 0, 0, 0);
  expectNear(apply(s.cutterInverse[1], Vector(3, 2, 2)), 1, 1, 1);
}

TEST(VolumeShaderTransforms, SingularOrNonFiniteInputGivesFiniteTransforms) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Four ways to have no usable inverse: no extent at all but a real offset, a map flattened along
  // Z, a scale whose determinant of 1e-90 underflows to zero in a float, and entries that are not
  // finite.
  const float zero[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
  const float flat[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  const float tiny[12] = {1e-30f, 0, 0, 0, 1e-30f, 0, 0, 0, 1e-30f, 0, 0, 0};
  const float broken[12] = {nan, 0, 0, 0, 1, 0, 0, 0, inf, 0, 0, 0};
  const float* cases[] = {zero, flat, tiny, broken};
  for (const float* m : cases) {
    // A new capture for each matrix, so an error logged for one case cannot satisfy the check of
    // the next.
    vstest::LogCapture log;
    VolumeShader s;
    const Transform A = makeTransform(m);
    s.setTransforms(A, A, kIdentity);
    s.setCutterTransforms(A, A);
    for (int i = 0; i < 2; ++i) {
      // The forward transform is checked as well as the inverse: for the matrix with NaN and
      // infinity this means the input may not be stored as it came.
      EXPECT_TRUE(vstest::isFinite(s.worldToGrid[i]));
      EXPECT_TRUE(vstest::isFinite(s.gridToWorld[i]));
      EXPECT_TRUE(vstest::isFinite(s.cutterInverse[i]));
      EXPECT_TRUE(std::isfinite(s.gridScale[i]));
    }
    for (const Vector& c : s.gridAngularMotion.f)
      EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z));
    EXPECT_TRUE(std::isfinite(s.gridLinearMotion.x));
    // The same bad matrix is given for open and close, so one message or several are both
    // accepted.
    EXPECT_GE(log.count("[ERROR] VolumeShader::setTransforms"), 1) << log.text();
    EXPECT_GE(log.count("[ERROR] VolumeShader::setCutterTransforms"), 1);
  }
  // The zero matrix keeps its translation undone.
  VolumeShader s;
  s.setTransforms(makeTransform(zero), kIdentity, kIdentity);
  // The offset (1, 2, 3) comes back negated and unscaled, which is what an identity linear part
  // would give.
  expectNear(s.gridToWorld[0].offs, -1, -2, -3, 0);
}

TEST(VolumeShaderTransforms, TransformsAtARayTime) {
  VolumeShader s;
  // The two scales and offsets differ so that a blend shows in the result: X scale 1 to 3, Z scale
  // 4 to 8, offset (1, 2, 3) to (5, 2, -1). The Y scale and Y offset are equal at both ends.
  const float a[12] = {1, 0, 0, 0, 2, 0, 0, 0, 4, 1, 2, 3};
  const float b[12] = {3, 0, 0, 0, 2, 0, 0, 0, 8, 5, 2, -1};
  s.setTransforms(makeTransform(a), makeTransform(b), kIdentity);
  const float times[] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f};
  Transform out;

  // Without motion blur the time is ignored, even outside 0 to 1, and the open transform comes
  // back bit for bit.
  s.renderParams.moblur = 0;
  for (float t : times) {
    s.getWorldToGrid(t, out);
    vstest::expectTransformNear(out, s.worldToGrid[0], 0);
    s.getGridToWorld(t, out);
    vstest::expectTransformNear(out, s.gridToWorld[0], 0);
  }

  s.renderParams.moblur = 1;
  // Halfway: X scale (1 + 3) / 2 = 2, Z scale (4 + 8) / 2 = 6, offset (3, 2, 1).
  s.getWorldToGrid(0.5f, out);
  expectNear(out.m.f[0], 2, 0, 0);
  expectNear(out.m.f[2], 0, 0, 6);
  expectNear(out.offs, 3, 2, 1);
  // Times outside the shutter extrapolate and are not clamped: the X scale is -1 + 2 * 3 = 5 and
  // the X offset is -1 + 2 * 5 = 9.
  s.getWorldToGrid(2.0f, out);  // -A + 2B
  expectNear(out.m.f[0], 5, 0, 0);
  expectNear(out.offs, 9, 2, -5);
  s.getWorldToGrid(-1.0f, out);  // 2A - B
  expectNear(out.offs, -3, 2, 7);
  s.getGridToWorld(0.5f, out);
  // The stored inverses are blended, giving about 0.667. Inverting the blended scale of 2 would
  // give 0.5, so between the two ends getGridToWorld is not the exact inverse of getWorldToGrid.
  expectNear(out.m.f[0], 0.5f * (1.0f + 1.0f / 3.0f), 0, 0);

  // This flag wins over the transforms and over motion blur, which is still on here: both getters
  // must give the exact identity at each time.
  s.flags |= 0x80000;
  for (float t : times) {
    s.getWorldToGrid(t, out);
    vstest::expectTransformNear(out, kIdentity, 0);
    s.getGridToWorld(t, out);
    vstest::expectTransformNear(out, kIdentity, 0);
  }
}
