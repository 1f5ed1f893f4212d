// The liquid test of a sphere hit: the illuminator's glass trace first (its arguments, its
// answer), then the liquid's inside test (a small core shader over a ball-shaped surface field,
// kept inside a box gizmo, or outside it when inverted, moving with the shutter) against the subgroup filters,
// the index inversion and the exit flag.
#include <gtest/gtest.h>

#include <cmath>

#include "BoxFaceTree.h"
#include "SphereScene.h"

using LumoUtils::Box;
using LumoUtils::Transform;
using LumoUtils::Vector;

namespace {

// Feeds hand-made sphere hits to testHitAgainstLiquid and checks whether each is skipped, the
// index of refraction, the exit flag and what remains in the ray record. The liquid is a ball of
// radius 5 in a surface channel, optionally cut by a box, and the glass trace is answered by a
// scripted illuminator. A table covers the decisions for fixed points; two further tests cover the
// moving box and displaced spheres. The glass trace is asked first and can end the ray before the
// liquid is looked at.
const Vector kCentre(8, 8, 8);
constexpr float kRadius = 5.0f;
// The first point is 1 from the centre and the second 6.5, well to either side of the radius 5.
const Vector kInside(9, 8, 8), kOutside(14.5f, 8, 8);

// The liquid: surface channel 1 + (R - distance) on a 16^3 grid, world = grid, so positions
// nearer than R to the centre are under the surface (value above 0.99).
struct Liquid : vstest::TestVolumeShader {
  Liquid() {
    setSize(16, 16, 16);
    renderParams.sampler = 1;
    bindChannel(kSlotSurface, [](int x, int y, int z) {
      const float dx = x - kCentre.x, dy = y - kCentre.y, dz = z - kCentre.z;
      // The value falls by 1 per unit of distance and is 1 on the ball's surface: about 5 at
      // kInside and -0.5 at kOutside.
      return 1.0f + kRadius - std::sqrt(dx * dx + dy * dy + dz * dz);
    });
  }
};

Transform moved(const Vector& by) {
  Transform t = VolumeShader::identityTransform();
  t.offs = by;
  return t;
}

// What a call must leave behind: whether the hit is skipped, and the index and exit flag after it.
struct Outcome {
  bool skip;
  float ior;
  int exitFlag;
};

}  // namespace

