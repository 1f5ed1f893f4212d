// Render parameter defaults, and what a shader's release puts back (flags, object switches,
// multipliers) and what it keeps (the box, the self-illumination map size, cutter, colour).
#include "volume/VolumeRenderParams.h"

#include <gtest/gtest.h>

#include <cstring>

#include "VolumeShaderFixtures.h"

namespace {

// One row of the defaults table. Both values are widened to double, so integer and float fields
// share one table and are compared exactly.
struct Expected {
  const char* name;
  double actual;
  double expected;
};

}  // namespace

// Reads a local variable named p and uses the field's text as the row name. Fractions that binary
// can't hold exactly need the f suffix: 0.01f widened to double is not equal to 0.01.
#define ROW(field, value) Expected{#field, double(p.field), double(value)}

TEST(VolumeRenderParams, DefaultsFollowTheParameterTable) {
  VolumeRenderParams p;
  // Scribble first: setDefaults must write every field, not rely on construction.
  std::memset(static_cast<void*>(&p), 0x5A, sizeof p);
  p.setDefaults();
  // The rows copy the fields when the table is built, so it has to come after setDefaults().
  const Expected table[] = {
      ROW(sampler, 2),
      ROW(diffuseColor.r, 0),
      ROW(diffuseColor.g, 0),
      ROW(diffuseColor.b, 0),
      ROW(surflevel, 1500),
      ROW(hhfactor, 0.00001f),
      ROW(smoketransp, -0.6931472f),
      ROW(stoptransp, 0.01f),
      ROW(skiptransp, 0.01f),
      ROW(rendstep, 0.8f),
      ROW(rendshadstep, 2),
      ROW(difmul, 1),
      ROW(transfext, 1),
      ROW(transfown, 1),
      ROW(fire_opacity_mode, 0),
      ROW(borderFade, 0),
      ROW(displmul, 1),
      ROW(play_speed, 0),
      ROW(frameDuration, 0),
      ROW(mbmult, 1),
      ROW(bias, 0),
      ROW(noscatter, 2),
      ROW(brdfscatter, 0.25),
      ROW(brdfscatternogi, 0.25),
      ROW(giMultiplier, 1),
      ROW(giGenerateMultiplier, 1),
      ROW(shadowOpacityMult, 1),
      ROW(gridUnitWorldSize[0], 1),
      ROW(gridUnitWorldSize[1], 1),
      ROW(gridUnitWorldSize[2], 1),
      ROW(shutterLength, 0),
      ROW(shutterCentre, 0),
      ROW(bounces, 0),
      ROW(displ2d, 0),
      ROW(volnorm, 0),
      ROW(volzdepth, 0),
      ROW(subred, 0),
      ROW(selfIllumLookup, 0),
      ROW(gridreduct, 1),
      ROW(self_illum_map_min_pow, 0.1f),
      ROW(al_decay, 2),
      ROW(particleVelocities, 0),
      ROW(causticsMultiplier, 1),
      ROW(shadingRequest, 0),
      ROW(rgbDiffuse, 0),
      ROW(shad_strength, 1),
      ROW(mbgrid, 0),
      ROW(mbsmooth, 3),
      ROW(optvolpass, 1),
      ROW(fadebylevel, 0),
      ROW(displfade, 0),
      ROW(fadebyvel, 0),
      ROW(displvelfade, 0),
      ROW(usefadeobj, 0),
      ROW(displgeomfade, 0),
      ROW(moblur, 0),
      ROW(emult, 1),
      ROW(etmult, 1),
      ROW(invGamma, 1),
      ROW(velocityElement, 0),
  };
  for (const Expected& e : table) EXPECT_EQ(e.actual, e.expected) << e.name;
}

#undef ROW

