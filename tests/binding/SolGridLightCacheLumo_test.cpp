// The renderer-side grid light cache: which arrays an allocation makes (element channels, the
// light-select triggers, failure), node light from the illuminator with the node's own offset
// and the grey albedo, the edge mask, the fallback above 1e20, self-illumination, blended
// render elements and light select, and clear.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <lumo/lumalloc.h>

#include "LightCacheScene.h"
#include "Log.h"
#include "TempDir.h"
#include "TestIlluminator.h"
#include "TestVolumeShader.h"
#include "volume/SolGridLightCacheBasic.h"

using namespace cachetest;

namespace {

// Points the log at a file in a new temporary directory. The path is a member, so it is complete
// before the constructor body hands it over, and text() reads the file afresh on each call, which
// lets a test look at the log at several points.
class LogCapture {
 public:
  LogCapture() : path(soltest::makeTempDir("lightcache") + "/log.txt") {
    setLogFilePath(path.c_str(), 1);
  }
  std::string text() const { return soltest::readFile(path); }

 private:
  std::string path;
};

// The tolerance scales with b, so the expected colour goes second. The added 1e-6 lets a channel
// expected to be 0 pass: with rel 1e-6 and b.r 2 the allowance is 3e-6.
void expectNear(const Color& a, const Color& b, float rel) {
  EXPECT_NEAR(a.r, b.r, rel * std::fabs(b.r) + 1e-6f);
  EXPECT_NEAR(a.g, b.g, rel * std::fabs(b.g) + 1e-6f);
  EXPECT_NEAR(a.b, b.b, rel * std::fabs(b.b) + 1e-6f);
}

// The reference for a lookup at p: the scene's own node light summed with the corner weights,
// without touching the cache. It stands for light with colour 1, so it serves for any albedo the
// cache scales back.
Color blend(const CacheScene& s, const Vector& p) {
  Color sum(0.0f);
  for (auto [n, w] : corners(s, p)) {
    const Color c = s.node(n);
    sum = Color(sum.r + w * c.r, sum.g + w * c.g, sum.b + w * c.b);
  }
  return sum;
}

// The order of the members matters. The context takes the allocator's address and the illuminator
// the context's, and since members are destroyed in reverse, the allocator outlives whatever the
// illuminator still holds from it.
struct Lit {
  illumtest::CountingAllocator alloc;
  illumtest::TestContext context{&alloc};
  ScriptedIlluminator illum{&context};
};

}  // namespace

// Walks through the conditions for an allocation in turn: a shader of another type, a Lumo shader
// without a renderer, then the same shader with one. Only the last may succeed.
TEST(SolGridLightCacheLumo, AllocationNeedsALumoShaderWithARenderer) {
  LogCapture log;
  // Three different sizes whose product is 60, the count expected of the cells below.
  const int size[3] = {3, 4, 5};
  Cache cache;
  vstest::TestVolumeShader plain;
  plain.setGridSize(size);
  EXPECT_FALSE(cache.allocateGridLightCache(&plain, size));
  bindtest::TestLumoShader lumo;
  lumo.setGridSize(size);
  EXPECT_NE(dynamic_cast<VolumeShader::SolGridLightCacheBasic*>(lumo.lightCache), nullptr)
      << "without a renderer the shader keeps the basic cache";
  EXPECT_FALSE(cache.allocateGridLightCache(&lumo, size));
  // Both refusals above come from the shader, so neither may be reported as a lack of memory.
  EXPECT_EQ(log.text().find("Not enough memory"), std::string::npos);

  LumoUtils::LumoCore core;
  lumo.renderer = &core;
  // The caller owns what createLightCache returns, hence the delete once its type is checked.
  VolumeShader::ISolGridLightCache* made = lumo.createLightCache();
  ASSERT_NE(dynamic_cast<Cache*>(made), nullptr);
  delete made;
  ASSERT_TRUE(cache.allocateGridLightCache(&lumo, size));
  ASSERT_EQ(cache.cells.count, 60);
  // A fresh cell holds -1 in all three channels, not 0, so an unlit node can be told from one
  // whose light is black.
  for (int64_t i = 0; i < 60; ++i) {
    EXPECT_EQ(cache.cells[i].r, -1.0f);
    EXPECT_EQ(cache.cells[i].g, -1.0f);
    EXPECT_EQ(cache.cells[i].b, -1.0f);
  }
  for (const auto& a : cache.elementCells) EXPECT_EQ(a.count, 0) << "no render-element list";
  EXPECT_EQ(cache.selectCells.count, 0);
  EXPECT_EQ(cache.sliceLocks.count, 0);
}