// Flag 0x1 drops hits inside the liquid and 0x2 those outside, and a point cut away by the gizmo
// counts as outside. The exit flag is set for a hit that stays in mode 2, or inside the liquid
// when there is no previous or no second sphere. A shadow ray with neither filter skips the inside
// test, so its exit flag stays 0 even without a previous sphere.
TEST(LiquidTest, TheLiquidDecidesWhetherAHitCounts) {
  enum Gizmo { kNone, kAround, kElsewhere };
  struct Case {
    const char* what;
    int mode;
    bool shading;
    int32_t flags;
    // The one or two spheres that make up the hit; -1 in second place means there is just one.
    int32_t hits[2];
    int32_t previous;
    bool glassAnswer;
    bool inside;
    Gizmo gizmo;
    bool inverted;
    bool liquid;
    Outcome expect;
    // True where a filter drops the hit and the record must be zeroed. A ray ended by the glass
    // trace is skipped too, but its record stays as it was.
    bool cleared;
  } cases[] = {
      {"the glass trace ended the ray", 1, true, 0, {0, 1}, 0, false, true, kNone, false, true, {true, 2.0f, 9}, false},
      {"inside with 0x1 is skipped", 1, true, 0x1, {0, 1}, 0, true, true, kNone, false, true, {true, 2.0f, 0}, true},
      {"outside with 0x2 is skipped", 1, true, 0x2, {0, 1}, 0, true, false, kNone, false, true, {true, 2.0f, 0}, true},
      {"inside with 0x2 stays", 1, true, 0x2, {0, 1}, 0, true, true, kNone, false, true, {false, 2.0f, 0}, false},
      {"outside with 0x1 stays", 1, true, 0x1, {0, 1}, 0, true, false, kNone, false, true, {false, 2.0f, 0}, false},
      {"outside the gizmo: cut away", 1, true, 0x1, {0, 1}, 0, true, true, kElsewhere, false, true, {false, 2.0f, 0}, false},
      {"outside the gizmo, 0x2 skips", 1, true, 0x2, {0, 1}, 0, true, true, kElsewhere, false, true, {true, 2.0f, 0}, true},
      {"inside the gizmo: inside", 1, true, 0x1, {0, 1}, 0, true, true, kAround, false, true, {true, 2.0f, 0}, true},
      {"inside the inverted gizmo: cut away", 1, true, 0x1, {0, 1}, 0, true, true, kAround, true, true, {false, 2.0f, 0}, false},
      {"outside the inverted gizmo: inside", 1, true, 0x1, {0, 1}, 0, true, true, kElsewhere, true, true, {true, 2.0f, 0}, true},
      {"mode 2, no second sphere: index inverted", 2, true, 0x1, {0, -1}, 0, true, false, kNone, false, true, {false, 0.5f, 1}, false},
      {"mode 2, second sphere: index kept", 2, true, 0x1, {0, 3}, 0, true, false, kNone, false, true, {false, 2.0f, 1}, false},
      {"mode 2 shadow ray: index kept", 2, false, 0x1, {0, -1}, 0, true, false, kNone, false, true, {false, 2.0f, 1}, false},
      {"inside from no previous sphere: exit, inverted", 1, true, 0x2, {0, 1}, -1, true, true, kNone, false, true, {false, 0.5f, 1}, false},
      {"inside, no second sphere: exit", 1, true, 0, {0, -1}, 0, true, true, kNone, false, true, {false, 2.0f, 1}, false},
      {"outside from no previous sphere: no exit", 1, true, 0, {0, 1}, -1, true, false, kNone, false, true, {false, 2.0f, 0}, false},
      {"shadow ray without filters: not tested", 1, false, 0, {0, -1}, -1, true, true, kNone, false, true, {false, 2.0f, 0}, false},
      {"shadow ray inside with 0x1 is skipped", 1, false, 0x1, {0, 1}, 0, true, true, kNone, false, true, {true, 2.0f, 0}, true},
      {"no liquid: the hit stays", 1, true, 0x1, {0, 1}, -1, true, true, kNone, false, false, {false, 2.0f, 0}, false},
      {"no liquid, mode 2", 2, true, 0x1, {0, -1}, 0, true, true, kNone, false, false, {false, 0.5f, 1}, false},
  };
  for (const Case& c : cases) {
    ptest::SphereScene s(c.mode);
    // Four spheres, since one case names sphere 3 as the second of its hit.
    for (int i = 0; i < 4; ++i) s.add(Vector(float(i), 0, 0), 0.5f);
    Liquid liquid;
    // The first box is one unit wide around kInside; the second lies far from both test points, so
    // a point is either well inside a box or well outside it.
    vstest::BoxFaceTree around(kInside - Vector(0.5f, 0.5f, 0.5f), kInside + Vector(0.5f, 0.5f, 0.5f));
    vstest::BoxFaceTree elsewhere(Vector(1, 1, 1), Vector(2, 2, 2));
    if (c.gizmo != kNone) {
      liquid.cutter = c.gizmo == kAround ? &around : &elsewhere;
      liquid.setCutterTransforms(VolumeShader::identityTransform(),
                                 VolumeShader::identityTransform());
    }
    if (c.inverted) liquid.flags |= VolumeFlag::kInvertCutter;
    if (c.liquid) s.common.liquidShader = &liquid;
    s.common.flags = c.flags;
    vstest::TestIlluminator illum;
    // False means that the glass trace ended the ray, and the call must then return at once.
    illum.cutterAnswer = c.glassAnswer;
    RayMarchContext r = s.ray(Vector(0, 0, 0), Vector(1, 0, 0), 0, 100, c.shading);
    r.previousSphere = c.previous;
    const float w[2] = {0.5f, 0.5f};
    // Starting from 2, an inverted index is exactly 0.5, so plain equality can check it.
    float ior = 2.0f, weight = 0.0f;
    // The liquid test gives 0 or 1, so a remaining 9 shows that it was never reached.
    int exitFlag = 9, caustics = -1, depth = -1;
    const bool skip = s.common.testHitAgainstLiquid(nullptr, r, illum, c.hits, w,
                                                    c.inside ? kInside : kOutside, 0.0f, 0, ior,
                                                    exitFlag, caustics, depth, weight);
    EXPECT_EQ(skip, c.expect.skip) << c.what;
    EXPECT_EQ(ior, c.expect.ior) << c.what;
    EXPECT_EQ(exitFlag, c.expect.exitFlag) << c.what;
    // The glass trace runs once in each case, with or without a liquid and whatever the filters
    // say.
    EXPECT_EQ(illum.cutterCalls.load(), 1) << c.what;
    if (c.cleared) {
      EXPECT_EQ(r.velocity.x, 0.0f) << c.what;
      EXPECT_EQ(r.velocity.z, 0.0f) << c.what;
      EXPECT_EQ(r.emission.r, 0.0f) << c.what;
      EXPECT_EQ(r.emission.a, 0.0f) << c.what;
      EXPECT_EQ(r.opacity.g, 0.0f) << c.what;
    } else {
      // A hit that stays keeps the velocity, emission and opacity gathered so far.
      EXPECT_EQ(r.velocity.y, 2.0f) << c.what;
      EXPECT_EQ(r.emission.r, 0.5f) << c.what;
      EXPECT_EQ(r.opacity.a, 0.5f) << c.what;
    }
  }
}

