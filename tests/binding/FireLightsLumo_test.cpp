// Fire lights: the packs of neighbouring lights, the emission table, the caustic sample count
// and the render-channel list, with arrays that cannot grow.
#include <gtest/gtest.h>
#include <algorithm>
#include <cfloat>
#include <lumo/lumalloc.h>
#include <vector>
#include "lumo/FireLightsLumo.h"

namespace {

// The abstract light with the owner slots filled.
class TestFireLights : public FireLightsLumo {
 public:
  PluginBase* getOwner() override { return nullptr; }
  void* getOwnerObject() override { return this; }
};

// White and of radius 1 unless told otherwise, so a test spells out just what it depends on.
FireLightProps light(float x, float y, float z, float r = 1, float g = 1, float b = 1, float radius = 1) {
  return FireLightProps{LumoUtils::Color(r, g, b), LumoUtils::Vector{x, y, z}, radius};
}

// Distinct coordinates from a small congruential walk.
std::vector<FireLightProps> scattered(int n) {
  // The same seed on each call gives repeatable positions, and a longer list begins with the
  // positions of a shorter one.
  std::vector<FireLightProps> v;
  uint32_t s = 12345;
  auto next = [&] {
    // Unsigned arithmetic wraps modulo 2^32, which is the modulus of the walk.
    s = s * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2^24 give a value from 0 up to but not including 1, and 24 bits
    // fit a float exactly.
    return float(s >> 8) / float(1 << 24);
  };
  for (int i = 0; i < n; ++i) {
    // Separate declarators are evaluated from left to right, so the coordinates are drawn in the
    // order x, y, z.
    const float x = next() * 100, y = next() * 100, z = next() * 100;
    // The language does not fix the order of the draws among these arguments. Tests therefore take
    // their expected values from the returned vector and not from known numbers.
    v.push_back(light(x, y, z, next(), next(), next(), 0.1f + next()));
  }
  return v;
}

void fill(FireLightsLumo& fl, const std::vector<FireLightProps>& v) {
  // A failing ASSERT returns from this helper alone, which is also why it must return void; the
  // calling test carries on.
  for (const FireLightProps& l : v) ASSERT_TRUE(fl.lights.appendItem(l));
}

TEST(FireLightsLumo, ConstructionValuesAndIdentity) {
  TestFireLights fl;
  EXPECT_EQ(fl.getInterfaceID(), 0x77780005u);
  EXPECT_STREQ(fl.getInterfaceName(), "EXT_LIGHT");
  EXPECT_EQ(fl.samplerPools, nullptr);
  EXPECT_EQ(fl.samplerPoolCount, 0);
  EXPECT_EQ(fl.shadowSamplers, nullptr);
  EXPECT_EQ(fl.lights.count, 0);
  EXPECT_EQ(fl.lights.growDiv, 4);
  EXPECT_EQ(fl.rendererSampleArg, -1);
  EXPECT_EQ(fl.useRendererSampling, 1);
  EXPECT_FLOAT_EQ(fl.cutoff, 0.01f);
  EXPECT_EQ(fl.subdivs, 16);
  EXPECT_EQ(fl.causticSubdivs, 1500);
  EXPECT_EQ(fl.selfShadow, 0);
  EXPECT_EQ(fl.decay, 2);
  EXPECT_EQ(fl.photonMult, 1.0f);
  EXPECT_EQ(fl.selfMult, 1.0f);
  EXPECT_EQ(fl.otherMult, 1.0f);
  for (const IntList* l : {&fl.channelsFull, &fl.channelsRaw, &fl.channelsDiffuse, &fl.channelsSpecular}) {
    EXPECT_EQ(l->count, 0);
    EXPECT_EQ(l->step, 100);
    EXPECT_EQ(l->capacity, 0);
  }
  // The base class has no shader to identify itself with, so the answer is null.
  EXPECT_EQ(fl.selfIdentity(), nullptr);
  double a = 0, b = 0;
  fl.getLightBounds(a, b);
  EXPECT_EQ(a, 1e18);
  EXPECT_EQ(b, 1e18);
  fl.getLightExtent(a);
  EXPECT_EQ(a, 0.5);
}

// 101 lights are the most that stay in one pack; one more makes two, as the next test shows.
TEST(FireLightsLumo, HundredAndOneLightsMakeOnePackWithItsBoxAndMaxima) {
  TestFireLights fl;
  const std::vector<FireLightProps> v = scattered(101);
  fill(fl, v);
  fl.buildLightPacks();
  ASSERT_EQ(fl.packs.count, 1);
  const FireLightPack& p = fl.packs.items[0];
  EXPECT_EQ(p.first, 0);
  // The last index is inclusive: 0 to 100 covers all 101 lights.
  EXPECT_EQ(p.last, 100);
  // An inverted box, so that the first light sets both ends on each axis.
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  float maxI = 0, maxR = 0;
  for (const FireLightProps& l : v) {
    // Added in the order green, red, blue and multiplied by the same constant as the expected
    // result needs: float sums depend on their order, and the check below is for exact equality.
    maxI = std::max(maxI, (l.colour.g + l.colour.r + l.colour.b) * 0.33333334f);
    maxR = std::max(maxR, l.radius);
    const float c[3] = {l.position.x, l.position.y, l.position.z};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
  }
  EXPECT_EQ(p.maxIntensity, maxI);
  EXPECT_EQ(p.maxRadius, maxR);
  // (min x, min y, min z), (min x, min y, max z), ... (max x, max y, max z).
  const float want[8][3] = {{lo[0], lo[1], lo[2]}, {lo[0], lo[1], hi[2]}, {lo[0], hi[1], lo[2]},
                            {lo[0], hi[1], hi[2]}, {hi[0], lo[1], lo[2]}, {hi[0], lo[1], hi[2]},
                            {hi[0], hi[1], lo[2]}, {hi[0], hi[1], hi[2]}};
  // The corner number reads as bits: 4 selects the largest x, 2 the largest y, 1 the largest z.
  // Corner 5 is thus (max x, min y, max z).
  for (int c = 0; c < 8; ++c)
    for (int a = 0; a < 3; ++a) EXPECT_EQ(p.corners[c][a], want[c][a]) << c << " " << a;
  // One pack: the whole range sorted by x, largest first.
  for (int i = 1; i < 101; ++i) EXPECT_GE(fl.lights.items[i - 1].position.x, fl.lights.items[i].position.x);
}

TEST(FireLightsLumo, HundredAndTwoLightsMakeTwoPacksOfFiftyOneSplitAlongXThenSortedByY) {
  TestFireLights fl;
  const std::vector<FireLightProps> v = scattered(102);
  fill(fl, v);
  fl.buildLightPacks();
  ASSERT_EQ(fl.packs.count, 2);
  EXPECT_EQ(fl.packs.items[0].first, 0);
  EXPECT_EQ(fl.packs.items[0].last, 50);
  EXPECT_EQ(fl.packs.items[1].first, 51);
  EXPECT_EQ(fl.packs.items[1].last, 101);
  std::vector<float> xs;
  for (const FireLightProps& l : v) xs.push_back(l.position.x);
  // An independent order of the x values, largest first: xs[50] is the smallest x of the first
  // pack and xs[51] the largest of the second.
  std::sort(xs.begin(), xs.end(), [](float a, float b) { return a > b; });
  // The first pack holds the 51 lights of largest x, each half sorted by y, largest first.
  for (int i = 0; i < 51; ++i) EXPECT_GE(fl.lights.items[i].position.x, xs[50]) << i;
  // The strict comparison relies on the x coordinates being distinct; with a tie at the split,
  // equal values could fall on both sides.
  for (int i = 51; i < 102; ++i) EXPECT_LT(fl.lights.items[i].position.x, xs[50]) << i;
  for (int i = 1; i < 102; ++i) {
    // Index 51 starts the second pack. The order by y holds within a pack, not across the
    // boundary.
    if (i != 51) {
      EXPECT_GE(fl.lights.items[i - 1].position.y, fl.lights.items[i].position.y) << i;
    }
  }
  // Corner 4 carries the largest x and corner 0 the smallest, so these three checks tie the boxes
  // to the split.
  EXPECT_EQ(fl.packs.items[0].corners[4][0], xs[0]);
  EXPECT_EQ(fl.packs.items[0].corners[0][0], xs[50]);
  EXPECT_EQ(fl.packs.items[1].corners[4][0], xs[51]);
}

// With no lights there is still one pack. Its range 0 to -1 is empty for an inclusive loop, the
// maxima are 0, and the box keeps its inverted start values.
TEST(FireLightsLumo, NoLightsGiveOneEmptyPack) {
  TestFireLights fl;
  fl.buildLightPacks();
  ASSERT_EQ(fl.packs.count, 1);
  const FireLightPack& p = fl.packs.items[0];
  EXPECT_EQ(p.first, 0);
  EXPECT_EQ(p.last, -1);
  EXPECT_EQ(p.maxIntensity, 0.0f);
  EXPECT_EQ(p.maxRadius, 0.0f);
  EXPECT_EQ(p.corners[0][0], FLT_MAX);
  EXPECT_EQ(p.corners[7][2], -FLT_MAX);
  fl.buildLightProbabilities();
  EXPECT_EQ(fl.lightProbs.count, 0);
}

// The three weights are 2 x 1 = 2, 0.5 x 4 = 2 and 1 x 0.25 = 0.25, which sum to 4.25. The
// probabilities are then about 0.471, 0.471 and 0.059.
TEST(FireLightsLumo, ProbabilitiesAreMeanTimesRadiusSquaredNormalisedAndCumulative) {
  TestFireLights fl;
  const std::vector<FireLightProps> v = {light(0, 0, 0, 1, 2, 3, 1), light(1, 0, 0, 0.5f, 0.5f, 0.5f, 2),
                                         light(2, 0, 0, 3, 0, 0, 0.5f)};
  fill(fl, v);
  fl.buildLightProbabilities();
  ASSERT_EQ(fl.lightProbs.count, 3);
  // Reference: p = mean r^2, normalised by the double sum; cumulatives summed in double.
  float p[3];
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    // The order of the operations matters, because the results are compared bit for bit.
    p[i] = (v[i].colour.g + v[i].colour.r + v[i].colour.b) * 0.33333334f * v[i].radius * v[i].radius;
    sum += p[i];
  }
  // Inverted in double and then rounded to float once; dividing each weight by the sum could round
  // differently.
  const float inv = float(1.0 / sum);
  double total = 0;
  for (int i = 0; i < 3; ++i) {
    const float q = inv * p[i];
    total += q;
    EXPECT_EQ(fl.lightProbs.items[i].probability, q) << i;
    // The last entry is left out because its cumulative value is set to 1 and not taken from the
    // running sum.
    if (i < 2) {
      EXPECT_EQ(fl.lightProbs.items[i].cumulative, float(total)) << i;
    }
  }
  // Exactly 1, so rounding in the sum cannot leave the end of the table slightly below it.
  EXPECT_EQ(fl.lightProbs.items[2].cumulative, 1.0f);
  EXPECT_NEAR(fl.lightProbs.items[0].probability, 2.0 / (2.0 + 2.0 + 0.25), 1e-6);
  EXPECT_EQ(fl.lightProbs.max, 3);  // exact size
}

