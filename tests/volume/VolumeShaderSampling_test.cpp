// Sampling the render channels (requests, remap, surface texture, positions outside the grid,
// wrap columns), gradients of linear fields for each interpolation, the motion-blur offset
// with and without a cutter in the path, and the border fade.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "SolKDTree.h"
#include "TestVolumeShader.h"
#include "VolumeShaderFixtures.h"
#include "volume/GridSamplers.h"

using LumoUtils::Color;
using LumoUtils::Vector;
using vstest::TestVolumeShader;

namespace {

// Channel c of cell (x, y, z): a linear field per channel, distinct slopes.
float field(int c, float x, float y, float z) {
  // Channel 0 is 0.1 + 0.5 x - 0.25 y + 0.125 z. The x and y slopes are shared by the channels,
  // while the constant and the z slope grow with c, so channel 3 has a z slope of 0.3125.
  return 0.1f * float(c + 1) + 0.5f * x - 0.25f * y + (0.125f + 0.0625f * float(c)) * z;
}

// An 8 x 6 x 5 grid with channels 0 to 6 linear and channel 2 (the RGB weight) positive.
void bindLinearChannels(TestVolumeShader& sh) {
  sh.setSize(8, 6, 5);
  for (int c = 0; c <= 6; ++c)
    ASSERT_TRUE(sh.bindChannel(c, [c](int x, int y, int z) {
      // Channel 2 runs from 1 at the origin to 1 + 0.1 x (7 + 5 + 4) = 2.6 at the far corner, so
      // it is nowhere zero or negative.
      return c == 2 ? 1.0f + 0.1f * float(x + y + z) : field(c, float(x), float(y), float(z));
    }));
}

// The byte 0x7f in every place makes each float a huge finite number, so a field that sample
// leaves unwritten cannot pass for zero.
void fillGarbage(VolumeSample& s) { std::memset(&s, 0x7f, sizeof s); }

void expectAllZero(const VolumeSample& s) {
  const float* f = s.values;
  for (int i = 0; i < 13; ++i) EXPECT_EQ(f[i], 0.0f) << "float " << i;
}

// One box (lo..hi) whose entry narrows the ray.
class BoxTree : public SOLUtils::SolKDTree {
 public:
  Vector lo, hi;
  // The corners are initialised before build runs in the constructor body, and a virtual call made
  // from there reaches this class's getBox.
  BoxTree(const Vector& a, const Vector& b) : lo(a), hi(b) { build(1, false, false, false); }
  void getBox(int, LumoUtils::Box& box) const override { box = LumoUtils::Box(lo, hi); }
  // A slab test: the ray's own interval is cut down by the near and far plane of each axis, and
  // the box is hit if something remains. A ray that starts inside keeps t0 at tmin. The item index
  // and the last argument play no part, since there is one box.
  int intersect(int, Ray& ray, float) const override {
    float t0 = ray.tmin, t1 = ray.tmax;
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float inv[3] = {ray.invDir.x, ray.invDir.y, ray.invDir.z};
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int a = 0; a < 3; ++a) {
      float n = (l[a] - o[a]) * inv[a], f = (h[a] - o[a]) * inv[a];
      // A negative direction meets the high plane first, so the two distances have to be put in
      // order before they narrow the interval.
      if (n > f) std::swap(n, f);
      // fmax and fmin return the other operand when one is NaN, so an axis where zero is
      // multiplied by an infinite invDir leaves the interval as it was.
      t0 = std::fmax(t0, n);
      t1 = std::fmin(t1, f);
    }
    if (t0 > t1) return 0;
    // The entry distance becomes the new end of the ray, which is how the length of the free path
    // gets back to the caller.
    ray.tmax = t0;
    return 1;
  }
};

}  // namespace

// Thirteen floats leave no room for padding, so filling or comparing the record byte by byte
// touches nothing but its values.
static_assert(sizeof(VolumeSample) == 13 * sizeof(float), "the sample is 13 floats");

TEST(VolumeShaderSample, WithoutAGridSizeTheRecordIsAllZero) {
  TestVolumeShader sh;
  VolumeSample s;
  fillGarbage(s);
  // All channels are requested at a non-zero position, yet with no setSize call even the position
  // must come back as zero.
  sh.sample(Vector(1.0f, 2.0f, 3.0f), s, 0x7f, nullptr, 0.5f, -1);
  expectAllZero(s);
}