TEST(LiquidTest, TheGizmoMovesWithTheShutterWhenTheLiquidHasMotionBlur) {
  ptest::SphereScene s(1);
  s.add(Vector(0, 0, 0), 0.5f);
  Liquid liquid;
  vstest::BoxFaceTree around(kInside - Vector(0.5f, 0.5f, 0.5f), kInside + Vector(0.5f, 0.5f, 0.5f));
  liquid.cutter = &around;
  // The gizmo keeps the liquid inside it. Its object sits 10 along x at shutter close: halfway,
  // 5 along, and the point is no longer in it.
  liquid.setCutterTransforms(VolumeShader::identityTransform(), moved(Vector(10, 0, 0)));
  s.common.liquidShader = &liquid;
  s.common.flags = 0x1;
  // At time 0.5 the box is centred on (14, 8, 8), so the point (9, 8, 8) is cut away, counts as
  // outside and 0x1 keeps the hit. Without motion blur the time is ignored, the box stays around
  // the point and the hit is skipped.
  struct Case {
    uint8_t moblur;
    float time;
    bool skip;
  } cases[] = {{1, 0.0f, true}, {1, 0.5f, false}, {0, 0.5f, true}};
  for (const Case& c : cases) {
    liquid.renderParams.moblur = c.moblur;
    vstest::TestIlluminator illum;
    RayMarchContext r = s.ray(Vector(0, 0, 0), Vector(1, 0, 0));
    const int32_t hits[2] = {0, -1};
    const float w[2] = {1, 0};
    float ior = 2.0f, weight = 0.0f;
    int exitFlag = 0, caustics = 0, depth = 0;
    EXPECT_EQ(s.common.testHitAgainstLiquid(nullptr, r, illum, hits, w, kInside, c.time, 0, ior,
                                            exitFlag, caustics, depth, weight),
              c.skip)
        << int(c.moblur) << " " << c.time;
  }
}