// The weights sum to 0, and the normalisation must not turn that into a division by zero. The
// probabilities stay 0, yet the table still ends at 1.
TEST(FireLightsLumo, BlackLightsGiveZeroProbabilitiesAndALastCumulativeOfOne) {
  TestFireLights fl;
  fill(fl, {light(0, 0, 0, 0, 0, 0, 1), light(1, 0, 0, 0, 0, 0, 2), light(2, 0, 0, 0, 0, 0, 3)});
  fl.buildLightProbabilities();
  ASSERT_EQ(fl.lightProbs.count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fl.lightProbs.items[i].probability, 0.0f);
  EXPECT_EQ(fl.lightProbs.items[0].cumulative, 0.0f);
  EXPECT_EQ(fl.lightProbs.items[1].cumulative, 0.0f);
  EXPECT_EQ(fl.lightProbs.items[2].cumulative, 1.0f);
}

// 46340 squared is 2147395600 and fits a signed 32-bit integer. 46341 squared is 2147488281, above
// the limit of 2147483647, so the count is held at INT32_MAX.
TEST(FireLightsLumo, CausticSampleCountSquaresAndSaturates) {
  TestFireLights fl;
  const struct {
    int32_t subdivs;
    int32_t want;
  } cases[] = {{4, 16}, {0, 0}, {1500, 2250000}, {46340, 2147395600}, {46341, INT32_MAX}, {50000, INT32_MAX}};
  for (const auto& c : cases) {
    fl.causticSubdivs = c.subdivs;
    EXPECT_EQ(fl.causticSampleCount(), c.want) << c.subdivs;
  }
}

