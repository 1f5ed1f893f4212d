// The renderer illuminator's light select: the routing of a contribution by ray flags, the
// typed indices, the per-light tables with object and third filters, and the scaling and adding
// of per-light results.
#include <gtest/gtest.h>

#include <lumo/ShadeData.h>

#include "IlluminatorHelpers.h"
#include "lumo/IlluminatorLumo.h"

namespace {

using illumtest::Channels;
using illumtest::Color3f;
using illumtest::CountingAllocator;
using illumtest::TestContext;
using LumoUtils::AColor;
using LumoUtils::LightTableNode;
using Illum = VolumeShaderLumo::IlluminatorLumo;

// The 64-bit literal matters: shifting a plain int would fail for channels from 31 upwards.
constexpr uint64_t bit(int i) { return 1ull << i; }
// The tags sit in the top four bits, above the type and object bits, so a key for a type cannot be
// mistaken for a key for an object.
constexpr uint64_t kTypeTag = 0x1000000000000000ull;
constexpr uint64_t kObjectTag = 0x2000000000000000ull;

// Distinct colours, so a value found in a channel tells which of the three arguments was routed
// there.
const AColor kColour(1.0f, 2.0f, 3.0f, 0.0f), kSecond(4.0f, 4.0f, 4.0f, 0.0f),
    kThird(5.0f, 6.0f, 7.0f, 0.0f);

// A renderer with light select, a context on it and a first result with the routed channels.
struct SelectScene {
  LumoUtils::LumoCore core;
  CountingAllocator alloc;
  // Built with the address of the allocator, which therefore has to be declared, and so
  // constructed, before it.
  TestContext ctx{&alloc};
  Channels S;
  int remapped;

  SelectScene() {
    // The order fixes the positions: the five routed ids take 0 to 4, the remapped channel 5, and
    // the four table channels 6 to 9.
    for (int id : {133, 108, 102, 107, 106}) S.add(id);
    remapped = S.add(950);
    for (int id = 960; id < 964; ++id) S.add(id);
    S.finish();
    core.settings.rendererFlags = 4;
    // A remap entry of -1 means no render channel, so a test opts in by setting the entry it
    // needs.
    core.lightSelectRemap.assign(64, -1);
    ctx.core = &core;
    // Halves red and green and doubles blue, so a filtered value differs from an unfiltered one in
    // each of these.
    ctx.lightSelectFilter = Color3f(0.5f, 0.5f, 2.0f, 1.0f);
  }
  // Runs before the members are destroyed, so the allocator still exists when the colours go back
  // to it.
  ~SelectScene() { ctx.lightSelect.release(); }
  void indices(std::initializer_list<int> list) {
    int i = 0;
    for (int v : list) core.lightSelectIndices[i++] = v;
  }
  // The mask is checked first, because the colour array can be null while no channel has been
  // written.
  void expectChannel(int i, const AColor& c, bool filtered) const {
    SCOPED_TRACE(i);
    ASSERT_TRUE(ctx.lightSelect.mask & bit(i));
    const Color3f& v = ctx.lightSelect.colors[i];
    EXPECT_FLOAT_EQ(v.r, c.r * (filtered ? 0.5f : 1.0f));
    EXPECT_FLOAT_EQ(v.b, c.b * (filtered ? 2.0f : 1.0f));
  }
};

}  // namespace

