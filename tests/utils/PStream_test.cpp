// PStream's own operations over a SolMemStream: character strings (with a corrupt length),
// integers, and the base Pascal-string forms that SolMemStream itself does not use.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <cstring>
#include <string>
#include "SolMemStream.h"

namespace {
// Turns an operation's result into text and uses up the error: the message is copied first,
// because the object is released here and must not be touched afterwards. An empty string means
// success, and in that case the location is not checked.
std::string msg(StreamError* e, const char* location = nullptr) {
  if (!e) return "";
  std::string m = e->message;
  if (location) {
    EXPECT_STREQ(e->location, location);
  }
  e->release();
  return m;
}

// A memory stream that keeps PStream's own Pascal-string operations.
struct BasePascalStream : SOLUtils::SolMemStream {
  // The qualified call skips virtual dispatch, so PStream's own version runs instead of the
  // SolMemStream override; the same holds for the two reads below.
  StreamError* WritePascalStr(const void* d, uint16_t n, int* c) override {
    return PStream::WritePascalStr(d, n, c);
  }
  StreamError* ReadPascalStr(void* b, uint16_t* n, int* c) override {
    return PStream::ReadPascalStr(b, n, c);
  }
  StreamError* ReadPascalStr1(char* b, uint16_t* n, int* c) override {
    return PStream::ReadPascalStr1(b, n, c);
  }
};
}  // namespace

TEST(PStream, CharStringsRoundTripAndCopyOnWrite) {
  // Compared again at the end: an error object that was created but never released would raise the
  // count.
  int64_t errors = liveStreamErrorCount();
  SOLUtils::SolMemStream s;
  ASSERT_EQ(msg(s.Open()), "");
  CharString a("volgate"), none;
  ASSERT_EQ(msg(s.WriteCharString(a)), "");
  ASSERT_EQ(msg(s.WriteCharString(none)), "");
  ASSERT_EQ(msg(s.WriteCharString(CharString("ab"))), "");
  // Each string is stored as a 4-byte length and its characters, with no terminator. The null
  // string is just the length 0.
  EXPECT_EQ(s.size(), 4 + 7 + 4 + 4 + 2);
  ASSERT_EQ(msg(s.Seek(0)), "");

  CharString shared("xy");
  // Shares the text of shared, so the read below has to give target its own storage instead of
  // writing into the common one.
  CharString target(shared);
  ASSERT_EQ(msg(s.ReadCharString(target)), "");
  EXPECT_STREQ(target.c_str(), "volgate");
  EXPECT_STREQ(shared.c_str(), "xy");  // the other holder keeps its text
  ASSERT_EQ(msg(s.ReadCharString(target)), "");
  EXPECT_EQ(target.handle(), nullptr);  // length 0 releases the handle
  ASSERT_EQ(msg(s.ReadCharString(target)), "");
  EXPECT_STREQ(target.c_str(), "ab");
  EXPECT_EQ(liveStreamErrorCount(), errors);
}

TEST(PStream, CorruptCharStringLengthIsRefusedBeforeAllocating) {
  SOLUtils::SolMemStream s;
  ASSERT_EQ(msg(s.Open()), "");
  // Eight bytes follow the length, so 9 is the smallest length that is too long and INT32_MAX the
  // largest.
  for (int32_t len : {INT32_MAX, 9}) {
    ASSERT_EQ(msg(s.Seek(0)), "");
    ASSERT_EQ(msg(s.writeInt32(len)), "");
    ASSERT_EQ(msg(s.WriteBuffer("12345678", 8)), "");
    ASSERT_EQ(msg(s.Seek(0)), "");
    CharString t("keep");
    lumostub::failAllocationsFrom(64);  // nothing large may be asked for
    std::string m = msg(s.ReadCharString(t), "PStream::ReadCharString");
    lumostub::resetAllocationHooks();
    EXPECT_EQ(m, "expected " + std::to_string(len) + " bytes, got 8");
    EXPECT_STREQ(t.c_str(), "keep");
  }
  // Overwrites just the length. The eight characters written in the loop still follow it, so 8
  // fits exactly and the read succeeds.
  ASSERT_EQ(msg(s.Seek(0)), "");
  ASSERT_EQ(msg(s.writeInt32(8)), "");
  ASSERT_EQ(msg(s.Seek(0)), "");
  CharString t;
  ASSERT_EQ(msg(s.ReadCharString(t)), "");
  EXPECT_STREQ(t.c_str(), "12345678");
  ASSERT_EQ(msg(s.SeekEnd()), "");
  // With no bytes left the length itself cannot be read, so the error comes from ReadBuffer and
  // carries its wording and location.
  EXPECT_EQ(msg(s.ReadCharString(t), "PStream::ReadBuffer"), "Expected 4 bytes, got 0");
}

