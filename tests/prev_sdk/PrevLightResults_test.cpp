// The previous build's light results and render channels: a light result reaches the ray's
// render elements and light-select indices but no light-select channel of a light type or of
// the per-light tables; channel writes by id keep lists for ids 1 to 160 only.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "IlluminatorHelpers.h"
#include "lumo/IlluminatorLumo.h"

namespace {

using illumtest::Channels;
using illumtest::Color3f;
using illumtest::CountingAllocator;
using illumtest::TestContext;
using LumoUtils::AColor;
using Illum = VolumeShaderLumo::IlluminatorLumo;

constexpr uint64_t bit(int i) { return 1ull << i; }
const AColor kColour(1.0f, 2.0f, 3.0f, 0.0f);

// A renderer with light select on, indices 1 to 8, one per-light table that takes everything,
// and a first result with the routed channels, a type's light-select channel and the table's.
struct Scene {
  LumoUtils::LumoCore core;
  CountingAllocator alloc;
  TestContext ctx{&alloc};
  Channels S;
  LumoUtils::LightTableNode root;
  int typedChannel, tableChannel;

  Scene() {
    for (int id : {133, 108, 102, 107, 106}) S.add(id);
    typedChannel = S.add(950);
    tableChannel = S.add(960);
    S.finish();
    core.settings.rendererFlags = 4;
    for (int i = 0; i < LumoUtils::kLightSelectIndices; ++i) core.lightSelectIndices[i] = i + 1;
    LumoUtils::LightSelectEntry e;
    e.mask = ~0ull;
    e.renderChannel = tableChannel;
    e.lightSelectIndex = 20;
    core.lightSelectSetup.entries.push_back(e);
    LumoUtils::LightTableNode take;
    take.key = ~0ull;
    take.accept = true;
    root.children.push_back(take);
    ctx.lightTables = &root;
    ctx.lightTableCount = 1;
    ctx.core = &core;
  }
  ~Scene() { ctx.lightSelect.release(); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
};

const struct {
  uint64_t flags;
  std::initializer_list<int> ids;  // render elements written
  uint64_t indices;                // light-select indices written
} kRoutes[] = {
    {bit(1), {133, 108, 102}, bit(6) | bit(2) | bit(5)},
    {1, {107, 106}, bit(3) | bit(4)},
};

// Light-select indices of the types (7 and 8) and of the table (20).
constexpr uint64_t kTypedIndices = bit(7) | bit(8) | bit(20);

}  // namespace

TEST(PrevLightResults, ALightResultReachesTheRenderElementsAndNoLightSelectChannel) {
  for (const auto& route : kRoutes) {
    for (int type : {0, 1, 2, 3}) {
      for (bool withS : {true, false}) {
        SCOPED_TRACE(testing::Message() << std::hex << route.flags << std::dec << " type " << type << " S " << withS);
        Scene sc;
        sc.ctx.rayFlags = route.flags;
        if (withS) sc.ctx.channels = &sc.S.result;
        Illum::distributeLightSelect(sc.ctx, type, kColour, kColour, kColour);
        for (int id : {133, 108, 102, 107, 106}) {
          bool expected = false;
          for (int e : route.ids) expected = expected || e == id;
          EXPECT_EQ(sc.S.writtenId(id), withS && expected) << id;
        }
        EXPECT_FALSE(sc.S.written(sc.typedChannel));
        EXPECT_FALSE(sc.S.written(sc.tableChannel));
        EXPECT_EQ(sc.ctx.lightSelect.mask, route.indices);
        EXPECT_EQ(sc.ctx.lightSelect.mask & kTypedIndices, 0u);
      }
    }
  }
}

TEST(PrevLightResults, EndShadeHandsTheLightResultToTheRenderElementsOnly) {
  for (const auto& route : kRoutes) {
    SCOPED_TRACE(testing::Message() << std::hex << route.flags);
    Scene sc;
    sc.ctx.rayFlags = route.flags;
    sc.ctx.channels = &sc.S.result;
    {
      Illum il(&sc.ctx, false);
      il.elementFlags = Illum::kElementSelect;
      il.elements[9] = kColour;
      il.endShade();
    }
    for (int id : route.ids) {
      ASSERT_TRUE(sc.S.writtenId(id)) << id;
      // 133, 108 and 102 get the result; 107 and 106 the two zero colours endShade passes.
      const float r = sc.S.at(sc.S.indexOf(id))[0];
      EXPECT_EQ(r, route.flags == 1 ? 0.0f : 1.0f) << id;
    }
    EXPECT_FALSE(sc.S.written(sc.typedChannel));
    EXPECT_FALSE(sc.S.written(sc.tableChannel));
    EXPECT_EQ(sc.ctx.lightSelect.mask & kTypedIndices, 0u);
  }
}

TEST(PrevRenderChannels, IdsAbove160AndBelow1AreFoundByTheScan) {
  const std::vector<int> ids = {1, 160, 161, 170, 0, -1, 192, 250};
  Channels S;
  for (int id : ids) {
    S.add(id);
    S.add(id);  // two channels of each id
  }
  S.add(999);
  S.finish();
  ASSERT_EQ(LumoUtils::ChannelLayout::kIdLists, 161);
  for (int id : ids) {
    SCOPED_TRACE(id);
    const bool listed = id >= 1 && id <= 160;
    int inScanList = 0;
    for (const LumoUtils::ChannelDesc* d : S.layout.byId[0]) inScanList += d->id == id;
    EXPECT_EQ(inScanList, listed ? 0 : 2);
    if (listed) {
      EXPECT_EQ(S.layout.byId[id].size(), 2u);
    }
  }
  for (size_t k = 0; k < ids.size(); ++k) {
    const int id = ids[k];
    SCOPED_TRACE(id);
    const LumoUtils::Color v(float(k + 1), 0.5f, 0.25f);
    S.result.setChannelById(id, &v);
    for (size_t i = 0; i < S.layout.channels.size(); ++i) {
      const int of = S.layout.channels[i].id;
      const bool done = std::find(ids.begin(), ids.begin() + long(k) + 1, of) != ids.begin() + long(k) + 1;
      ASSERT_EQ(S.written(int(i)), done) << "channel " << i << " id " << of;
      if (of == id) {
        EXPECT_EQ(S.at(int(i))[0], float(k + 1));
      }
    }
  }
}