// Each render-element type has a fixed array: 105 goes to index 4, 112 to 5, 108 to 6 and 110 to
// 7, whatever the order in the list. Types such as 101, 111 or 129 make none.
TEST(SolGridLightCacheLumo, ElementArraysOnlyForTheChannelsPresent) {
  struct Case {
    std::vector<int> types;
    bool want[4];  // arrays of 105, 112, 108, 110 (the 5th to 8th)
  };
  const Case cases[] = {
      {{101}, {false, false, false, false}},
      {{105}, {true, false, false, false}},
      {{112, 110}, {false, true, false, true}},
      {{108, 111, 129}, {false, false, true, false}},
      {{110, 108, 112, 105, 130}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    CacheScene s(2, 3, 4);
    for (int t : c.types) s.addElement(t);
    ASSERT_TRUE(s.allocate());
    for (int i = 0; i < Cache::kElementArrays; ++i) {
      // Shifts the four flags to indices 4 to 7. For the types 112 and 110, want is true at 5 and
      // 7, which must hold 2 * 3 * 4 = 24 nodes, and the other arrays must stay empty.
      const bool want = i >= 4 && i < 8 && c.want[i - 4];
      EXPECT_EQ(s.cache->elementCells[i].count, want ? 24 : 0) << "array " << i;
      for (int64_t n = 0; n < s.cache->elementCells[i].count; ++n)
        EXPECT_EQ(s.cache->elementCells[i][n].r, 0.0f);
    }
  }
}

// Three things switch light select on: the renderer flag together with type 107 or 108, type 163
// alone, or one of two exact names on an element of any type. The scan ends at a null entry, so a
// trigger behind one has no effect.
TEST(SolGridLightCacheLumo, EachLightSelectTriggerOnItsOwn) {
  struct Case {
    const char* what;
    bool flag;
    std::vector<std::pair<int, const char*>> elements;  // type -1: a null entry
    bool want;
  };
  const Case cases[] = {
      {"flag with 108", true, {{101, ""}, {108, ""}}, true},
      {"flag with 107", true, {{107, ""}}, true},
      {"108 without the flag", false, {{108, ""}, {107, ""}}, false},
      {"flag without 107 or 108", true, {{105, ""}}, false},
      {"type 163", false, {{101, ""}, {163, "x"}}, true},
      {"named LumoLightSelect", false, {{5, "LumoLightSelect"}}, true},
      {"named lightselect, any type", false, {{101, "a"}, {-7, "lightselect"}}, true},
      {"a name only alike", false, {{5, "LightSelect"}, {5, "lightselect2"}}, false},
      {"type 163 after a null entry", false, {{101, ""}, {-1, nullptr}, {163, ""}}, false},
  };
  for (const Case& c : cases) {
    // The sizes tell the counts apart: 3 * 2 * 4 = 24 records, one a node, but only 4 locks, one
    // for each layer along z.
    CacheScene s(3, 2, 4);
    if (c.flag) s.core.settings.rendererFlags |= LumoUtils::RenderSettings::kLightSelect;
    for (auto [type, name] : c.elements) {
      if (type == -1)
        s.core.elements.elements.push_back(nullptr);
      else
        s.addElement(type, name);
    }
    ASSERT_TRUE(s.allocate()) << c.what;
    EXPECT_EQ(s.cache->selectCells.count, c.want ? 24 : 0) << c.what;
    EXPECT_EQ(s.cache->sliceLocks.count, c.want ? 4 : 0) << c.what;
    // A new record has collected no channel (mask 0), has all 64 channels enabled and owns no
    // colour array.
    for (int64_t n = 0; n < s.cache->selectCells.count; ++n) {
      EXPECT_EQ(s.cache->selectCells[n].mask, 0u);
      EXPECT_EQ(s.cache->selectCells[n].enabled, ~0ull);
      EXPECT_EQ(s.cache->selectCells[n].colors, nullptr);
    }
  }
}

// A grid of 100^3 nodes needs at least 12 million bytes for three floats a node, well above the 1
// MiB from which allocations are made to fail. Small allocations, such as those for the log, still
// work.
TEST(SolGridLightCacheLumo, AnAllocationFailureLogsTheNodeCount) {
  LogCapture log;
  CacheScene s(100, 100, 100);
  s.addElement(163);
  lumostub::failAllocationsFrom(size_t(1) << 20);
  const bool ok = s.allocate();
  // The hooks are reset before anything is checked, so that a failing expectation cannot leave
  // them on for later tests, and so that the last allocation can succeed.
  lumostub::resetAllocationHooks();
  EXPECT_FALSE(ok);
  EXPECT_NE(log.text().find("SolGridLightCacheLumo::allocateGridLightCache: Not enough memory for "
                            "the Volume Light Cache! Requested 1000000\n"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(s.allocate()) << "a later allocation may succeed";
}

TEST(SolGridLightCacheLumo, NodesAreLitWithTheirOwnOffsetAndBlended) {
  Lit lit;
  CacheScene s(4, 3, 5);
  ASSERT_TRUE(s.allocate());
  // The second start value already has the direct-light bit set. A lookup that merely cleared the
  // bits it had added would lose it, so the flags must be saved and put back.
  for (int startFlags : {0, Illum::kRayDirectLight | 0x40}) {
    lit.illum.calls.clear();
    // Without the clear, the second pass would find the nodes of the first and make no lighting
    // calls.
    s.cache->clear();
    lit.illum.rayKindFlags = startFlags;
    lit.illum.sampleOffset = 777;
    // Strictly inside the cell from node (1, 0, 2) to (2, 1, 3), so all eight corners count. Node
    // (1, 0, 2), for example, weighs 0.75 * 0.5 * 0.25 = 0.09375.
    const Vector p(1.25f, 0.5f, 2.75f);
    Color out(9.0f);
    const Color& r = s.cache->lookup(out, &s.shader, p, lit.illum);
    EXPECT_EQ(&r, &out);
    expectNear(out, blend(s, p), 1e-6f);
    EXPECT_EQ(lit.illum.rayKindFlags, startFlags);
    EXPECT_EQ(lit.illum.sampleOffset, 777);
    EXPECT_EQ(lit.illum.cacheSelectValid, 1);
    ASSERT_EQ(lit.illum.calls.size(), 8u);
    for (const auto& call : lit.illum.calls) {
      const int64_t n = s.index(int(call.p.x), int(call.p.y), int(call.p.z));
      // The offset follows from the node index alone, not from the caller's 777, so a node gets
      // the same light whichever sample reaches it first.
      EXPECT_EQ(uint32_t(call.sampleOffset), referenceSeed(n)) << "node " << n;
      EXPECT_EQ(call.rayKindFlags, startFlags | 0x7) << "bits 1, 2 and 4 during the node";
      EXPECT_EQ(call.colour, 1.0f);
      EXPECT_FALSE(call.withTarget);
      EXPECT_TRUE(s.cache->isComputed(n));
    }
    // Warm: no more lighting, the same light.
    lit.illum.calls.clear();
    Color again;
    s.cache->lookup(again, &s.shader, p, lit.illum);
    EXPECT_TRUE(lit.illum.calls.empty());
    EXPECT_EQ(again.r, out.r);
    EXPECT_EQ(again.g, out.g);
    EXPECT_EQ(again.b, out.b);
  }
}

TEST(SolGridLightCacheLumo, TheUpperEdgeUsesOnlyTheCornersInside) {
  Lit lit;
  CacheScene s(3, 4, 3);
  ASSERT_TRUE(s.allocate());
  // The cell would run on to x = 3 and z = 3, outside a grid of 3 nodes. Only the two nodes along
  // y remain, at 0.5 each.
  const Vector p(2.0f, 1.5f, 2.0f);  // on the last node layer of x and z
  Color out;
  s.cache->lookup(out, &s.shader, p, lit.illum);
  const Color want(0.5f * s.node(s.index(2, 1, 2)).r + 0.5f * s.node(s.index(2, 2, 2)).r,
                   0.5f * s.node(s.index(2, 1, 2)).g + 0.5f * s.node(s.index(2, 2, 2)).g,
                   0.5f * s.node(s.index(2, 1, 2)).b + 0.5f * s.node(s.index(2, 2, 2)).b);
  expectNear(out, want, 1e-6f);
  // Two calls, not eight: corners outside the grid are not even lit.
  ASSERT_EQ(lit.illum.calls.size(), 2u);
  for (const auto& c : lit.illum.calls) {
    EXPECT_EQ(c.p.x, 2.0f);
    EXPECT_EQ(c.p.z, 2.0f);
  }
}

TEST(SolGridLightCacheLumo, AGreyAlbedoIsScaledBack) {
  for (float subred : {0.999f, 0.5f, 0.0f}) {
    Lit lit;
    CacheScene s(3, 3, 3);
    s.shader.renderParams.subred = subred;
    ASSERT_TRUE(s.allocate());
    const Vector p(0.5f, 1.25f, 1.0f);
    Color out;
    s.cache->lookup(out, &s.shader, p, lit.illum);
    // The colour handed to the illuminator: 1 for subred 0, 0.5 for 0.5. For 0.999 the difference
    // falls just below 0.001 in float, so the floor applies and the later division stays away from
    // zero.
    const float a = std::fmax(1.0f - subred, 0.001f);
    for (const auto& c : lit.illum.calls) EXPECT_FLOAT_EQ(c.colour, a) << subred;
    // The light is linear in the colour: the node is the light with colour 1.
    expectNear(out, blend(s, p), 2e-4f);
  }
}

TEST(SolGridLightCacheLumo, ANodeAbove1e20GivesTheDirectLightAtThePosition) {
  Lit lit;
  CacheScene s(3, 3, 3);
  ASSERT_TRUE(s.allocate());
  // One corner of the cell that p lies in, so a single bad node is enough to drop the whole blend.
  lit.illum.hugeAt = Vector(2, 1, 1);
  lit.illum.sampleOffset = 12;
  lit.illum.rayKindFlags = 0x40;
  const Vector p(1.5f, 1.5f, 1.5f);
  Color out;
  s.cache->lookup(out, &s.shader, p, lit.illum);
  // The fallback replaces the blend with light at p itself, using the caller's own offset 12
  // instead of a node's seed.
  expectNear(out, lightAt(p, 12), 1e-6f);
  const auto& last = lit.illum.calls.back();
  EXPECT_EQ(last.p.x, p.x);
  EXPECT_EQ(last.colour, 1.0f);
  EXPECT_EQ(last.rayKindFlags, 0x40) << "bit 1 restored before the direct light";
  EXPECT_EQ(lit.illum.rayKindFlags, 0x40);
  // The huge value is not stored, as it would otherwise spoil each later lookup that touches the
  // node.
  EXPECT_FALSE(s.cache->isComputed(s.index(2, 1, 1)));
  // The next lookup asks for the node again.
  lit.illum.calls.clear();
  s.cache->lookup(out, &s.shader, p, lit.illum);
  EXPECT_EQ(lit.illum.calls.front().p.x, 2.0f);
}

// Runs all four combinations of method and map, since either one alone must leave the light
// unchanged.
TEST(SolGridLightCacheLumo, SelfIlluminationOnlyWithTheMethodAndTheMap) {
  const Color glow(0.3f, 0.2f, 0.1f);
  for (int method : {0, 1}) {
    for (bool map : {false, true}) {
      Lit lit;
      CacheScene s(4, 4, 4);
      s.shader.renderParams.selfIllumLookup = uint8_t(method);
      if (map) {
        ASSERT_TRUE(s.shader.selfIllumMap.allocate(s.size));
        // The same value in every voxel makes the expected glow independent of how the map is
        // interpolated.
        for (int64_t i = 0; i < s.shader.selfIllumMap.holder->values.count; ++i)
          s.shader.selfIllumMap.holder->values.items[i] = glow;
        for (int a = 0; a < 3; ++a) s.shader.selfIllumMapSize[a] = 4;
        s.shader.selfIllumMapFactor = 1.0f;
      }
      ASSERT_TRUE(s.allocate());
      const Vector p(1.5f, 2.0f, 1.25f);
      Color out;
      s.cache->lookup(out, &s.shader, p, lit.illum);
      Color want = blend(s, p);
      if (method && map) want = Color(want.r + glow.r, want.g + glow.g, want.b + glow.b);
      expectNear(out, want, 1e-5f);
    }
  }
}

TEST(SolGridLightCacheLumo, ElementsAndLightSelectAreBlendedWithTheCornerWeights) {
  Lit lit;
  CacheScene s(4, 3, 3);
  // With an albedo of 0.5, values collected from the illuminator must be doubled before they are
  // stored. With an albedo of 1 a missing scale would go unnoticed.
  s.shader.renderParams.subred = 0.5f;
  for (int t : {105, 112, 108, 110}) s.addElement(t);
  s.addElement(1, "lightselect");
  ASSERT_TRUE(s.allocate());
  lit.illum.elementFlags = 0x10 | 0x40 | 0x80;  // 112 lit but not wanted by this sample
  // This sample refuses channel 7, though the illuminator lights both 2 and 7 at the nodes.
  lit.illum.cacheSelect.enabled = ~(1ull << 7);
  const Vector p(2.25f, 0.75f, 1.5f);
  Color out;
  s.cache->lookup(out, &s.shader, p, lit.illum);
  EXPECT_EQ(lit.illum.cacheSelectValid, 1);
  for (const auto& c : lit.illum.calls) EXPECT_TRUE(c.withTarget);

  const auto cs = corners(s, p);
  for (int e = 0; e < 4; ++e) {
    Color3f want(0.0f);
    // Bit 0x10 << e belongs to array 4 + e. For e = 1 that is 0x20, which is not set above, so the
    // expected sum for 112 stays 0.
    if (lit.illum.elementFlags & (0x10 << e))
      for (auto [n, w] : cs) want += elementAt(e, s.nodePos(n)) * w;
    const LumoUtils::AColor& got = lit.illum.elements[4 + e];
    EXPECT_NEAR(got.r, want.r, 1e-5f) << e;
    EXPECT_NEAR(got.g, want.g, 1e-5f) << e;
    EXPECT_NEAR(got.b, want.b, 1e-5f) << e;
  }
  // The node copies hold the value with colour 1 (k times the albedo's); 112, which the
  // illuminator did not collect, stays zero.
  for (auto [n, w] : cs)
    for (int e = 0; e < 4; ++e)
      EXPECT_NEAR(s.cache->elementCells[4 + e][n].r, e == 1 ? 0.0f : elementAt(e, s.nodePos(n)).r,
                  1e-5f);

  // The sample's result holds channel 2 only, because its enabled bits filter the blend.
  EXPECT_EQ(lit.illum.cacheSelect.mask, 1ull << 2);
  Color3f want(0.0f);
  for (auto [n, w] : cs) want += selectAt(2, s.nodePos(n)) * w;
  ASSERT_NE(lit.illum.cacheSelect.colors, nullptr);
  EXPECT_NEAR(lit.illum.cacheSelect.colors[2].r, want.r, 1e-5f);
  EXPECT_NEAR(lit.illum.cacheSelect.colors[2].g, want.g, 1e-5f);
  EXPECT_NEAR(lit.illum.cacheSelect.colors[2].b, want.b, 1e-5f);
  // The node's own record keeps both channels, scaled back to colour 1.
  const auto& rec = s.cache->selectCells[cs[0].first];
  // What one sample refuses must not narrow the stored record: a later sample may want channel 7
  // and finds the node already computed.
  EXPECT_EQ(rec.mask, (1ull << 2) | (1ull << 7));
  EXPECT_NEAR(rec.colors[7].b, selectAt(7, s.nodePos(cs[0].first)).b, 1e-5f);
}

TEST(SolGridLightCacheLumo, ClearMakesEveryNodeComputeAgainWithTheSameValues) {
  Lit lit;
  CacheScene s(3, 3, 3);
  s.addElement(163);
  s.addElement(105);
  ASSERT_TRUE(s.allocate());
  lit.illum.elementFlags = 0x10;
  std::vector<Color> first;
  // The first two cells share the nodes (1, 1, 0) and (1, 1, 1), and the third point is the grid's
  // last node, so the number of calls depends on nodes being reused as well as lit.
  const Vector ps[] = {Vector(0.5f, 0.5f, 0.5f), Vector(1.5f, 1.25f, 0.75f), Vector(2, 2, 2)};
  for (const Vector& p : ps) {
    Color c;
    // The returned reference is to c, so push_back copies the colour before c goes out of scope.
    first.push_back(s.cache->lookup(c, &s.shader, p, lit.illum));
  }
  const size_t lit1 = lit.illum.calls.size();
  s.cache->clear();
  for (int64_t n = 0; n < 27; ++n) {
    EXPECT_FALSE(s.cache->isComputed(n));
    EXPECT_EQ(s.cache->selectCells[n].mask, 0u);
    EXPECT_EQ(s.cache->elementCells[4][n].r, 0.0f);
  }
  lit.illum.calls.clear();
  for (size_t i = 0; i < 3; ++i) {
    Color c;
    s.cache->lookup(c, &s.shader, ps[i], lit.illum);
    // Exact equality is right here: position, colour and offset of a node are the same after the
    // clear, so its light is too.
    EXPECT_EQ(c.r, first[i].r);
    EXPECT_EQ(c.g, first[i].g);
    EXPECT_EQ(c.b, first[i].b);
  }
  EXPECT_EQ(lit.illum.calls.size(), lit1);

  // Another thread's illuminator lights the nodes after a clear: the nodes' records keep no
  // array of either thread's allocator (each holds only its illuminator's cache select).
  EXPECT_EQ(lit.alloc.live, 1);
  s.cache->clear();
  Lit other;
  for (const Vector& p : ps) {
    Color c;
    s.cache->lookup(c, &s.shader, p, other.illum);
  }
  // Still 1 after the other illuminator has lit the nodes: clear and relighting neither free nor
  // add blocks in the first allocator.
  EXPECT_EQ(lit.alloc.live, 1);
  EXPECT_EQ(other.alloc.live, 1);
  // Node 0 is a corner for the first point, so its record does own an array, just not one from
  // either counted allocator.
  EXPECT_NE(s.cache->selectCells[0].colors, nullptr);
}

TEST(SolGridLightCacheLumo, AnotherIlluminatorOrAnotherGridGivesBlack) {
  Lit lit;
  CacheScene s(3, 3, 3);
  ASSERT_TRUE(s.allocate());
  vstest::TestIlluminator other;
  // Starts at 5 so that a 0 afterwards proves the lookup wrote black instead of leaving the colour
  // alone.
  Color out(5.0f);
  s.cache->lookup(out, &s.shader, Vector(1, 1, 1), other);
  EXPECT_EQ(out.r, 0.0f);
  // The cache was allocated for 27 nodes and the shader now has 36, so node indices would no
  // longer match the arrays.
  s.shader.setSize(4, 3, 3);
  s.cache->lookup(out, &s.shader, Vector(1, 1, 1), lit.illum);
  EXPECT_EQ(out.g, 0.0f);
  // The mismatch is found before any node is lit.
  EXPECT_TRUE(lit.illum.calls.empty());
}
