// The fire ramp's tables against its keys (linear between them, clamped outside, scaled by the
// intensity, entry i at value i / 8000) and the simulator's ramp operations that build from it.
#include <gtest/gtest.h>
#include <cmath>
#include "FireRamp.h"
#include "SimulatorNode.h"
#include "SimulatorParams.h"
#include "max/SimulatorLayout.h"
#include "sol_alloc.h"

namespace {

using LumoUtils::Color;

// Compares colours per channel within 1e-5 for the tests below, which check the ramp by itself
// first and then through the simulator's RenderRamps operations. The ramp's make functions return
// tables that the caller frees with lufree, whereas tables built through RenderRamps stay in its
// fields and are kept by later builds. Expected values follow from index / 8000 as the position on
// the ramp.
void expectColour(const Color& got, float r, float g, float b, const char* what) {
  EXPECT_NEAR(got.r, r, 1e-5f) << what;
  EXPECT_NEAR(got.g, g, 1e-5f) << what;
  EXPECT_NEAR(got.b, b, 1e-5f) << what;
}

TEST(FireRamp, TableFollowsTheKeys) {
  host::FireRamp ramp;
  ramp.setKeys({{1.0f, Color(2, 2, 2)}, {0.2f, Color(0, 0, 0)}, {0.6f, Color(1, 0.5f, 0.25f)}});  // unsorted
  ramp.intensity = 2;
  Color* t = ramp.makeColours();
  ASSERT_NE(t, nullptr);
  expectColour(t[0], 0, 0, 0, "below the first key");
  expectColour(t[1600], 0, 0, 0, "at the first key (0.2)");
  // Entry 3200 is value 0.4, midway between the keys at 0.2 and 0.6: half of (1, 0.5, 0.25),
  // doubled by the intensity, gives (1, 0.5, 0.25).
  expectColour(t[3200], 1, 0.5f, 0.25f, "half way to the second key (0.4)");
  expectColour(t[4800], 2, 1, 0.5f, "at the second key (0.6)");
  expectColour(t[6400], 3, 2.5f, 2.25f, "half way to the last key (0.8)");
  // The last entry stands for 0.999875, not 1, so it stops just short of the last key: w is
  // 0.9996875 and red is 3.999375, which the tolerance tells apart from 4.
  const float w = (7999.0f / 8000.0f - 0.6f) / 0.4f;
  expectColour(t[7999], 2 * (1 + w), 2 * (0.5f + 1.5f * w), 2 * (0.25f + 1.75f * w), "the last entry");
  expectColour(ramp.colourAt(3.0f), 4, 4, 4, "above the last key");
  expectColour(ramp.colourAt(NAN), 0, 0, 0, "not a number reads as 0");
  lufree(t);

  ramp.setKeys({});
  expectColour(ramp.colourAt(0.5f), 0, 0, 0, "no keys: black");
}

TEST(FireRamp, ExtinctionIsLinearInTheValue) {
  host::FireRamp ramp;
  float* e = ramp.makeExtinction();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[4000], 0.0f) << "no extinction by default: no opacity";
  lufree(e);
  ramp.extinction = 3;
  e = ramp.makeExtinction();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[0], 0.0f);
  // Extinction is stored negative: entry 4000 is value 0.5, and -3 * 0.5 = -1.5. Values above 1
  // are clamped, so 7 gives -3 below.
  EXPECT_FLOAT_EQ(e[4000], -1.5f);
  EXPECT_FLOAT_EQ(e[2000], -0.75f);
  EXPECT_FLOAT_EQ(ramp.extinctionAt(7.0f), -3.0f);
  EXPECT_EQ(ramp.extinctionAt(NAN), 0.0f);
  lufree(e);
}

TEST(SimulatorRenderRamps, OperationsBuildWhatIsMissingOnce) {
  host::SimulatorNode node("Ramps01");
  node.settings.setTriple("simple_color", 0.2f, 0.3f, 0.4f);
  host::SimulatorParams& p = node.simulator();
  p.fireRamp.extinction = 2;
  p.opacityDensity = 2;
  RenderRamps* ramps = simRenderRamps(node.params());
  ramps->buildEmissionTables(160.0);
  ASSERT_NE(ramps->emissionCurve, nullptr);
  ASSERT_NE(ramps->emissionColors, nullptr);
  Color want[host::FireRamp::kEntries];
  // Filled straight from the ramp, as a reference that does not pass through the simulator's
  // operations.
  p.fireRamp.fillColours(want);
  for (int i : {0, 1234, 4000, 7999}) expectColour(ramps->emissionColors[i], want[i].r, want[i].g, want[i].b, "fire");
  EXPECT_FLOAT_EQ(ramps->emissionCurve[4000], -1.0f);
  const Color* colours = ramps->emissionColors;
  ramps->buildEmissionTables(320.0);
  EXPECT_EQ(ramps->emissionColors, colours) << "a table that exists is kept";
  // The counter goes up on each call, even on the second, which keeps the existing table.
  EXPECT_EQ(p.rampBuilds[0], 2);

  ramps->buildDiffuseColors(0.0);
  ASSERT_NE(ramps->diffuseColors, nullptr);
  expectColour(ramps->diffuseColors[0], 0.2f, 0.3f, 0.4f, "the plain diffuse colour");
  expectColour(ramps->diffuseColors[7999], 0.2f, 0.3f, 0.4f, "every entry");
  ramps->buildOpacityCurve(0.0);
  ASSERT_NE(ramps->opacityCurve, nullptr);
  // opacityDensity is 2, so value 0.5 gives -1, with the same sign as the extinction.
  EXPECT_FLOAT_EQ(ramps->opacityCurve[4000], -1.0f);
  EXPECT_EQ(ramps->opacityCurve[0], 0.0f);
  EXPECT_EQ(p.rampBuilds[1], 1);
  EXPECT_EQ(p.rampBuilds[2], 1);
}

}  // namespace