TEST(IlluminatorLightSelect, RoutingByRayFlags) {
  const struct {
    uint64_t flags;
    bool withS;
    uint64_t channels;  // light-select channels written
    std::initializer_list<int> ids;  // render channels written
  } cases[] = {
      {bit(18), false, bit(1) | bit(6) | bit(2) | bit(5), {}},
      {bit(18), true, bit(1) | bit(6) | bit(2) | bit(5), {133, 108, 102}},
      {bit(1), false, bit(6) | bit(2) | bit(5), {}},
      {bit(4), true, bit(6) | bit(2) | bit(5), {133, 108, 102}},
      {bit(35), false, bit(6) | bit(2) | bit(5), {}},
      {1, false, bit(3) | bit(4), {}},
      {1, true, bit(3) | bit(4), {107, 106}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " S " << c.withS);
    SelectScene sc;
    // Slot k holds k + 1, so the channel bits in the mask show which slots were used.
    sc.indices({1, 2, 3, 4, 5, 6, 7, 8});
    sc.ctx.rayFlags = c.flags;
    if (c.withS) sc.ctx.channels = &sc.S.result;
    Illum::distributeLightSelect(sc.ctx, 1, kColour, kSecond, kThird);
    EXPECT_EQ(sc.ctx.lightSelect.mask, c.channels);
    // These four channels take the first colour through the select filter: (1, 2, 3) is expected
    // with red 0.5 and blue 6. Channels 3 and 4 take the second and third colours unfiltered.
    for (int i : {1, 2, 5, 6})
      if (c.channels & bit(i)) sc.expectChannel(i, kColour, true);
    if (c.channels & bit(3)) sc.expectChannel(3, kSecond, false);
    if (c.channels & bit(4)) sc.expectChannel(4, kThird, false);
    // The summary is kept when there are no render channels to write to, and channel 1 does not
    // enter it. For ray flag bit 18, channels 1, 2, 5 and 6 are written but the summary holds 2, 5
    // and 6.
    const uint64_t summary = c.withS ? 0 : c.channels & (bit(2) | bit(3) | bit(4) | bit(5) | bit(6));
    EXPECT_EQ(sc.ctx.lightSelectSummary, summary);
    int written = 0;
    // Counting the written channels as well as checking the expected ids catches a write to a
    // channel that should have stayed untouched.
    for (int i = 0; i < 5; ++i) written += sc.S.written(i);
    EXPECT_EQ(written, int(c.ids.size()));
    for (int id : c.ids) EXPECT_TRUE(sc.S.writtenId(id)) << id;
    if (c.withS && sc.S.writtenId(107)) {
      EXPECT_EQ(sc.S.at(sc.S.indexOf(107))[0], 4.0f);
    }
  }
}

TEST(IlluminatorLightSelect, IndicesOutsideTheChannelsAreNeverWritten) {
  for (bool withS : {false, true})
    for (uint64_t flags : {bit(18) | bit(1), uint64_t(1)})
      for (int type : {2, 3}) {
        SCOPED_TRACE(testing::Message() << withS << " " << flags << " " << type);
        SelectScene sc;
        // 64 is one past the last bit of the mask and -1 is below the first; a shift by either
        // would be undefined.
        sc.indices({64, -1, 64, -1, 64, -1, -1, 64});
        // Long enough for entry 64 to exist and name render channel 0. The index must be rejected
        // before the table is consulted, or that channel would be written.
        sc.core.lightSelectRemap.assign(70, 0);  // a remap table that would answer 64
        sc.ctx.rayFlags = flags;
        if (withS) sc.ctx.channels = &sc.S.result;
        Illum::distributeLightSelect(sc.ctx, type, kColour, kSecond, kThird);
        EXPECT_EQ(sc.ctx.lightSelect.mask, 0u);
        // Rejected indices must not even cause the colour array to be allocated.
        EXPECT_EQ(sc.ctx.lightSelect.colors, nullptr);
        EXPECT_EQ(sc.ctx.lightSelectSummary, 0u);
        for (int i = 0; i < 6; ++i) EXPECT_FALSE(sc.S.written(i)) << i;
      }
}

TEST(IlluminatorLightSelect, TypedIndicesAndDisabledChannels) {
  SelectScene sc;
  // Three slots are in use for this test: 2 is the index for the ray flag, 7 the one for type 3,
  // and 8 the one for type 2.
  sc.indices({-1, 2, -1, -1, -1, -1, 7, 8});
  sc.core.lightSelectRemap[8] = sc.remapped;
  sc.ctx.rayFlags = bit(1);
  // Type 2 with S: the remapped render channel.
  sc.ctx.channels = &sc.S.result;
  Illum::distributeLightSelect(sc.ctx, 2, kColour, kSecond, kThird);
  ASSERT_TRUE(sc.S.written(sc.remapped));
  // Blue arrives as 3, not 6: the select filter does not apply to the typed channel.
  EXPECT_EQ(sc.S.at(sc.remapped)[2], 3.0f);
  // Type 2 went to the render channel through the remap table, so bit 8 is not set; bit 2 comes
  // from the ray flag.
  EXPECT_EQ(sc.ctx.lightSelect.mask, bit(2));
  // Type 3 without S: its index directly, unfiltered; a disabled one is left alone.
  sc.ctx.channels = nullptr;
  // Channel 2 is now disabled. Its bit stays in the mask from the call above, and the call below
  // adds bit 7.
  sc.ctx.lightSelect.enabled = ~bit(2);
  Illum::distributeLightSelect(sc.ctx, 3, kColour, kSecond, kThird);
  EXPECT_EQ(sc.ctx.lightSelect.mask, bit(2) | bit(7));
  sc.expectChannel(7, kColour, false);
  // A colour summing to zero routes nothing.
  Illum::distributeLightSelect(sc.ctx, 3, AColor(1.0f, -1.0f, 0.0f, 5.0f), kSecond, kThird);
  // The sum is 1 - 1 + 0 = 0, with the alpha of 5 left out. Red stays at 1 from the earlier call;
  // adding this colour too would make it 2.
  EXPECT_FLOAT_EQ(sc.ctx.lightSelect.colors[7].r, 1.0f);
}