TEST(VolumeShaderSample, ARequestOfZeroFillsOnlyThePositionAndTextureCoordinates) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  VolumeSample s;
  fillGarbage(s);
  // The texture coordinates are the position over the grid size, here 0.25, 0.5 and 0.8, and they
  // are due even when no channel is asked for.
  sh.sample(Vector(2.0f, 3.0f, 4.0f), s, 0, nullptr, 0.0f, 1);
  for (float v : s.values) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(s.rgb.r, 0.0f);
  EXPECT_EQ(s.rgb.g, 0.0f);
  EXPECT_EQ(s.rgb.b, 0.0f);
  vstest::expectNear(s.gridPos, 2.0f, 3.0f, 4.0f, 0.0f);
  vstest::expectNear(s.texCoords, 2.0f / 8, 3.0f / 6, 4.0f / 5, 1e-7f);
  // Only bits above 14 (no channel): the same.
  fillGarbage(s);
  sh.sample(Vector(2.0f, 3.0f, 4.0f), s, 0x18000, nullptr, 0.0f, 1);
  for (float v : s.values) EXPECT_EQ(v, 0.0f);
  vstest::expectNear(s.texCoords, 2.0f / 8, 3.0f / 6, 4.0f / 5, 1e-7f);
}

TEST(VolumeShaderSample, ChannelsAsTheSamplerReadsThemThenRemapped) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  // Each entry is an offset followed by a scale. A raw channel 0 value of 1.2125 becomes 1.2125 x
  // 2 + 0.1 = 2.525.
  const VolumeShader::ChannelRemap remap[4] = {{0.1f, 2.0f}, {-0.5f, 0.5f}, {0.0f, 3.0f},
                                                {1.0f, -1.0f}};
  for (int c = 0; c < 4; ++c) sh.channelRemap[c] = remap[c];
  const Vector p(2.3f, 1.7f, 3.1f);
  for (int row = 0; row <= 2; ++row)
    for (int request : {0x77, 0x7f, 0x05, 0x70, 0x10077}) {
      SCOPED_TRACE(testing::Message() << "row " << row << " request 0x" << std::hex << request);
      float want[15] = {};
      // The expected values come straight from the handler table, eight entries per interpolation
      // with column 0 for no wrapping. The low four bits of the request pick the channels, 0x70
      // picks the colour, and the colour lands in want[4] to want[6].
      interpolationHandlers[row * 8](sh.renderChannels, p, want, 15, request & 0x0f,
                                     request & 0x70, 2);
      VolumeSample s;
      fillGarbage(s);
      sh.sample(p, s, request, nullptr, 0.0f, row);
      for (int c = 0; c < 4; ++c) {
        const bool asked = (request >> c) & 1;
        // A channel that was not asked for is plain zero and does not receive its offset. Bit 16
        // (0x10000) hands out the raw value. The colour is compared unmapped in both cases.
        const float expect = !asked ? 0.0f
                             : (request & 0x10000) ? want[c]
                                                   : want[c] * remap[c].scale + remap[c].offset;
        EXPECT_FLOAT_EQ(s.values[c], expect) << "channel " << c;
      }
      EXPECT_FLOAT_EQ(s.rgb.r, want[4]);
      EXPECT_FLOAT_EQ(s.rgb.g, want[5]);
      EXPECT_FLOAT_EQ(s.rgb.b, want[6]);
      vstest::expectNear(s.gridPos, p.x, p.y, p.z, 0.0f);
    }
  // Interpolation -1 is the render parameter.
  sh.renderParams.sampler = 0;
  VolumeSample a, b;
  sh.sample(p, a, 0x7f, nullptr, 0.0f, -1);
  sh.sample(p, b, 0x7f, nullptr, 0.0f, 0);
  // The comparison is bitwise, so -1 must follow the same path as an explicit 0 and not merely
  // come close to it.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(VolumeShaderSample, SurfaceTextureReplacesValue3EvenWithoutRemap) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  sh.flags |= VolumeFlag::kSurfaceTexture;
  sh.channelRemap[3] = {0.25f, 2.0f};
  sh.setTexture(3, TestVolumeShader::constant(0.3f, 0.6f, 0.9f));
  VolumeSample s;
  for (int request : {0x08, 0x10008}) {
    sh.sample(Vector(2.0f, 2.0f, 2.0f), s, request, nullptr, 0.0f, 1);
    // The texture's grey of 0.6 takes the place of the grid value and still goes through the
    // remap, 0.6 x 2 + 0.25 = 1.45, although 0x10008 has the bit that turns the remap off for grid
    // values.
    EXPECT_NEAR(s.values[3], 0.6f * 2.0f + 0.25f, 1e-6f) << request;
  }
  EXPECT_EQ(sh.calls(3), 2);
  // Without bit 3 the texture is not asked.
  sh.sample(Vector(2.0f, 2.0f, 2.0f), s, 0x07, nullptr, 0.0f, 1);
  EXPECT_EQ(sh.calls(3), 2);
  EXPECT_EQ(s.values[3], 0.0f);
}

