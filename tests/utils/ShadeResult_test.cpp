// ShadeResult: compositing rules, the stored reset state and render-channel writes.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "ShadeResult.h"

using LumoUtils::ChannelDesc;
using LumoUtils::ChannelLayout;
using LumoUtils::Color;

namespace {

// An int-valued channel that records what is asked of it.
struct IntHandler : LumoUtils::ChannelHandler {
  int resets = 0, sets = 0, combines = 0, scales = 0;
  std::vector<bool> scalarsSeen;
  void resetValue(void* v, unsigned state) override {
    ++resets;
    int s = int(state) * 100;
    std::memcpy(v, &s, sizeof s);
  }
  void setValue(void* v, const void* src) override {
    ++sets;
    std::memcpy(v, src, sizeof(int));
  }
  void combineValue(void* d, const void* s, const Color&, bool scalarsSet, int) override {
    ++combines;
    scalarsSeen.push_back(scalarsSet);
    int a, b;
    std::memcpy(&a, d, sizeof a);
    std::memcpy(&b, s, sizeof b);
    a += b;
    std::memcpy(d, &a, sizeof a);
  }
  void scaleValue(void*, const Color&, int) override { ++scales; }
};

int intAt(const unsigned char* block, size_t offset) {
  int v;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}

// Layout: 0 an int channel (id 101), 1 a plain colour (id 500, filed in list 0), 2 a skipped
// int channel (id 102), 3 depth, 4 object id.
struct Fixture {
  IntHandler handler;
  ChannelLayout layout;
  unsigned char block[64] = {};
  unsigned char other[64] = {};
  Fixture() {
    layout.addChannel(ChannelDesc{101, &handler, 0, 0});
    layout.addChannel(ChannelDesc{500, &handler, 4, ChannelDesc::kPlainColor});
    layout.addChannel(ChannelDesc{102, &handler, 16, ChannelDesc::kNoCombine});
    layout.addChannel(ChannelDesc{ChannelDesc::kDepth, &handler, 20, 0});
    layout.addChannel(ChannelDesc{ChannelDesc::kObjectId, &handler, 24, 0});
    layout.bindIds();
    layout.blockSize = 28;
    for (int s = 0; s < 3; ++s) layout.defaults[s].assign(28, static_cast<unsigned char>(0x10 + s));
  }
  ShadeResult make(unsigned char* data) {
    ShadeResult r;
    r.layout = &layout;
    r.channelData = data;
    return r;
  }
};

ShadeResult partial(Color c, Color t, int id = -1, float depth = 0) {
  ShadeResult r;
  r.reset(1);
  r.color = c;
  r.transparency = t;
  r.objectId = id;
  r.depth = depth;
  return r;
}

void expectColor(const Color& c, float r, float g, float b) {
  EXPECT_FLOAT_EQ(c.r, r);
  EXPECT_FLOAT_EQ(c.g, g);
  EXPECT_FLOAT_EQ(c.b, b);
}

}  // namespace

TEST(ShadeResult, ResetStates) {
  ShadeResult r;
  r.reset(0);
  expectColor(r.transparency, 0, 0, 0);
  EXPECT_EQ(r.depth, 0.0f);
  EXPECT_EQ(r.weight, 0.0f);
  EXPECT_EQ(r.objectId, -1);
  EXPECT_EQ(r.flags, 2u);
  r.reset(2);
  expectColor(r.transparency, 1, 1, 1);
  expectColor(r.alphaTransparency, 1, 1, 1);
  EXPECT_EQ(r.depth, -1e18f);
  EXPECT_EQ(r.weight, 1.0f);
  EXPECT_EQ(r.flags, 6u);
}

TEST(ShadeResult, FrontToBackCompositesUnderTheTransparency) {
  struct Step {
    float red;
    float transparency;
  };
  // Two identical partial results, each red (1, 0, 0) at transparency 0.5.
  const Step expected[] = {{1.0f, 0.5f}, {1.5f, 0.25f}};
  ShadeResult r;
  r.reset(1);
  const ShadeResult p = partial(Color(1, 0, 0), Color(0.5f));
  for (const Step& s : expected) {
    r.accumulate(p, Color(9.0f), 2);  // the weight colour plays no part front to back
    expectColor(r.color, s.red, 0, 0);
    expectColor(r.transparency, s.transparency, s.transparency, s.transparency);
  }
  EXPECT_EQ(r.objectId, -1);  // only mode 1 takes the scalars
}