TEST(PStream, Integers) {
  SOLUtils::SolMemStream s;
  ASSERT_EQ(msg(s.Open()), "");
  int n = 0;
  ASSERT_EQ(msg(s.writeUInt16(0xBEEF, &n)), "");
  EXPECT_EQ(n, 2);
  ASSERT_EQ(msg(s.writeInt32(-2)), "");
  ASSERT_EQ(msg(s.Seek(0)), "");
  unsigned char raw[6];
  ASSERT_EQ(msg(s.ReadBuffer(raw, 6)), "");
  const unsigned char expected[6] = {0xEF, 0xBE, 0xFE, 0xFF, 0xFF, 0xFF};  // little-endian
  EXPECT_EQ(std::memcmp(raw, expected, 6), 0);
  ASSERT_EQ(msg(s.Seek(0)), "");
  uint16_t u = 0;
  int32_t i = 0;
  ASSERT_EQ(msg(s.readUInt16(&u, &n)), "");
  ASSERT_EQ(msg(s.readInt32(&i)), "");
  EXPECT_EQ(u, 0xBEEF);
  EXPECT_EQ(i, -2);
  // At the end of the stream this read reports no error; the count of 0 is the sole sign that
  // nothing was read, so a caller has to look at it.
  ASSERT_EQ(msg(s.readUInt16(&u, &n)), "");
  EXPECT_EQ(n, 0);
}

TEST(PStream, BasePascalStrings) {
  int64_t errors = liveStreamErrorCount();
  BasePascalStream s;
  ASSERT_EQ(msg(s.Open()), "");
  int count = 0;
  ASSERT_EQ(msg(s.WritePascalStr("abc", 3, &count)), "");
  // Pascal strings have a 2-byte length: 2 + 3 = 5 here, 2 for the empty string, 7 in all.
  EXPECT_EQ(count, 5);
  ASSERT_EQ(msg(s.WritePascalStr("", 0, &count)), "");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(s.size(), 7);

  ASSERT_EQ(msg(s.Seek(0)), "");
  char buf[8] = "zzzzzzz";
  // A value the read has to replace with the real length, 3.
  uint16_t len = 99;
  ASSERT_EQ(msg(s.ReadPascalStr(buf, &len, &count)), "");
  EXPECT_EQ(len, 3);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::string(buf, 4), "abcz");  // not terminated

  struct Case {
    uint16_t capacity;
    std::string error;
    uint16_t capacityAfter;
    const char* text;
  };
  // The capacity must cover the terminator, so 4 is the least that holds "abc". A refused read
  // changes neither buffer nor capacity; a successful one sets the capacity variable to the
  // length, without the terminator.
  const Case cases[] = {
      {3, "Buffer length = 3 too short for 3 characters", 3, "zzzzzzz"},
      {4, "", 3, "abc"},
      {8, "", 3, "abc"},
  };
  for (const Case& c : cases) {
    // Each case rereads the first string, and the buffer is refilled so that text left by one case
    // cannot pass for the result of the next.
    ASSERT_EQ(msg(s.Seek(0)), "");
    std::strcpy(buf, "zzzzzzz");
    uint16_t cap = c.capacity;
    EXPECT_EQ(msg(s.ReadPascalStr1(buf, &cap, &count), "PStream::ReadPascalStr1"), c.error);
    EXPECT_EQ(cap, c.capacityAfter);
    EXPECT_STREQ(buf, c.text);
  }
  // The empty string leaves buffer and capacity alone.
  std::strcpy(buf, "zzzzzzz");
  uint16_t cap = 8;
  // Offset 5 is where the empty string starts, just after the five bytes of "abc".
  ASSERT_EQ(msg(s.Seek(5)), "");
  ASSERT_EQ(msg(s.ReadPascalStr1(buf, &cap, &count)), "");
  EXPECT_EQ(cap, 8);
  EXPECT_STREQ(buf, "zzzzzzz");
  // At the end: the length itself is short.
  EXPECT_EQ(msg(s.ReadPascalStr(buf, &len, &count), "PStream::ReadPascalStr"),
            "expected 2 bytes, got 0");
  // A failed read of the length sets len to 0 rather than leaving the earlier 3.
  EXPECT_EQ(len, 0);
  EXPECT_EQ(liveStreamErrorCount(), errors);
}