TEST(VolumeShaderSample, OutsideTheGridReadsTheFaceAndKeepsThePosition) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  struct Case {
    Vector p, face;
  };
  // With cells 0 to 7, 0 to 5 and 0 to 4, every coordinate is clamped on its own: in the last case
  // y goes to 0 and z to 4 while x stays at 3, giving 0.1 + 1.5 + 0.5 = 2.1.
  const Case cases[] = {
      {Vector(-3.0f, 2.0f, 2.0f), Vector(0.0f, 2.0f, 2.0f)},
      {Vector(20.0f, 2.0f, 2.0f), Vector(7.0f, 2.0f, 2.0f)},
      {Vector(3.0f, -1e6f, 9.0f), Vector(3.0f, 0.0f, 4.0f)},
  };
  for (int row = 1; row <= 2; ++row)
    for (const Case& c : cases) {
      VolumeSample s;
      sh.sample(c.p, s, 0x10001, nullptr, 0.0f, row);
      EXPECT_NEAR(s.values[0], field(0, c.face.x, c.face.y, c.face.z), 1e-5f) << row;
      // Only the lookup is clamped; the record reports the position that was asked for.
      vstest::expectNear(s.gridPos, c.p.x, c.p.y, c.p.z, 0.0f);
    }
}

TEST(VolumeShaderSample, WrapBitsSelectTheSamplerColumn) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  const Vector p(-0.5f, 6.5f, 5.25f);  // outside on every axis
  for (int row = 1; row <= 2; ++row)
    for (int wrap = 0; wrap < 8; ++wrap) {
      float want[15] = {};
      interpolationHandlers[row * 8 + wrap](sh.renderChannels, p, want, 15, 1, 0, 2);
      VolumeSample s;
      // Bits 17 to 19 of the request carry the wrap number from 0 to 7, which is the column inside
      // the row of the handler table.
      sh.sample(p, s, 0x10001 | (wrap << 17), nullptr, 0.0f, row);
      EXPECT_FLOAT_EQ(s.values[0], want[0]) << "row " << row << " wrap " << wrap;
    }
  // Wrapping does change the value here.
  VolumeSample a, b;
  sh.sample(p, a, 0x10001, nullptr, 0.0f, 1);
  sh.sample(p, b, 0x10001 | (1 << 17), nullptr, 0.0f, 1);
  // If wrapped and clamped reads agreed at this point, the loop above could not tell one column
  // from another.
  EXPECT_GT(std::fabs(a.values[0] - b.values[0]), 0.1f);
}

TEST(VolumeShaderSample, MotionBlurMovesThePositionAndItsTextureCoordinates) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  sh.renderParams.moblur = 1;
  sh.renderParams.shutterLength = 1.0f;
  sh.renderParams.shutterCentre = 0.0f;
  sh.renderParams.frameDuration = 0.5f;
  sh.velocityBase = Vector(-2.0f, 0.0f, 0.0f);
  VolumeSample s;
  // time 1: s = 0.5 frames; the move is -v x frameDuration x s = (0.5, 0, 0).
  sh.sample(Vector(2.0f, 2.0f, 2.0f), s, 0x10001, nullptr, 1.0f, 1);
  // Unlike a clamped position, a blurred one is reported as moved, and the channel is read there:
  // 0.1 + 1.25 - 0.5 + 0.25 = 1.1 instead of 0.85 at the original point.
  vstest::expectNear(s.gridPos, 2.5f, 2.0f, 2.0f);
  vstest::expectNear(s.texCoords, 2.5f / 8, 2.0f / 6, 2.0f / 5);
  EXPECT_NEAR(s.values[0], field(0, 2.5f, 2.0f, 2.0f), 1e-5f);
}

