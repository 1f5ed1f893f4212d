// The set of open cache file names: lookup3 vectors, the growth and shrink thresholds, crowded
// home slots, and random use against a std::set.
#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include "cache/CacheFileLockSet.h"

namespace {

// Every held name lies within the neighbourhood of its home slot and the count matches.
void expectConsistent(const CacheFileLockSet& s, const std::set<std::string>& oracle) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < s.capacity(); ++i) {
    const char* n = s.slot(i);
    if (!n) continue;
    ++used;
    uint32_t home = s.homeSlot(n);
    uint32_t dist = (i + s.capacity() - home) & (s.capacity() - 1);
    EXPECT_LT(dist, s.neighbourhood()) << n;
    for (uint32_t k = 0; k < dist; ++k)  // lookups stop at a free slot
      EXPECT_TRUE(s.slot((home + k) & (s.capacity() - 1))) << n << " gap at " << k;
    EXPECT_TRUE(oracle.count(n)) << n;
  }
  EXPECT_EQ(used, s.size());
  EXPECT_EQ(s.size(), oracle.size());
  for (const std::string& n : oracle) EXPECT_TRUE(s.contains(n.c_str())) << n;
}

}  // namespace

TEST(CacheFileLockSet, HashlittleMatchesTheLookup3Vectors) {
  EXPECT_EQ(hashlittle("", 0, 0), 0xdeadbeefu);
  EXPECT_EQ(hashlittle("", 0, 0xdeadbeefu), 0xbd5b7ddeu);
  const char* text = "Four score and seven years ago";
  EXPECT_EQ(hashlittle(text, 30, 0), 0x17770551u);
  EXPECT_EQ(hashlittle(text, 30, 1), 0xcd628161u);
  EXPECT_EQ(hashFileName(text, 30), 0x17770551u);
}

TEST(CacheFileLockSet, GrowsAboveFourFifthsAndShrinksBelowAQuarterButNotUnderSixteen) {
  CacheFileLockSet s;
  EXPECT_EQ(CacheFileLockSet::startCapacity(), 16u);
  EXPECT_EQ(s.capacity(), 16u);
  EXPECT_EQ(s.neighbourhood(), 4u);
  std::deque<std::string> names;
  std::set<std::string> oracle;
  for (int i = 0; i < 13; ++i) {
    names.push_back("C:\\cache\\frame_" + std::to_string(i) + ".kel");
    ASSERT_TRUE(s.insert(names.back().c_str(), true));
    oracle.insert(names.back());
  }
  EXPECT_EQ(s.capacity(), 16u);  // 12 / 16 = 0.75 let the thirteenth in without a rehash
  names.push_back("C:\\cache\\frame_13.kel");
  ASSERT_TRUE(s.insert(names.back().c_str(), true));
  oracle.insert(names.back());
  EXPECT_EQ(s.capacity(), 32u);  // 13 / 16 is above 0.8
  expectConsistent(s, oracle);

  // A name held already is not stored twice.
  ASSERT_TRUE(s.insert(names[0].c_str(), true));
  EXPECT_EQ(s.size(), 14u);

  // 8 / 32 is not below a quarter; 7 / 32 is.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(s.remove(names[i].c_str()));
    oracle.erase(names[i]);
  }
  EXPECT_EQ(s.capacity(), 32u);
  ASSERT_TRUE(s.remove(names[6].c_str()));
  oracle.erase(names[6]);
  EXPECT_EQ(s.capacity(), 16u);
  for (int i = 7; i < 14; ++i) {
    ASSERT_TRUE(s.remove(names[i].c_str()));
    oracle.erase(names[i]);
  }
  EXPECT_EQ(s.capacity(), 16u);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_FALSE(s.remove(names[0].c_str()));
  expectConsistent(s, oracle);
}

TEST(CacheFileLockSet, NamesSharingAHomeSlotWidenTheNeighbourhood) {
  CacheFileLockSet s;
  // Nine names whose home slot in 16 slots is the same.
  std::deque<std::string> names;
  uint32_t wanted = s.homeSlot("x0");
  for (int i = 1; names.size() < 9; ++i) {
    std::string n = "x" + std::to_string(i);
    if ((hashFileName(n.c_str(), n.size()) & 15) == wanted) names.push_back(n);
  }
  std::set<std::string> oracle;
  for (const std::string& n : names) {
    ASSERT_TRUE(s.insert(n.c_str(), true));
    oracle.insert(n);
  }
  EXPECT_EQ(s.capacity(), 16u);
  EXPECT_GE(s.neighbourhood(), 12u);  // the ninth lies 8 slots from home
  expectConsistent(s, oracle);
  // Removing from the middle shifts the later names back.
  for (size_t i = 0; i < names.size(); i += 2) {
    ASSERT_TRUE(s.remove(names[i].c_str()));
    oracle.erase(names[i]);
    expectConsistent(s, oracle);
  }
}

TEST(CacheFileLockSet, RandomUseAgreesWithAStdSet) {
  CacheFileLockSet s;
  std::set<std::string> oracle;
  std::deque<std::string> pool;
  for (int i = 0; i < 200; ++i) pool.push_back("/sim/cache_" + std::to_string(i * 7919 % 1000) + ".kel");
  pool.push_back("/SIM/cache_0.kel");  // another spelling of a name is another name
  std::mt19937 rng(12345);
  bool saw32 = false, back16 = false;
  for (int step = 0; step < 20000; ++step) {
    // Phases of filling up and draining, so the set grows and shrinks repeatedly.
    int phase = (step / 2500) % 2;
    bool add = phase ? (rng() % 4 == 0) : (rng() % 3 != 0);
    std::string n = pool[rng() % pool.size()];
    if (!add && phase && !oracle.empty() && rng() % 2) {
      auto it = oracle.begin();
      std::advance(it, rng() % oracle.size());
      n = *it;  // draining mostly hits held names
    }
    if (add) {
      auto held = oracle.insert(n).first;
      ASSERT_TRUE(s.insert(held->c_str(), true));
    } else {
      bool removed = s.remove(n.c_str());  // before the oracle frees the borrowed name
      EXPECT_EQ(removed, oracle.erase(n) == 1);
    }
    if (s.capacity() >= 32) saw32 = true;
    if (saw32 && s.capacity() == 16) back16 = true;
    if (step % 97 == 0) expectConsistent(s, oracle);
    ASSERT_GE(s.capacity(), 16u);
  }
  expectConsistent(s, oracle);
  EXPECT_TRUE(saw32);
  EXPECT_TRUE(back16);
}
