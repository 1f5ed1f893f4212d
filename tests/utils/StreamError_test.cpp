// Error records: message bounds, chains and their release, the holder, and no leaked record.
#include <gtest/gtest.h>
#include <string>
#include "StreamError.h"

TEST(StreamError, MessageIsCutTo510Characters) {
  int64_t live = liveStreamErrorCount();
  StreamError* e = nullptr;
  std::string big(600, 'x');
  // Formatting gives 600 characters; the record keeps the first 510 and is otherwise complete.
  makeStreamError(&e, "PStream::Truncate", -1, "%s", big.c_str());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->message), std::string(510, 'x'));
  EXPECT_STREQ(e->location, "PStream::Truncate");
  EXPECT_EQ(e->code, -1);
  EXPECT_EQ(e->cause, nullptr);
  EXPECT_EQ(e->refCount, 1);
  EXPECT_EQ(liveStreamErrorCount(), live + 1);
  e->release();
  EXPECT_EQ(liveStreamErrorCount(), live);
}

TEST(StreamError, ChainsReleaseTheirCauses) {
  int64_t live = liveStreamErrorCount();
  StreamError* e = nullptr;
  makeStreamError(&e, "a", -1, "first %d", 1);
  StreamError* first = e;
  // Each chained call makes the record in the slot the cause of the new one, then puts the new one
  // in the slot, giving c, then b, then first. The null format leaves b with an empty message.
  makeChainedStreamError(&e, "b", -2, nullptr);
  makeChainedStreamError(&e, "c", -3, "third");
  ASSERT_EQ(e->cause->cause, first);
  EXPECT_STREQ(e->cause->message, "");
  EXPECT_EQ(e->cause->code, -2);
  EXPECT_STREQ(first->message, "first 1");
  EXPECT_EQ(liveStreamErrorCount(), live + 3);
  first->addRef();  // someone else still holds the root cause
  // Frees c and b and drops b's hold on first, whose count goes from 2 to 1.
  e->release();
  EXPECT_EQ(liveStreamErrorCount(), live + 1);
  EXPECT_EQ(first->refCount, 1);
  first->release();
  EXPECT_EQ(liveStreamErrorCount(), live);
}

TEST(StreamError, MakingIntoAFilledSlotReleasesTheOldRecord) {
  int64_t live = liveStreamErrorCount();
  StreamError* e = nullptr;
  makeStreamError(&e, "a", -1, "old");
  // The slot holds the only reference to the old record; without a release here the count would
  // stand at live + 2.
  makeStreamError(&e, "b", -1, "new");
  EXPECT_STREQ(e->message, "new");
  EXPECT_EQ(liveStreamErrorCount(), live + 1);
  e->release();
  EXPECT_EQ(liveStreamErrorCount(), live);
}

TEST(StreamError, LongChainReleasesWithoutRecursion) {
  int64_t live = liveStreamErrorCount();
  StreamError* e = nullptr;
  // A release that called itself for each cause would nest 200000 calls deep here and could
  // exhaust the stack.
  for (int i = 0; i < 200000; ++i) makeChainedStreamError(&e, "x", -1, nullptr);
  e->release();
  EXPECT_EQ(liveStreamErrorCount(), live);
}

TEST(StreamError, HolderAdoptsAndShares) {
  int64_t live = liveStreamErrorCount();
  {
    StreamErrorRef r;
    EXPECT_FALSE(r);
    StreamError* e = nullptr;
    makeStreamError(&e, "a", -1, "m");
    r = e;  // adopts the one reference
    EXPECT_EQ(r->refCount, 1);
    StreamErrorRef copy(r);
    EXPECT_EQ(e->refCount, 2);
    StreamError* f = nullptr;
    makeStreamError(&f, "b", -1, "n");
    // Taking f drops r's reference to e, so copy is the last holder and e goes when copy leaves
    // the scope.
    r = f;
    EXPECT_EQ(e->refCount, 1);
    r = nullptr;
    EXPECT_EQ(liveStreamErrorCount(), live + 1);
  }
  EXPECT_EQ(liveStreamErrorCount(), live);
}