TEST(VolumeShaderGradient, LinearFieldGivesItsSlope) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  // The point lies well inside the grid, so that no neighbouring sample is clamped at a face,
  // which would flatten the slope.
  const Vector p(3.3f, 2.6f, 1.8f);
  for (int sampler = 1; sampler <= 2; ++sampler)
    for (int c : {0, 1, 2, 3}) {
      sh.renderParams.sampler = sampler;
      Vector g;
      sh.sampleGradient(g, p, nullptr, c, 0.0f);
      // The remap is the identity here; channel 2 is the RGB weight, 1 + 0.1 (x + y + z).
      SCOPED_TRACE(testing::Message() << "sampler " << sampler << " channel " << c);
      if (c == 2)
        vstest::expectNear(g, 0.1f, 0.1f, 0.1f, 2e-3f);
      else
        vstest::expectNear(g, 0.5f, -0.25f, 0.125f + 0.0625f * float(c), 2e-3f);
    }
  // Starting from nines shows that an unknown channel writes a zero gradient and does not just
  // return.
  Vector g(9.0f, 9.0f, 9.0f);
  sh.sampleGradient(g, p, nullptr, 7, 0.0f);  // no such channel in the record
  vstest::expectNear(g, 0.0f, 0.0f, 0.0f, 0.0f);
}

TEST(VolumeShaderGradient, NearestDifferencesOnlyTheAxisClosestToACellBoundary) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  sh.renderParams.sampler = 0;
  struct Case {
    Vector p;
    int axis;
  };
  // Distances from floor(p) + 0.5 per axis; ties go to the lower axis.
  const Case cases[] = {
      {Vector(3.45f, 2.2f, 1.0f), 0},   // 0.05, 0.3, 0.5
      {Vector(3.0f, 2.55f, 1.3f), 1},   // 0.5, 0.05, 0.2
      {Vector(3.0f, 2.0f, 1.45f), 2},   // 0.5, 0.5, 0.05
      {Vector(3.25f, 2.25f, 1.0f), 0},  // 0.25, 0.25, 0.5
      {Vector(3.0f, 2.25f, 1.25f), 1},  // 0.5, 0.25, 0.25
  };
  // These are the slopes of channel 0 in the field above.
  const float slope[3] = {0.5f, -0.25f, 0.125f};
  for (const Case& c : cases) {
    Vector g;
    sh.sampleGradient(g, c.p, nullptr, 0, 0.0f);
    const float pa = c.axis == 0 ? c.p.x : (c.axis == 1 ? c.p.y : c.p.z);
    // The nearest cells of p +- 0.1 along the axis.
    const float cells = std::floor(pa + 0.1f + 0.5f) - std::floor(pa - 0.1f + 0.5f);
    float want[3] = {0.0f, 0.0f, 0.0f};
    want[c.axis] = slope[c.axis] * cells * 0.5f;
    SCOPED_TRACE(testing::Message() << "axis " << c.axis);
    vstest::expectNear(g, want[0], want[1], want[2], 1e-5f);
  }
}

TEST(VolumeShaderGradient, TexturedSurfaceDifferencesTheTexture) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  sh.flags |= VolumeFlag::kSurfaceTexture;
  sh.channelRemap[3] = {0.5f, 2.0f};
  // Grey 0.2 + (0.8, -0.6, 1.0) . texCoords, and texCoords = p / (8, 6, 5).
  sh.setTexture(3, TestVolumeShader::linear(0.2f, Vector(0.8f, -0.6f, 1.0f)));
  // The texture varies smoothly with the position, so even nearest sampling yields all three
  // components here. The offset of 0.5 cancels in the differences and the scale of 2 stays, for
  // example 2 x 0.8 / 8 = 0.2 along x.
  for (int sampler = 0; sampler <= 2; ++sampler) {
    sh.renderParams.sampler = sampler;
    Vector g;
    sh.sampleGradient(g, Vector(3.3f, 2.6f, 1.8f), nullptr, 3, 0.0f);
    vstest::expectNear(g, 2.0f * 0.8f / 8, 2.0f * -0.6f / 6, 2.0f * 1.0f / 5, 1e-3f);
  }
  // Four samples each time: the corner and one per axis.
  EXPECT_EQ(sh.calls(3), 12);
}