TEST(ShadeResult, AlphaCompositesUnderAlphaTransparency) {
  ShadeResult r;
  r.reset(1);
  r.alphaTransparency = Color(0.5f, 0.25f, 1);
  ShadeResult p = partial(Color(0.0f), Color(1.0f));
  p.alpha = Color(1, 1, 1);
  p.alphaTransparency = Color(0.5f);
  r.accumulate(p, Color(1.0f), 1);
  expectColor(r.alpha, 0.5f, 0.25f, 1);
  expectColor(r.alphaTransparency, 0.25f, 0.125f, 0.5f);
}

TEST(ShadeResult, ModeOneKeepsTheFrontMostIdAndDepth) {
  ShadeResult r;
  r.reset(1);
  r.accumulate(partial(Color(0.0f), Color(0.5f), 7, 3.0f), Color(1.0f), 1);
  r.accumulate(partial(Color(0.0f), Color(0.5f), 9, 5.0f), Color(1.0f), 1);
  EXPECT_EQ(r.objectId, 7);
  EXPECT_EQ(r.depth, 3.0f);
  EXPECT_EQ(r.weight, 1.0f);
}

TEST(ShadeResult, WeightedSumAveragesTheWeightForScalars) {
  ShadeResult r;
  r.reset(0);
  ShadeResult p = partial(Color(1, 2, 3), Color(1.0f), 5, 2.0f);
  p.weight = 1;
  r.accumulate(p, Color(0.25f, 0.5f, 0.75f), 0);  // average weight 0.5
  expectColor(r.color, 0.25f, 1.0f, 2.25f);
  expectColor(r.transparency, 0.25f, 0.5f, 0.75f);
  EXPECT_FLOAT_EQ(r.depth, 1.0f);
  EXPECT_FLOAT_EQ(r.weight, 0.5f);
  EXPECT_EQ(r.objectId, 5);
  p.objectId = 8;
  r.accumulate(p, Color(1.0f), 0);
  EXPECT_EQ(r.objectId, 5);  // the first partial result's id stays
}

TEST(ShadeResult, ScaleMultipliesScalarsByTheAverage) {
  ShadeResult r;
  r.reset(1);
  r.depth = 10;
  r.weight = 2;
  r.color = Color(1, 1, 1);
  r.scale(Color(0, 0.3f, 0.6f), 0);
  EXPECT_FLOAT_EQ(r.depth, 3.0f);
  EXPECT_FLOAT_EQ(r.weight, 0.6f);
  expectColor(r.color, 0, 0.3f, 0.6f);
}

TEST(ShadeResult, ResetOfTheStoredStateLeavesTheChannelsAlone) {
  Fixture f;
  ShadeResult r = f.make(f.block);
  r.reset(1);
  EXPECT_EQ(f.block[0], 0x11);
  f.block[0] = 0x77;
  r.reset(1);
  EXPECT_EQ(f.block[0], 0x77);
  r.reset(2);
  EXPECT_EQ(f.block[0], 0x12);
  EXPECT_EQ(f.handler.resets, 0);  // states 0 to 2 come from the default blocks
}

