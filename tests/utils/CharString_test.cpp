// CharString: shared buffers, copy on write, resizing, and no leaked block.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <cstdio>
#include "CharString.h"

// Tests a string whose copies share one counted buffer until makeWritable gives a handle its own.
// The first test follows one buffer's count up to 3 and back to 1 as handles split off, with the
// text of the others unchanged. The rest cover null strings, release, raw buffers and a copy that
// runs out of memory.
TEST(CharString, CopiesShareUntilMadeWritable) {
  // Taken before the inner scope, whose end destroys the strings, so the last check also covers
  // what their destructors free.
  int64_t live = lumostub::liveBlocks();
  {
    CharString a("densgate");
    ASSERT_NE(a.handle(), nullptr);
    EXPECT_EQ(a.handle()->refCount, 1);
    CharString b(a);
    CharString c;
    c = b;
    EXPECT_EQ(a.handle(), c.handle());
    EXPECT_EQ(a.handle()->refCount, 3);

    ASSERT_TRUE(CharString::makeWritable(b, 4, true));  // shared: copied, cut to 4
    EXPECT_NE(b.handle(), a.handle());
    EXPECT_STREQ(b.c_str(), "dens");
    EXPECT_STREQ(a.c_str(), "densgate");
    // b has left the shared buffer, so a and c remain: 3 - 1 = 2.
    EXPECT_EQ(a.handle()->refCount, 2);
    EXPECT_EQ(b.handle()->refCount, 1);

    ASSERT_TRUE(CharString::makeWritable(c, 12, false));  // shared, not kept
    EXPECT_STREQ(c.c_str(), "");
    // With c gone too, a is the sole owner, which is what lets the next resize happen in place.
    EXPECT_EQ(a.handle()->refCount, 1);

    CharString::Buffer* before = a.handle();
    ASSERT_TRUE(CharString::makeWritable(a, 20, true));  // unshared: resized in place
    EXPECT_EQ(a.handle(), before);
    EXPECT_STREQ(a.c_str(), "densgate");
    // The bound 13 is the room left: 20 characters less the 8 kept, plus the terminator.
    std::snprintf(a.data() + 8, 13, "%s", "_2021.dll");
    EXPECT_STREQ(a.c_str(), "densgate_2021.dll");

    CharString n;
    ASSERT_TRUE(CharString::makeWritable(n, 3, true));  // null handle: new buffer
    EXPECT_STREQ(n.c_str(), "");
    EXPECT_EQ(n.length(), 0);
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TEST(CharString, NullAndRelease) {
  CharString n(nullptr);
  EXPECT_EQ(n.handle(), nullptr);
  EXPECT_EQ(n.c_str(), nullptr);
  EXPECT_EQ(n.length(), 0);
  CharString s("ab");
  CharString t(s);
  s.release();
  EXPECT_EQ(s.handle(), nullptr);
  EXPECT_EQ(t.handle()->refCount, 1);
  EXPECT_STREQ(t.c_str(), "ab");
}

TEST(CharString, BuffersAndResize) {
  int64_t live = lumostub::liveBlocks();
  CharString::Buffer* b = CharString::allocBuffer(0);
  ASSERT_NE(b, nullptr);
  // Size 0 gives a buffer without text that already counts one owner.
  EXPECT_EQ(b->text, nullptr);
  EXPECT_EQ(b->refCount, 1);
  EXPECT_TRUE(CharString::resizeBuffer(b, 16));
  ASSERT_NE(b->text, nullptr);
  lumostub::failNthAllocation(1);
  EXPECT_FALSE(CharString::resizeBuffer(b, 32));  // failure frees the text
  lumostub::resetAllocationHooks();
  EXPECT_EQ(b->text, nullptr);
  EXPECT_TRUE(CharString::resizeBuffer(b, 8));
  EXPECT_TRUE(CharString::resizeBuffer(b, 0));
  EXPECT_EQ(b->text, nullptr);
  b->freeBlock(b);
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TEST(CharString, FailedCopyOnWriteKeepsTheSharedBuffer) {
  CharString a("abc");
  CharString b(a);
  // The first allocation succeeds, so the failure falls midway through the copy and b must go back
  // to sharing.
  lumostub::failNthAllocation(2);  // the new buffer's text
  EXPECT_FALSE(CharString::makeWritable(b, 3, true));
  lumostub::resetAllocationHooks();
  EXPECT_EQ(b.handle(), a.handle());
  EXPECT_EQ(a.handle()->refCount, 2);
}
