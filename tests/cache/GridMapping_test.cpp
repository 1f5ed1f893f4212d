// Grid channel mappings: the channel-name table, channel maps, mapping lists and their text.
#include "cache/GridMapping.h"
#include <gtest/gtest.h>
#include <climits>
#include <string>
#include <vector>

using CacheIO::GridMapping;
using CacheIO::GridMappingList;

namespace {

// Entries of the form id,name with a ';' after each, also the last. The ids 0, 3, 11 to 13 and 18
// are absent. All but 3 of these have no name; 3 is Speed_sol in the name table and is still left
// out here.
const char* kDefaultText =
    "1,Temperature_sol;2,Smoke_sol;4,VelocityX_sol;5,VelocityY_sol;6,VelocityZ_sol;"
    "7,ColorR_sol;8,ColorG_sol;9,ColorB_sol;10,Fuel_sol;14,WaveletEnergy_sol;"
    "15,AdvectionOriginX_sol;16,AdvectionOriginY_sol;17,AdvectionOriginZ_sol;"
    "19,WaveletU_sol;20,WaveletV_sol;21,WaveletW_sol;22,Viscosity_sol;23,TexU_sol;"
    "24,TexV_sol;25,TexW_sol;";

std::string name(int id) { return CacheIO::gridChannelName(id).text(); }

TEST(GridMapping, ChannelNameTable) {
  EXPECT_EQ(name(1), "Temperature_sol");
  EXPECT_EQ(name(2), "Smoke_sol");
  EXPECT_EQ(name(3), "Speed_sol");
  EXPECT_EQ(name(10), "Fuel_sol");
  EXPECT_EQ(name(14), "WaveletEnergy_sol");
  EXPECT_EQ(name(17), "AdvectionOriginZ_sol");
  EXPECT_EQ(name(22), "Viscosity_sol");
  EXPECT_EQ(name(25), "TexW_sol");
  // The gaps inside the table and the ids on both sides of it give an empty text, so callers can
  // pass an id they have not checked.
  for (int id : {0, 11, 12, 13, 18, 26, -1, 27, INT_MIN}) EXPECT_EQ(name(id), "") << id;
}

TEST(GridMapping, DefaultMappingText) {
  EXPECT_STREQ(CacheIO::defaultGridMappings().text(), kDefaultText);
}

// result tells whether an entry with a ',' was found, not whether the map got a value:
// "1,Nonsense;" is true with an all-zero map.
struct MapCase {
  const char* text;
  bool result;
  std::vector<std::pair<int, int>> set;  // index -> id; every other entry 0
};

TEST(GridMapping, ParseChannelMap) {
  const std::string longName(5000, 'T');
  const std::string longEntry = "5," + longName + ";6,Smoke_sol;";
  // An entry writes the id of its name at its index, so "1,Smoke_sol;" sets map[1] to 2. A later
  // entry for the same index wins, and an unknown name stores 0. The name starts after the first
  // ',', so "Smoke_sol,x" is unknown. Indices outside 0 to 25 are dropped, and huge ones must not
  // wrap round into that range. The 5000-letter name must not stop the entry after it from being
  // read.
  const MapCase cases[] = {
      {"1,Smoke_sol;", true, {{1, 2}}},
      {"1,Nonsense;", true, {}},
      {"25,TexW_sol", true, {{25, 25}}},                        // last entry without ';'
      {"3,Smoke_sol;3,Fuel_sol;", true, {{3, 10}}},
      {" 4,VelocityX_sol;4x,Smoke_sol;", true, {{4, 2}}},       // atoi rules
      {"5,smoke_sol;6,Smoke_sol ;", true, {}},                  // names compare exactly
      {"7,Smoke_sol,x;", true, {}},
      {"-1,Smoke_sol;26,Smoke_sol;99999999999999999999,Smoke_sol;", true, {}},
      {"-99999999999999999999,Smoke_sol;0,Fuel_sol;", true, {{0, 10}}},
      {"8,;", true, {}},
      {"abc;;Smoke_sol", false, {}},                            // no entry has a ','
      {";;;", false, {}},
      {longEntry.c_str(), true, {{6, 2}}},
  };
  for (const MapCase& c : cases) {
    int32_t map[CacheIO::kChannelMapSize];
    // 99 is no channel id, so an entry the parser failed to clear would show up. The map is zeroed
    // even where the result is false, as for ";;;".
    for (int32_t& v : map) v = 99;
    EXPECT_EQ(CacheIO::parseChannelMap(c.text, map), c.result) << c.text;
    int32_t want[CacheIO::kChannelMapSize] = {};
    for (auto& s : c.set) want[s.first] = s.second;
    for (int i = 0; i < CacheIO::kChannelMapSize; ++i)
      EXPECT_EQ(map[i], want[i]) << c.text << " [" << i << "]";
  }
}

TEST(GridMapping, ParseChannelMapLeavesMapAloneWithoutText) {
  int32_t map[CacheIO::kChannelMapSize];
  // Unlike text without a valid entry, null or empty text must not even clear the map.
  for (int32_t& v : map) v = 7;
  EXPECT_FALSE(CacheIO::parseChannelMap(nullptr, map));
  EXPECT_FALSE(CacheIO::parseChannelMap("", map));
  for (int32_t v : map) EXPECT_EQ(v, 7);
}

TEST(GridMapping, DefaultMappingGivesIdentityChannelMap) {
  int32_t map[CacheIO::kChannelMapSize];
  ASSERT_TRUE(CacheIO::parseChannelMap(kDefaultText, map));
  for (int i = 0; i < CacheIO::kChannelMapSize; ++i) {
    // Each id in the default text maps to itself. The excluded ids are those the text leaves out,
    // so their entries stay 0.
    bool named = !(i == 0 || i == 3 || (i >= 11 && i <= 13) || i == 18);
    EXPECT_EQ(map[i], named ? i : 0) << i;
  }
}

TEST(GridMapping, ParseGridMappings) {
  GridMappingList list;
  // The list keeps what the channel map would drop: unknown names, names with spaces and negative
  // ids. The last entry needs no ';'.
  ASSERT_TRUE(CacheIO::parseGridMappings("1,Temperature_sol;12,density;-3,x y", list));
  ASSERT_EQ(list.count, 3);
  EXPECT_STREQ(list.items[0].name.text(), "Temperature_sol");
  EXPECT_EQ(list.items[0].channel, 1);
  // The text has no field for the scale, so each parsed item gets 1.
  EXPECT_EQ(list.items[0].scale, 1.0f);
  EXPECT_STREQ(list.items[1].name.text(), "density");
  EXPECT_EQ(list.items[1].channel, 12);
  EXPECT_STREQ(list.items[2].name.text(), "x y");
  EXPECT_EQ(list.items[2].channel, -3);
}

TEST(GridMapping, ParseGridMappingsMalformed) {
  const std::string longName(5000, 'n');
  const std::string longText = "2," + longName + ";";
  GridMappingList list;
  ASSERT_TRUE(CacheIO::parseGridMappings(nullptr, list));
  ASSERT_TRUE(CacheIO::parseGridMappings("", list));
  EXPECT_EQ(list.count, 0);
  // "abc" and the empty entry have no ',' and are skipped, which leaves four. Numbers beyond the
  // int range are clamped to INT_MAX or INT_MIN instead of wrapping, and a lone ',' becomes
  // channel 0 with an empty name. None of this makes the call fail.
  ASSERT_TRUE(CacheIO::parseGridMappings("abc;;7,x;99999999999,big;-99999999999,small;,", list));
  ASSERT_EQ(list.count, 4);
  EXPECT_STREQ(list.items[0].name.text(), "x");
  EXPECT_EQ(list.items[0].channel, 7);
  EXPECT_EQ(list.items[1].channel, INT_MAX);
  EXPECT_EQ(list.items[2].channel, INT_MIN);
  EXPECT_STREQ(list.items[3].name.text(), "");
  EXPECT_EQ(list.items[3].channel, 0);
  // Empties the list, so the count of 1 below comes from the long entry alone.
  list.clearAndFree();
  ASSERT_TRUE(CacheIO::parseGridMappings(longText.c_str(), list));
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(std::string(list.items[0].name.text()), longName);
}

TEST(GridMapping, FormatAndParseRoundTrip) {
  // Each text already has the form the formatter writes, with a ';' after every entry; one without
  // the last ';' would parse but not come back the same. Duplicates and empty names survive, as
  // the list merges nothing.
  const char* texts[] = {kDefaultText, "-7,a;2147483647,b;0,;", "3,Smoke_sol;3,Smoke_sol;", ""};
  for (const char* text : texts) {
    GridMappingList list;
    ASSERT_TRUE(CacheIO::parseGridMappings(text, list));
    EXPECT_STREQ(CacheIO::formatGridMappings(list).text(), text);
  }
  GridMappingList list;
  GridMapping m;
  m.name = "Fuel_sol";
  m.channel = 10;
  // The scale does not appear in the expected text, so it is lost when a list goes through text
  // and back.
  m.scale = 2.5f;
  list.appendItem(m);
  // m is reused after it was appended. The first item must keep its own name and channel, as the
  // expected text shows.
  m.name = "vel.x";
  m.channel = 4;
  list.appendItem(m);
  EXPECT_STREQ(CacheIO::formatGridMappings(list).text(), "10,Fuel_sol;4,vel.x;");
}

TEST(GridMapping, FileExtension) {
  // The extension is what follows the last dot, in lower case and without the dot: "a.tar.GZ"
  // gives "gz". No dot, or nothing after it, gives an empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"/d/cache_0001.KEL", "kel"}, {"/d/a.Vdb", "vdb"}, {"a.tar.GZ", "gz"},
      {"/d/noext", ""},             {"trailing.", ""},   {"", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(CacheIO::getFileExtension(c.first).text(), c.second);
  EXPECT_STREQ(CacheIO::getFileExtension(nullptr).text(), "");
}

}  // namespace
