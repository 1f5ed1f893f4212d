// The tracking map against an unordered_map model, its hash against lookup3's published
// values, growth, adversarial keys, and the records' reference counts.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>
#include "TrackingMap.h"

using LumoUtils::CountedRecord;
using LumoUtils::TrackingMap;

namespace {
// Reference: lookup3's hashlittle over bytes (little-endian), checked against its published
// test values; on whole words it equals hashword.
uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
// Builds each word from single bytes, lowest first, so the result depends neither on the alignment
// of the key nor on the byte order of the machine.
uint32_t hashlittle(const void* key, size_t length, uint32_t initval) {
  const auto* k = static_cast<const uint8_t*>(key);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + uint32_t(length) + initval;
  auto word = [&](int i) {
    uint32_t w = 0;
    for (int j = 0; j < 4; ++j) w |= uint32_t(k[i + j]) << (8 * j);
    return w;
  };
  // Strictly above 12, so the last 1 to 12 bytes are left for the final mix. A text of 30 bytes
  // takes two rounds, 30 to 18 to 6, and leaves 6.
  while (length > 12) {
    a += word(0); b += word(4); c += word(8);
    a -= c; a ^= rot(c, 4); c += b; b -= a; b ^= rot(a, 6); a += c;
    c -= b; c ^= rot(b, 8); b += a; a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c; c -= b; c ^= rot(b, 4); b += a;
    length -= 12;
    k += 12;
  }
  // Reached only for an empty key, because the loop never takes the length down to 0.
  if (length == 0) return c;
  // Zero padding lets a short tail be read as three whole words, with the absent bytes adding
  // nothing.
  uint8_t tail[12] = {};
  std::memcpy(tail, k, length);
  k = tail;
  a += word(0); b += word(4); c += word(8);
  c ^= b; c -= rot(b, 14); a ^= c; a -= rot(c, 11); b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16); a ^= c; a -= rot(c, 4); b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
  return c;
}

// Keeps the creation reference of each record until the end of the test, so a pointer stays valid
// for comparison after a map has replaced or cleared it. all[i] is the record of the i-th make()
// call.
struct Records {
  std::vector<CountedRecord*> all;
  CountedRecord* make() {
    CountedRecord* r = lumostub::newCountedRecord(8);
    all.push_back(r);
    return r;
  }
  ~Records() {
    for (CountedRecord* r : all) LumoUtils::releaseRecordRef(r);
  }
};
}  // namespace

TEST(TrackingMap, Lookup3MatchesItsPublishedValues) {
  const char* text = "Four score and seven years ago";
  EXPECT_EQ(hashlittle(text, 30, 0), 0x17770551u);
  EXPECT_EQ(hashlittle(text, 30, 1), 0xcd628161u);
  for (uint64_t key : {0ull, 1ull, 0x0123456789ABCDEFull, ~0ull}) {
    // Low word first, which is the order in which a little-endian machine stores the key that
    // hashlittle reads through its address.
    uint32_t w[2] = {uint32_t(key), uint32_t(key >> 32)};
    EXPECT_EQ(LumoUtils::lookup3HashWords(w, 2, 0), hashlittle(&key, 8, 0));
  }
}

TEST(TrackingMap, StartsAtSixteenSlotsAndDoublesAboveTheLoad) {
  Records recs;
  TrackingMap m(10, 0.8f);
  // Ten entries at load 0.8 need at least 12.5 slots, and 16 is the next power of two.
  EXPECT_EQ(m.capacity(), 16);
  EXPECT_EQ(TrackingMap(100, 0.95f).capacity(), 128);  // load capped at 0.85: 128 * 0.85 >= 100
  for (uint64_t k = 1; k <= 13; ++k) ASSERT_TRUE(m.put(k, recs.make()));
  EXPECT_EQ(m.capacity(), 16);  // 13 entries: 12/16 was not above 0.8 before the 13th
  ASSERT_TRUE(m.put(14, recs.make()));
  EXPECT_EQ(m.capacity(), 32);  // 13/16 is above 0.8
  for (uint64_t k = 1; k <= 14; ++k) EXPECT_NE(m.find(k), nullptr);
}