namespace {

// Four entries: plain, object-filtered (objects 59 and the bare tag's), third-filtered, and
// one whose channels are not enabled.
struct TableScene : SelectScene {
  LightTableNode roots[4];
  LumoUtils::ObjectShadeData object;

  // A key is a set of bits that a lookup is matched against. A node that accepts ends the search;
  // one that does not leads on to its children.
  static LightTableNode node(uint64_t key, bool accept) {
    LightTableNode n;
    n.key = key;
    n.accept = accept;
    return n;
  }
  TableScene() {
    auto& setup = core.lightSelectSetup.entries;
    for (int i = 0; i < 4; ++i) {
      LumoUtils::LightSelectEntry e;
      // The first three entries share channels that are enabled. Entry 3 has just bit 40, which is
      // switched off below.
      e.mask = i == 3 ? bit(40) : bit(0) | bit(1);
      e.objectFilter = i == 1;
      e.thirdFilter = i == 2;
      // Each entry has two destinations: render channel 960 + i when there are render channels,
      // otherwise light-select channel 10 + i. A write can thus be traced to its entry.
      e.renderChannel = S.indexOf(960 + i);
      e.lightSelectIndex = 10 + i;
      setup.push_back(e);
    }
    // Holds the bits of both types, so types 2 and 3 are accepted here. The filtered tables below
    // carry bit 11 alone, which type 3 does not meet.
    roots[0].children.push_back(node(bit(11) | bit(12) | kTypeTag, true));
    roots[1].children.push_back(node(bit(11) | kTypeTag, false));
    // The object filter adds a second level: the type has to match first, then the object.
    roots[1].children[0].children.push_back(node(bit(59) | kObjectTag, true));
    roots[2].children.push_back(node(bit(11) | kTypeTag, false));
    roots[2].children[0].children.push_back(node(0x3000000000000001ull, true));
    // The key matches anything, so the disabled channel alone keeps entry 3 from being written.
    roots[3].children.push_back(node(~0ull, true));
    ctx.lightTables = roots;
    ctx.lightTableCount = 4;
    ctx.lightSelect.enabled = ~bit(40);
    ctx.hit.shadeData = &object;
  }
};

}  // namespace

TEST(IlluminatorLightSelect, PerLightTablesWithFilters) {
  const struct {
    int type, objectIndex;
    bool withS;
    // Bit i stands for entry i. Object 58 gives 0b0101: entries 0 and 2 are written, while entry 1
    // wants object 59.
    uint64_t entries;  // entries whose destination is written
  } cases[] = {
      {2, 59, false, 0b0111},
      {2, 59, true, 0b0111},
      {3, 59, false, 0b0001},  // the type-3 key meets neither filtered table
      {2, 58, false, 0b0101},
      {2, 60, false, 0b0111},  // beyond the object bits: the bare tag
      {2, 64, false, 0b0111},
      {2, -1, true, 0b0111},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " object " << c.objectIndex << " S " << c.withS);
    TableScene sc;
    sc.object.objectIndex = c.objectIndex;
    sc.ctx.rayFlags = 1;
    if (c.withS) sc.ctx.channels = &sc.S.result;
    // The second and third colours are black, leaving the first as the contribution to follow
    // through the tables.
    Illum::distributeLightSelect(sc.ctx, c.type, kColour, AColor(0.0f), AColor(0.0f));
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const bool expect = (c.entries >> i) & 1;
      if (c.withS) {
        EXPECT_EQ(sc.S.written(sc.S.indexOf(960 + i)), expect);
      } else {
        EXPECT_EQ(bool(sc.ctx.lightSelect.mask & bit(10 + i)), expect);
        // The tables pass the colour on without the select filter.
        if (expect) sc.expectChannel(10 + i, kColour, false);
      }
    }
  }
}