TEST(VolumeShaderMotion, TimeZeroLeavesThePosition) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  sh.renderParams.shutterLength = 2.0f;
  sh.renderParams.shutterCentre = 0.7f;
  sh.renderParams.frameDuration = 1.0f;
  sh.velocityBase = Vector(1.0f, 2.0f, 3.0f);
  // Tiny, negative and NaN times all count as zero. The shutter is off centre on purpose: at time
  // 0 the usual formula would give (0 - 0.5) x 2 + 0.7 = -0.3 frames and so a visible move.
  for (float t : {0.0f, 5e-7f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Vector p(2.0f, 3.0f, 4.0f);
    sh.motionOffset(p, t);
    vstest::expectNear(p, 2.0f, 3.0f, 4.0f, 0.0f);
  }
  // The early exit comes before the host is asked for a velocity.
  EXPECT_EQ(sh.velocityCalls.load(), 0);
}

TEST(VolumeShaderMotion, MovesByTheVelocityOverTheMotionTime) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  sh.renderParams.shutterLength = 2.0f;
  sh.renderParams.shutterCentre = 0.25f;
  sh.renderParams.frameDuration = 0.04f;
  const float time = 0.8f;
  // This is 0.3 x 2 + 0.25 = 0.85 frames, so the host's velocity takes x from 2 to 2 - 10 x 0.04 x
  // 0.85 = 1.66.
  const float s = (time - 0.5f) * 2.0f + 0.25f;  // frames

  // The host's velocity v (grid units per second): -v x frameDuration x s.
  sh.velocityBase = Vector(10.0f, -5.0f, 2.5f);
  Vector p(2.0f, 3.0f, 1.0f);
  sh.motionOffset(p, time);
  vstest::expectNear(p, 2.0f - 10.0f * 0.04f * s, 3.0f + 5.0f * 0.04f * s,
                     1.0f - 2.5f * 0.04f * s);

  // A velocity grid of colour c (the motion-blur pass's grid) takes precedence: c x s.
  ASSERT_TRUE(sh.setConstantVelocityGrid(Color(0.5f, -1.0f, 0.25f)));
  const int calls = sh.velocityCalls.load();
  // motionOffset changes its argument in place, so the start has to be restored before the second
  // move.
  p = Vector(2.0f, 3.0f, 1.0f);
  sh.motionOffset(p, time);
  // The grid's colour is already a move per frame: it is added, not subtracted, and frameDuration
  // does not enter. Along x this is 2 + 0.5 x 0.85 = 2.425.
  vstest::expectNear(p, 2.0f + 0.5f * s, 3.0f - 1.0f * s, 1.0f + 0.25f * s);
  EXPECT_EQ(sh.velocityCalls.load(), calls);
}

TEST(VolumeShaderMotion, ACutterInThePathShortensTheMove) {
  TestVolumeShader sh;
  bindLinearChannels(sh);
  sh.renderParams.shutterLength = 1.0f;
  sh.renderParams.shutterCentre = 0.5f;  // time 1: s = 1 frame
  sh.renderParams.frameDuration = 1.0f;
  sh.velocityBase = Vector(-4.0f, 0.0f, 0.0f);  // a move of (4, 0, 0)
  // The cutter lies at x 13..14 in its own space; world (= grid here) x is cutter x - 10.
  BoxTree box(Vector(13.0f, -10.0f, -10.0f), Vector(14.0f, 10.0f, 10.0f));
  LumoUtils::Transform toCutter = VolumeShader::identityTransform();
  toCutter.offs = Vector(10.0f, 0.0f, 0.0f);
  // Both entries hold the same transform, so the result does not depend on how the time chooses or
  // blends them.
  sh.cutterInverse[0] = sh.cutterInverse[1] = toCutter;
  sh.cutter = &box;

  // In cutter space the start is x = 11 and the face is at 13, so 2 of the 4 units are free and
  // the point ends at x = 3.
  Vector p(1.0f, 2.0f, 2.0f);
  sh.motionOffset(p, 1.0f);
  vstest::expectNear(p, 3.0f, 2.0f, 2.0f);  // stopped at the hit, half way
  // Moving away from the box: the whole move.
  sh.velocityBase = Vector(4.0f, 0.0f, 0.0f);
  p = Vector(1.0f, 2.0f, 2.0f);
  sh.motionOffset(p, 1.0f);
  vstest::expectNear(p, -3.0f, 2.0f, 2.0f);
  // box is declared after sh and is destroyed first, so the shader must not keep its address.
  sh.cutter = nullptr;
}