TEST(LiquidTest, TheGlassTraceGetsTheHitsDisplacementAndTheLiquidTestsTheUndisplacedPoint) {
  ptest::SphereScene s(1);
  for (int i = 0; i < 3; ++i) s.add(Vector(float(i), 0, 0), 0.5f);
  // One displacement per sphere, under the same index. The 9s belong to sphere 0, which is not
  // hit, so they would stand out if the wrong entry were read.
  s.common.negDisplacements.appendItem(Vector(9, 9, 9));
  s.common.negDisplacements.appendItem(Vector(4, 0, 0));
  s.common.negDisplacements.appendItem(Vector(0, 4, 0));
  Liquid liquid;
  vstest::BoxFaceTree glass(Vector(0, 0, 0), Vector(1, 1, 1));
  s.common.liquidShader = &liquid;
  s.common.glassObject = &glass;
  // The offset of 3 marks the transforms, so the recorded call can show that this very array was
  // passed.
  s.common.glassTransforms[1] = moved(Vector(0, 0, 3));
  s.common.flags = 0x1;

  vstest::TestIlluminator illum;
  // Answers of the glass trace that must reach the caller through caustics, depth and weight.
  illum.cutterCaustics = 1;
  illum.cutterReflectionDepth = 2;
  illum.cutterWeight = 0.625f;
  RayMarchContext r = s.ray(Vector(0, 0, 0), Vector(1, 0, 0));
  const int32_t hits[2] = {1, 2};
  // The hit blends its spheres' displacements: 0.25 x (4, 0, 0) + 0.75 x (0, 4, 0) = (1, 3, 0).
  // The point (8, 2, 8) is 6 from the centre, while (9, 5, 8) is about 3.2 and so under the
  // surface.
  const float w[2] = {0.25f, 0.75f};
  int shadeData = 0;
  float ior = 2.0f, weight = 0.0f;
  int exitFlag = 0, caustics = 0, depth = 0;
  // (8, 2, 8) lies outside the liquid; moved back by delta = (1, 3, 0) it lies inside.
  EXPECT_TRUE(s.common.testHitAgainstLiquid(&shadeData, r, illum, hits, w, Vector(8, 2, 8), 0.25f,
                                            1, ior, exitFlag, caustics, depth, weight));
  const auto& call = illum.lastCutter;
  // Only the address counts: the pointer is handed on to the illuminator as it is.
  EXPECT_EQ(call.shadeData, &shadeData);
  EXPECT_EQ(call.time, 0.25f);
  EXPECT_EQ(call.flag, 1);
  EXPECT_EQ(call.record, &r);
  EXPECT_EQ(call.tree, &glass);
  EXPECT_EQ(call.transforms, s.common.glassTransforms);
  EXPECT_EQ(call.transforms[1].offs.z, 3.0f);
  EXPECT_EQ(call.liquidShader, &liquid);
  EXPECT_EQ(call.liquidFrame, s.common.liquidFrame);
  EXPECT_FLOAT_EQ(call.delta.x, 1.0f);
  EXPECT_FLOAT_EQ(call.delta.y, 3.0f);
  EXPECT_FLOAT_EQ(call.delta.z, 0.0f);
  EXPECT_EQ(caustics, 1);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(weight, 0.625f);

  // One sphere only: its own displacement; (8, 2, 8) + (4, 0, 0) is still outside.
  const int32_t one[2] = {1, -1};
  const float w1[2] = {1, 0};
  // The point tested is (12, 2, 8), about 7.2 from the centre, so 0x1 does not drop the hit.
  EXPECT_FALSE(s.common.testHitAgainstLiquid(nullptr, r, illum, one, w1, Vector(8, 2, 8), 0.0f,
                                             0, ior, exitFlag, caustics, depth, weight));
  EXPECT_FLOAT_EQ(illum.lastCutter.delta.x, 4.0f);
  // Any y here would mean that the absent second sphere still had a share in the displacement.
  EXPECT_FLOAT_EQ(illum.lastCutter.delta.y, 0.0f);
}