// Every change after reset(s) with s above 2 must make the next reset(s) run the handlers
// again, so the previous sample's channel values never leak into the next one.
TEST(ShadeResult, EveryChangeForcesTheNextResetForStatesAboveTwo) {
  const int five = 5;
  struct Change {
    const char* name;
    void (*apply)(ShadeResult& r, ShadeResult& other, const int* v);
  };
  const Change changes[] = {
      {"accumulate", [](ShadeResult& r, ShadeResult& o, const int*) { r.accumulate(o, Color(1.0f), 1); }},
      {"setChannel", [](ShadeResult& r, ShadeResult&, const int* v) { r.setChannel(0, v); }},
      {"setChannelById", [](ShadeResult& r, ShadeResult&, const int* v) { r.setChannelById(101, v); }},
      {"setChannelById of list 0", [](ShadeResult& r, ShadeResult&, const int* v) { r.setChannelById(500, v); }},
      {"scale", [](ShadeResult& r, ShadeResult&, const int*) { r.scale(Color(0.5f), 0); }},
  };
  for (unsigned state : {3u, 4u, 7u}) {
    for (const Change& c : changes) {
      SCOPED_TRACE(testing::Message() << c.name << " state " << state);
      Fixture f;
      ShadeResult r = f.make(f.block);
      ShadeResult other = f.make(f.other);
      r.reset(state);
      EXPECT_EQ(f.handler.resets, 5);  // every channel, last to first
      EXPECT_EQ(intAt(f.block, 0), int(state) * 100);
      r.reset(state);
      EXPECT_EQ(f.handler.resets, 5);  // unchanged: nothing to reset
      c.apply(r, other, &five);
      r.reset(state);
      EXPECT_EQ(f.handler.resets, 10);
      EXPECT_EQ(intAt(f.block, 0), int(state) * 100);
    }
  }
}

TEST(ShadeResult, AccumulateCombinesChannelsByTheirFlags) {
  Fixture f;
  ShadeResult r = f.make(f.block);
  ShadeResult o = f.make(f.other);
  r.reset(3);
  o.reset(3);
  const Color mine(1, 2, 3), theirs(10, 20, 30);
  std::memcpy(f.block + 4, &mine, sizeof mine);
  std::memcpy(f.other + 4, &theirs, sizeof theirs);
  const int skipped = 42;
  std::memcpy(f.other + 16, &skipped, sizeof skipped);
  r.accumulate(o, Color(0.5f, 1, 2), 1);
  r.accumulate(o, Color(0.0f), 1);
  Color got;
  std::memcpy(&got, f.block + 4, sizeof got);
  expectColor(got, 6, 22, 63);                 // plain colour: multiply-add, no handler
  EXPECT_EQ(intAt(f.block, 16), 300);          // skipped channel untouched
  EXPECT_EQ(intAt(f.block, 0), 300 + 300 + 300);  // handler combine, twice
  // id 101, depth and object id channels: three handler combines per call
  ASSERT_EQ(f.handler.combines, 6);
  EXPECT_FALSE(f.handler.scalarsSeen[0]);  // the scalar flag as it was before the call
  EXPECT_TRUE(f.handler.scalarsSeen[3]);
}

TEST(ShadeResult, SetChannelByKindAndRange) {
  Fixture f;
  ShadeResult r = f.make(f.block);
  r.reset(3);
  const int id = 77;
  const float depth = 12.5f;
  r.setChannel(4, &id);
  r.setChannel(3, &depth);
  EXPECT_EQ(r.objectId, 77);
  EXPECT_EQ(r.depth, 12.5f);
  EXPECT_EQ(f.handler.sets, 0);
  // Out of range: nothing changes, so the stored state survives.
  r.reset(3);
  const int resets = f.handler.resets;
  r.setChannel(5, &id);
  r.setChannel(-1, &id);
  r.reset(3);
  EXPECT_EQ(f.handler.resets, resets);
  EXPECT_EQ(f.handler.sets, 0);
}

TEST(ShadeResult, SetChannelByIdFindsListsAndListZero) {
  Fixture f;
  ShadeResult r = f.make(f.block);
  r.reset(3);
  const int v = 9;
  r.setChannelById(101, &v);
  EXPECT_EQ(intAt(f.block, 0), 9);
  r.setChannelById(500, &v);  // above 192: found by id in list 0
  EXPECT_EQ(intAt(f.block, 4), 9);
  EXPECT_EQ(f.handler.sets, 2);
  // An id with no channel changes nothing.
  r.reset(3);
  const int resets = f.handler.resets;
  r.setChannelById(120, &v);
  r.setChannelById(999, &v);
  r.reset(3);
  EXPECT_EQ(f.handler.resets, resets);
}