TEST(FireLightsLumo, AddRenderChannelGrowsByTheStep) {
  TestFireLights fl;
  for (int i = 0; i < 101; ++i) {
    fl.addRenderChannel(1000 + i, 7);
    // The first add allocates 100 places; the 101st, at i = 100, extends them to 200.
    EXPECT_EQ(fl.channelsFull.capacity, i < 100 ? 100 : 200) << i;
  }
  EXPECT_EQ(fl.getRenderChannelsCount(), 101);
  EXPECT_EQ(fl.getRenderChannel(0), 1000);
  EXPECT_EQ(fl.getRenderChannel(100), 1100);
  EXPECT_EQ(fl.getRenderChannel(101), -1);
  EXPECT_EQ(fl.getRenderChannel(-1), -1);
  // The type 7 given above does not lead to the raw list; the channels are in the full one.
  EXPECT_EQ(fl.channelsRaw.count, 0);
}

TEST(FireLightsLumo, ArraysThatCannotGrowAreNotWritten) {
  const int64_t live = lumostub::liveBlocks();
  {
    TestFireLights fl;
    // 300 lights need several packs, so the failures can strike at different stages of the build.
    fill(fl, scattered(300));
    // Every allocation of the pack build failing in turn.
    for (int n = 1; n <= 8; ++n) {
      // The build is repeated on the same object with the next allocation failing each time, so
      // each pass also starts from what the refused one before it left.
      lumostub::failNthAllocation(n);
      fl.buildLightPacks();
      lumostub::resetAllocationHooks();
      // A count beyond the capacity would mean that a pack was written, or claimed, without room
      // for it.
      EXPECT_LE(fl.packs.count, fl.packs.max) << n;
      for (int i = 0; i < fl.packs.count; ++i) {
        EXPECT_GE(fl.packs.items[i].first, 0);
        // The packs that were made must still refer to existing lights, 0 to 299.
        EXPECT_LT(fl.packs.items[i].last, 300);
      }
    }
    lumostub::failNthAllocation(1);
    fl.buildLightProbabilities();
    lumostub::resetAllocationHooks();
    EXPECT_EQ(fl.lightProbs.count, 0);
    EXPECT_EQ(fl.lightProbs.items, nullptr);
    // The refusal must leave the object usable: the same call succeeds once memory is available.
    fl.buildLightProbabilities();
    EXPECT_EQ(fl.lightProbs.count, 300);
    lumostub::failNthAllocation(1);
    fl.addRenderChannel(5, 0);
    lumostub::resetAllocationHooks();
    EXPECT_EQ(fl.getRenderChannelsCount(), 0);
    EXPECT_EQ(fl.channelsFull.items, nullptr);
  }
  // Compared after the inner scope, so the object's destructor has run following all the refused
  // allocations.
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

}  // namespace