TEST(VolumeShaderRelease, PutsFlagsSwitchesAndMultipliersBack) {
  // Static storage keeps these large tables off the stack. The shader only gets pointers to them.
  static const LumoUtils::Color ramp[8000] = {};
  static const float extinction[8000] = {};
  VolumeShader s;
  // With every bit set, release has to clear bits as well as keep some: 0x201800 leaves just bits
  // 11, 12 and 21.
  s.flags = 0xFFFFFFFFu;
  s.objectFlags = 0x1FF;
  s.renderParams.giMultiplier = 3;
  s.renderParams.giGenerateMultiplier = 4;
  s.renderParams.causticsMultiplier = 5;
  s.renderParams.sampler = 0;
  s.emissionRamp = ramp;
  s.diffuseRamp = ramp;
  s.emissionOpacityRamp = extinction;
  s.opacityRamp = extinction;
  // Any non-null pointer will do here, as the test only checks that release sets it to null.
  s.rendererContext = &s;
  s.lightCacheFailed = 1;
  // Neither number is the neutral 0 or 1, so both the offset and the scale must be rewritten to
  // pass.
  s.channelRemap[2] = {0.5f, 2.0f};
  s.gridScale[0] = 7;
  s.gridLinearMotion = LumoUtils::Vector(1, 2, 3);
  s.gridAngularMotion.f[1] = LumoUtils::Vector(1, 2, 3);
  // Kept by release.
  s.gridBox = LumoUtils::Box(LumoUtils::Vector(1, 2, 3), LumoUtils::Vector(4, 5, 6));
  // The kept fields get values different from those the constructor gives them, 0 for this size
  // and 1 for the factor, so an unwanted reset would be noticed.
  s.selfIllumMapSize[0] = 9;
  s.selfIllumMapFactor = 2.5f;
  s.shaderColor = LumoUtils::Color(0.25f, 0.5f, 0.75f);
  s.cutterInverse[1].offs = LumoUtils::Vector(8, 8, 8);

  s.release();
  // Equal to the flags of a newly constructed shader, as the construction test below checks.
  EXPECT_EQ(s.flags, 0x201800u);
  EXPECT_EQ(s.objectFlags, 3);
  EXPECT_EQ(s.renderParams.giMultiplier, 1.0f);
  EXPECT_EQ(s.renderParams.giGenerateMultiplier, 1.0f);
  EXPECT_EQ(s.renderParams.causticsMultiplier, 1.0f);
  EXPECT_EQ(s.renderParams.sampler, 2);
  EXPECT_EQ(s.emissionRamp, nullptr);
  EXPECT_EQ(s.diffuseRamp, nullptr);
  EXPECT_EQ(s.emissionOpacityRamp, nullptr);
  EXPECT_EQ(s.opacityRamp, nullptr);
  EXPECT_EQ(s.rendererContext, nullptr);
  EXPECT_EQ(s.lightCacheFailed, 0);
  EXPECT_EQ(s.channelRemap[2].offset, 0.0f);
  EXPECT_EQ(s.channelRemap[2].scale, 1.0f);
  EXPECT_EQ(s.gridScale[0], 1.0f);
  vstest::expectNear(s.gridLinearMotion, 0, 0, 0, 0);
  vstest::expectNear(s.gridAngularMotion.f[1], 0, 0, 0, 0);
  vstest::expectTransformNear(s.worldToGrid[1], VolumeShader::identityTransform(), 0);
  vstest::expectTransformNear(s.gridToWorld[0], VolumeShader::identityTransform(), 0);

  vstest::expectNear(s.gridBox.pmax, 4, 5, 6, 0);
  EXPECT_EQ(s.selfIllumMapSize[0], 9);
  EXPECT_EQ(s.selfIllumMapFactor, 2.5f);
  EXPECT_EQ(s.shaderColor.b, 0.75f);
  vstest::expectNear(s.cutterInverse[1].offs, 8, 8, 8, 0);
}

// Release leaves the box, map size, factor and cutter transforms alone, so nothing but the
// constructor gives them a defined start. A new field that release keeps needs its initial value
// there too.
TEST(VolumeShaderConstruction, SetsWhatReleaseKeeps) {
  VolumeShader s;
  EXPECT_EQ(s.flags, 0x201800u);
  EXPECT_EQ(s.objectFlags, 3);
  vstest::expectNear(s.gridBox.pmin, 0, 0, 0, 0);
  vstest::expectNear(s.gridBox.pmax, 0, 0, 0, 0);
  // The OR is 0 only when all three sizes are 0, so one check covers them.
  EXPECT_EQ(s.selfIllumMapSize[0] | s.selfIllumMapSize[1] | s.selfIllumMapSize[2], 0);
  EXPECT_EQ(s.selfIllumMapFactor, 1.0f);
  // Both cutter entries must start as the identity, the normal matrix included; it is checked row
  // by row.
  for (int i = 0; i < 2; ++i) {
    vstest::expectTransformNear(s.cutterInverse[i], VolumeShader::identityTransform(), 0);
    vstest::expectNear(s.cutterNormalMatrix[i].f[0], 1, 0, 0, 0);
    vstest::expectNear(s.cutterNormalMatrix[i].f[1], 0, 1, 0, 0);
    vstest::expectNear(s.cutterNormalMatrix[i].f[2], 0, 0, 1, 0);
  }
  // No particular colour is required, only a defined one. A NaN or infinity in any component makes
  // the sum non-finite, so one check covers all three.
  EXPECT_TRUE(std::isfinite(s.shaderColor.r + s.shaderColor.g + s.shaderColor.b));
  EXPECT_EQ(s.flags2, 0u);
  EXPECT_EQ(s.shaderChannelIndex, -1);
  EXPECT_EQ(s.materialLink, nullptr);
  EXPECT_EQ(s.lightCache, nullptr);
  // Each channel starts with neither data nor a frame, so code can test for presence before
  // anything has been loaded.
  for (int i = 0; i < VolumeShader::kRenderChannels; ++i) {
    EXPECT_FALSE(s.renderChannels[i].isPresent());
    EXPECT_EQ(s.channelFrames[i], nullptr);
  }
}