TEST(TrackingMap, AgreesWithAModelUnderRandomPutsMergesAndClears) {
  Records recs;
  std::mt19937_64 rng(5);
  TrackingMap a(10, 0.8f), b(10, 0.8f);
  std::unordered_map<uint64_t, CountedRecord*> ma, mb;
  for (int step = 0; step < 4000; ++step) {
    // Only 300 keys for some 2800 puts, so most puts replace a record and exercise that path as
    // well as insertion.
    uint64_t key = rng() % 300;
    int op = int(rng() % 100);
    if (op < 70) {
      CountedRecord* r = recs.make();
      ASSERT_TRUE(a.put(key, r));
      ma[key] = r;
    } else if (op < 97) {
      a.mergeInto(b);
      // On a shared key the record from a wins in b, and a itself keeps its entries.
      for (auto& kv : ma) mb[kv.first] = kv.second;
    } else if (rng() & 1) {
      a.clear();
      ma.clear();
    } else {
      b.clear();
      mb.clear();
    }
    ASSERT_EQ(a.count(), int(ma.size()));
    ASSERT_EQ(b.count(), int(mb.size()));
  }
  // Counts were compared at each step, contents only here; keys that are absent from the model
  // must give null.
  for (uint64_t key = 0; key < 300; ++key) {
    auto ia = ma.find(key);
    EXPECT_EQ(a.find(key), ia == ma.end() ? nullptr : ia->second);
    auto ib = mb.find(key);
    EXPECT_EQ(b.find(key), ib == mb.end() ? nullptr : ib->second);
  }
}

TEST(TrackingMap, KeysSharingAHomeSlotAreAllKept) {
  Records recs;
  TrackingMap m(10, 0.8f);
  // Home slots are computed at the starting capacity. They stay valid because twelve entries are
  // below the load at which sixteen slots double.
  int home = m.homeSlot(1);
  std::vector<uint64_t> same;
  for (uint64_t k = 2; same.size() < 12; ++k)
    if (m.homeSlot(k) == home) same.push_back(k);
  for (uint64_t k : same) ASSERT_TRUE(m.put(k, recs.make()));
  EXPECT_GT(m.neighbourhood(), 4);  // twelve keys cannot sit within four slots of one home
  EXPECT_EQ(m.count(), 12);
  for (size_t i = 0; i < same.size(); ++i) EXPECT_EQ(m.find(same[i]), recs.all[i]);
}

TEST(TrackingMap, RecordsAreSharedAndFreedWithTheirLastReference) {
  int64_t before = lumostub::liveBlocks();
  {
    TrackingMap a(10, 0.8f), b(10, 0.8f);
    CountedRecord* r = lumostub::newCountedRecord(16);
    a.put(7, r);
    a.mergeInto(b);
    EXPECT_EQ(b.find(7), r);
    // One reference each for the creator, a and b. The release and the clear below take away two,
    // and b's keeps r readable for the last check.
    EXPECT_EQ(r->refCount.load(), 3);
    LumoUtils::releaseRecordRef(r);
    a.clear();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(r->refCount.load(), 1);
    CountedRecord* s = lumostub::newCountedRecord(16);
    b.put(7, s);  // replaces r, which goes with its last reference
    LumoUtils::releaseRecordRef(s);
  }
  EXPECT_EQ(lumostub::liveBlocks(), before);
}

TEST(TrackingMap, AFailedGrowthLeavesTheMapAsItWas) {
  Records recs;
  TrackingMap m(10, 0.8f);
  for (uint64_t k = 1; k <= 13; ++k) ASSERT_TRUE(m.put(k, recs.make()));
  // Made before the failure is armed, so that the failing allocation is the one for growth inside
  // put.
  CountedRecord* extra = recs.make();
  lumostub::failNthAllocation(1);
  // With 13 of 16 slots filled this put has to grow first. When that fails it must report false
  // and leave the old slots in use.
  EXPECT_FALSE(m.put(100, extra));
  lumostub::resetAllocationHooks();
  EXPECT_EQ(m.count(), 13);
  EXPECT_EQ(m.find(100), nullptr);
  for (uint64_t k = 1; k <= 13; ++k) EXPECT_EQ(m.find(k), recs.all[k - 1]);
}