TEST(VolumeShaderEdgeFade, FromTheBorderInward) {
  TestVolumeShader sh;
  sh.setSize(32, 32, 32);
  sh.renderParams.borderFade = 2.0f;
  struct Case {
    Vector p;
    float factor;
    bool fading;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The factor is the distance to the nearest border, 0 or 31, over the width of 2, held between 0
  // and 1: z = 30.5 gives 0.5 / 2 = 0.25. At exactly the full width the point no longer counts as
  // fading, while positions outside or NaN fade to zero.
  const Case cases[] = {
      {Vector(15.5f, 15.5f, 15.5f), 1.0f, false}, {Vector(0.0f, 15.0f, 15.0f), 0.0f, true},
      {Vector(15.0f, 31.0f, 15.0f), 0.0f, true},  {Vector(1.0f, 15.0f, 15.0f), 0.5f, true},
      {Vector(15.0f, 15.0f, 30.5f), 0.25f, true}, {Vector(2.0f, 2.0f, 29.0f), 1.0f, false},
      {Vector(-5.0f, 15.0f, 15.0f), 0.0f, true},  {Vector(nan, 15.0f, 15.0f), 0.0f, true},
  };
  for (const Case& c : cases) {
    float f = -1.0f;
    EXPECT_EQ(sh.edgeFadeFactor(c.p, 0.0f, f), c.fading) << c.p.x << " " << c.p.y << " " << c.p.z;
    EXPECT_FLOAT_EQ(f, c.factor) << c.p.x << " " << c.p.y << " " << c.p.z;
  }
}

TEST(VolumeShaderEdgeFade, WidthScalesByTheGridScale) {
  TestVolumeShader sh;
  sh.setSize(32, 32, 32);
  sh.renderParams.borderFade = 2.0f;
  sh.gridScale[0] = 2.0f;  // cells per world unit: a border of 4 cells
  sh.gridScale[1] = 4.0f;
  float f = -1.0f;
  // Without motion blur the first scale holds even at time 1: 1 / (2 x 2) = 0.25, where the second
  // would give 0.125.
  EXPECT_TRUE(sh.edgeFadeFactor(Vector(1.0f, 15.0f, 15.0f), 1.0f, f));
  EXPECT_FLOAT_EQ(f, 0.25f);
  sh.renderParams.moblur = 1;  // blended by time: 3 cells per unit at 0.5, 6 cells
  EXPECT_TRUE(sh.edgeFadeFactor(Vector(1.5f, 15.0f, 15.0f), 0.5f, f));
  EXPECT_FLOAT_EQ(f, 0.25f);
  sh.flags |= VolumeFlag::kIdentityTransforms;  // world space: 2 cells
  // The same point now measures against 2 cells, 1.5 / 2 = 0.75, because the grid scale is left
  // out.
  EXPECT_TRUE(sh.edgeFadeFactor(Vector(1.5f, 15.0f, 15.0f), 0.5f, f));
  EXPECT_FLOAT_EQ(f, 0.75f);
  // A width of zero or less turns the fade off: the factor is 1 even in the corner, and no
  // division by the width can show through.
  for (float width : {0.0f, -1.0f}) {
    sh.renderParams.borderFade = width;
    f = -1.0f;
    EXPECT_FALSE(sh.edgeFadeFactor(Vector(0.0f, 0.0f, 0.0f), 0.0f, f));
    EXPECT_EQ(f, 1.0f);
  }
}