TEST(IlluminatorLightSelect, ScaleLightResults) {
  CountingAllocator alloc;
  TestContext ctx(&alloc);
  Channels S;
  S.add(101);
  S.finish();
  const float v[3] = {2.0f, 4.0f, 6.0f};
  S.result.setChannel(0, v);
  S.result.color = LumoUtils::Color(1.0f, 1.0f, 1.0f);
  ctx.channels = &S.result;
  {
    Illum il(&ctx, false);
    ASSERT_TRUE(il.ownSelect.add(2, Color3f(1.0f, 2.0f, 3.0f, 0.0f)));
    // 63 is the highest channel, so the scaling has to cover the full width of the mask.
    ASSERT_TRUE(il.ownSelect.add(63, Color3f(4.0f)));
    // The two factors of 9 would show in the results if they were used here. The expected values
    // all come from 0.5: 2 becomes 1, 4 becomes 2 and 6 becomes 3.
    il.scaleLightResults(0.5f, 9.0f, 9.0f);
    EXPECT_FLOAT_EQ(il.ownSelect.colors[2].g, 1.0f);
    EXPECT_FLOAT_EQ(il.ownSelect.colors[63].r, 2.0f);
    EXPECT_FLOAT_EQ(S.at(0)[2], 3.0f);
    EXPECT_FLOAT_EQ(S.result.color.g, 0.5f);
  }
  // Read after the inner scope, so the illuminator's destructor has returned its select colours.
  EXPECT_EQ(alloc.live, 0);
}

TEST(IlluminatorLightSelect, AddLightResultFromTheCacheOrTheChild) {
  CountingAllocator alloc;
  TestContext ctx(&alloc), child(&alloc);
  Channels S, childS;
  S.add(101);
  S.finish();
  childS.add(101);
  childS.finish();
  const float zero[3] = {0, 0, 0}, one[3] = {1, 2, 3};
  S.result.setChannel(0, zero);
  childS.result.setChannel(0, one);
  ctx.channels = &S.result;
  child.channels = &childS.result;
  {
    Illum il(&ctx, false);
    // Channel 5 is switched off but offered by both the cache and the child, so each path has to
    // respect the setting.
    il.ownSelect.enabled = ~bit(5);
    // The grid light cache's values, scaled by the select colour.
    il.cacheSelect.allocator = &alloc;
    ASSERT_TRUE(il.cacheSelect.add(4, Color3f(1.0f, 1.0f, 1.0f, 0.0f)));
    ASSERT_TRUE(il.cacheSelect.add(5, Color3f(1.0f)));
    // Selects the cached values as the source, although a child context is set as well.
    il.cacheSelectValid = 1;
    il.selectColour = AColor(2.0f, 2.0f, 2.0f, 1.0f);
    il.childContext = &child;
    il.addLightResult(AColor(0.5f, 1.0f, 2.0f, 1.0f));
    EXPECT_EQ(il.ownSelect.mask, bit(4));
    // The cached 1 times the select colour 2 times the weight 0.5 gives 1; blue has a weight of 2
    // and gives 4.
    EXPECT_FLOAT_EQ(il.ownSelect.colors[4].r, 1.0f);
    EXPECT_FLOAT_EQ(il.ownSelect.colors[4].b, 4.0f);
    EXPECT_FLOAT_EQ(S.at(0)[0], 0.0f);  // the child is not asked

    // The child's light select and render channels, weighted.
    il.cacheSelectValid = 0;
    ASSERT_TRUE(child.lightSelect.add(7, Color3f(1.0f, 2.0f, 3.0f, 0.0f)));
    ASSERT_TRUE(child.lightSelect.add(5, Color3f(1.0f)));
    il.addLightResult(AColor(2.0f, 2.0f, 2.0f, 1.0f));
    // Bit 4 remains from the cached pass, bit 7 comes from the child, and the disabled 5 is still
    // absent.
    EXPECT_EQ(il.ownSelect.mask, bit(4) | bit(7));
    // The child's 3 times the weight 2. The select colour belongs to the cache path; applied here
    // too it would give 12.
    EXPECT_FLOAT_EQ(il.ownSelect.colors[7].b, 6.0f);
    // The parent's channel started at 0 and receives the child's green 2 times the weight 2.
    EXPECT_FLOAT_EQ(S.at(0)[1], 4.0f);
    // The child belongs to the test, so it is detached before the illuminator is destroyed.
    il.childContext = nullptr;
  }
  // The child's colours came from the same allocator and are released by hand, so that the live
  // count can reach 0.
  child.lightSelect.release();
  EXPECT_EQ(alloc.live, 0);
}
