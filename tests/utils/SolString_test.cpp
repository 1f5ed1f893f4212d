// SolString: capacity rule, editing, search, formatting, the wide copy and the record reader.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <unistd.h>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>
#include "SolString.h"

using SOLUtils::SolString;

namespace {
// Builds from pointer and length instead of as a C string, so a zero byte inside the text is
// compared too; the short-read test below depends on this.
std::string str(const SolString& s) { return std::string(s.text(), s.length()); }

// Clears the allocation hooks when the test's scope ends, even after an early return, so a failure
// that is still armed cannot hit a later test.
struct AllocHooksReset {
  ~AllocHooksReset() { lumostub::resetAllocationHooks(); }
};
}  // namespace

TEST(SolString, DefaultIsEmptyWithCapacityTwo) {
  SolString s;
  EXPECT_EQ(s.capacity(), 2);
  EXPECT_EQ(s.length(), 0);
  EXPECT_STREQ(s.text(), "");
  EXPECT_EQ(s.lastChar(), 0);
}

// The rows fit capacity = n + n/8 + 2 in whole numbers: 100 + 12 + 2 = 114 and 1000 + 125 + 2 =
// 1127. The block adds 17 bytes, so 114 becomes 131.
TEST(SolString, CapacityAndBlockSizeFollowTheRule) {
  AllocHooksReset reset;
  struct Row {
    int n, capacity, blockBytes;
  } rows[] = {{0, 2, 19}, {1, 3, 20}, {8, 11, 28}, {10, 13, 30}, {100, 114, 131}, {1000, 1127, 1144}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.n);
    std::string x(r.n, 'x');
    // The block is exactly capacity + 17 bytes: one byte less is refused, that size is enough.
    lumostub::failAllocationsFrom(r.blockBytes);
    {
      SolString s(x.c_str());
      EXPECT_EQ(s.capacity(), 0) << "a refused first block leaves the shared empty text";
      EXPECT_STREQ(s.text(), "");
    }
    // The hook refuses requests from the given size upwards, so one more than blockBytes lets
    // exactly this block through.
    lumostub::failAllocationsFrom(r.blockBytes + 1);
    SolString s(x.c_str());
    EXPECT_EQ(s.capacity(), r.capacity);
    EXPECT_EQ(s.length(), r.n);
    lumostub::resetAllocationHooks();
    SolString t;
    EXPECT_TRUE(t.reserve(r.n));
    // A default string already has capacity 2, enough for 0 or 1 characters, so reserve(1) stays
    // at 2 although constructing from one character gives 3.
    EXPECT_EQ(t.capacity(), r.n < 2 ? 2 : r.capacity) << "reserve keeps a block that fits";
  }
}

TEST(SolString, AppendingCharactersGrowsAtTheCapacity) {
  SolString s;
  std::vector<std::pair<int, int>> grown;  // (length reached, new capacity)
  int cap = s.capacity();
  for (int i = 0; i < 9; ++i) {
    s += static_cast<char>('a' + i);
    if (s.capacity() != cap) grown.emplace_back(s.length(), s.capacity());
    cap = s.capacity();
  }
  // A block is replaced as soon as the new length reaches the capacity, not after passing it: the
  // second character meets capacity 2 and gives 2 + 0 + 2 = 4, the eighth meets 8 and gives 8 + 1
  // + 2 = 11.
  std::vector<std::pair<int, int>> expected = {{2, 4}, {4, 6}, {6, 8}, {8, 11}};
  EXPECT_EQ(grown, expected);
  EXPECT_EQ(str(s), "abcdefghi");
}

TEST(SolString, NullAssignmentAndComparison) {
  SolString s("abc");
  EXPECT_FALSE(s == nullptr);
  // The cast picks the narrow overload, as a bare null would also fit the char16_t one. Assigning
  // null empties the string, and an empty string compares equal to both null and "".
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s.length(), 0);
  EXPECT_TRUE(s == nullptr);
  EXPECT_TRUE(s == "");
  SolString w(static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(w == nullptr);
}

TEST(SolString, AppendsIncludingItsOwnText) {
  SolString s("abc");
  // Source and target are the same object, so the old characters must stay readable until they
  // have been copied.
  s += s;
  EXPECT_EQ(str(s), "abcabc");
  s += s.text() + 4;  // a piece of the own text while the block grows
  EXPECT_EQ(str(s), "abcabcbc");
  // The source lies three characters into the target's own text, so a copy within the same block
  // has to cope with overlapping ranges.
  s = s.text() + 3;  // assignment from inside
  EXPECT_EQ(str(s), "abcbc");
  SolString t = SolString("x") + s + "y";
  EXPECT_EQ(str("<" + t), "<xabcbcy");
  SolString empty;
  empty += "";
  EXPECT_EQ(empty.capacity(), 2);
}

// Matches are taken from left to right without overlap, so "aaa" holds "aa" once and keeps its
// last "a". An empty replacement deletes the match, while a null one, like a null or empty search
// text, changes nothing and returns 0.
TEST(SolString, ReplaceTable) {
  struct Row {
    const char *text, *what, *with;
    int count;
    const char* result;
  } rows[] = {
      {"aaaa", "aa", "b", 2, "bb"},
      {"banana", "a", "xy", 3, "bxynxynxy"},
      {"abab", "ab", "cd", 2, "cdcd"},
      {"aaa", "aa", "bb", 1, "bba"},
      {"a.b.c", ".", "", 2, "abc"},
      {"abc", "abc", "", 1, ""},
      {"ab", "abc", "x", 0, "ab"},
      {"abc", "x", "yy", 0, "abc"},
      {"abc", "", "y", 0, "abc"},
      {"abc", nullptr, "y", 0, "abc"},
      {"abc", "b", nullptr, 0, "abc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    SolString s(r.text);
    EXPECT_EQ(s.replace(r.what, r.with), r.count);
    EXPECT_EQ(str(s), r.result);
  }
  SolString s("abab");
  const char* before = s.text();
  EXPECT_EQ(s.replace("ab", "cd"), 2);
  EXPECT_EQ(s.text(), before) << "equal lengths replace in place";
  // Both matches must receive the text as it was before the call: "a" + "aXbX" + "b" + "aXbX".
  // Reading the replacement from a half-edited buffer would give something else.
  SolString self("aXbX");
  EXPECT_EQ(self.replace("X", self.text()), 2);  // the replacement is the own text
  EXPECT_EQ(str(self), "aaXbXbaXbX");
}

// A negative position counts as 0 without shortening the length, so (-2, 3) gives "abc". With (1,
// 2147483647) the sum of both would overflow an int; the length has to be limited to the 5
// characters that remain.
TEST(SolString, SubstrTable) {
  struct Row {
    int pos, len;
    const char* result;
  } rows[] = {{-2, 3, "abc"}, {4, 10, "ef"}, {7, 2, ""}, {0, 0, ""}, {2, -1, ""},
              {0, 6, "abcdef"}, {1, 2147483647, "bcdef"}};
  SolString s("abcdef");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pos);
    EXPECT_EQ(str(s.substr(r.pos, r.len)), r.result);
  }
}

// An empty search text is found at the start position itself as long as that is not beyond the
// length: in "abc" start 3 gives 3, but start 4 gives -1.
TEST(SolString, FindTable) {
  struct Row {
    const char* text;
    const char* s;  // null: search for the character c
    char c;
    int start, index;
  } rows[] = {
      {"abc", "", 0, 0, 0},        {"abc", nullptr, 'c', 3, -1}, {"abc", nullptr, 'c', 0, 2},
      {"banana", nullptr, 'a', 2, 3}, {"abcabc", "bc", 0, 2, 4},  {"abc", "", 0, 3, 3},
      {"abc", "", 0, 4, -1},       {"abc", "abcd", 0, 0, -1},    {"abc", "abc", 0, 0, 0},
      {"abc", "bc", 0, 2, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " " + (r.s ? r.s : std::string(1, r.c)));
    SolString s(r.text);
    EXPECT_EQ(r.s ? s.find(r.s, r.start) : s.find(r.c, r.start), r.index);
  }
}

TEST(SolString, TruncateRemoveLastToLowerSetLength) {
  SolString s("abc");
  s.truncate(-5);
  EXPECT_EQ(s.length(), 0);
  s.removeLast();
  EXPECT_EQ(s.length(), 0);
  s = "abc";
  s.truncate(7);
  EXPECT_EQ(str(s), "abc");
  s.removeLast();
  EXPECT_EQ(str(s), "ab");
  EXPECT_EQ(s.lastChar(), 'b');

  // '[' and '@' are the direct neighbours of 'Z' and 'A' in ASCII and catch a range that is off by
  // one; the byte C4 shows that values above 0x7F are left alone.
  SolString t("ABC-xyz\xC4[@Z");
  t.toLower();
  EXPECT_EQ(str(t), "abc-xyz\xC4[@z");
  EXPECT_EQ(t.lastChar(), 'z');
  t = "ab\xE9";
  // The last character comes back as an unsigned value, 233 here, and not as the negative number a
  // signed char would give.
  EXPECT_EQ(t.lastChar(), 0xE9);

  SolString d;
  ASSERT_TRUE(d.reserve(10));
  std::strcpy(d.text(), "hello");
  // After text has been written straight into the buffer the stored length is stale; setLength
  // without an argument measures up to the first zero. With an argument it also ends the text
  // there, or the next check would still see "hello".
  d.setLength();
  EXPECT_EQ(str(d), "hello");
  d.setLength(2);
  EXPECT_STREQ(d.text(), "he");
}

TEST(SolString, FormatGrowsByTheRule) {
  SolString s;
  s.format("%0300d", 7);
  EXPECT_EQ(s.length(), 300);
  // The same rule as for construction: 300 + 37 + 2 = 339.
  EXPECT_EQ(s.capacity(), 339);
  EXPECT_EQ(str(s), std::string(299, '0') + "7");
  s.format("%s|%d|%.2f|%c", "ab", -3, 2.5, 'z');  // both passes read the same arguments
  EXPECT_EQ(str(s), "ab|-3|2.50|z");
  EXPECT_EQ(s.capacity(), 339) << "storage is never given back";
  EXPECT_EQ(str(SolString::formatted("%d-%s-%f", 1, "a", 2.5)), "1-a-2.500000");
}

TEST(SolString, FormatErrorKeepsTheOldTextUpToItsFirstZero) {
  std::setlocale(LC_ALL, "C");  // no wide character above 0x7F converts here
  SolString s("abcdef");
  // Puts a zero inside the text while the stored length is still 6, so the result shows that the
  // length is measured again after the failed conversion.
  s.text()[3] = 0;
  s.format("%ls", L"\u00e9");
  EXPECT_EQ(s.length(), 3);
  EXPECT_STREQ(s.text(), "abc");
}

TEST(SolString, FormatWithArgumentsFromItsOwnText) {
  SolString s("hello");
  // The arguments point into the block that is being replaced, so it must not be released before
  // the 12 characters of the result are written.
  s.format("%s %s!", s.text(), s.text());  // needs a new block
  EXPECT_EQ(str(s), "hello hello!");
  SolString big;
  ASSERT_TRUE(big.reserve(100));
  big = "abc";
  // Nothing has to grow here, but formatting directly into the block would overwrite "abc" while
  // the arguments still read it.
  big.format("x%sy%s", big.text(), big.text());  // fits the old block
  EXPECT_EQ(str(big), "xabcyabc");
}

TEST(SolString, WideCopySurvivesEditsAndIsSizedForEscapes) {
  SolString s("A\xE9" "b");
  const char16_t* w = s.wstr();
  // The byte E9 is not valid UTF-8 before 'b' and turns into the surrogate pair DBC0, DC00 + E9.
  // Three bytes thus become four units, so a wide buffer sized by the byte count alone would be
  // too small.
  std::u16string expected = {0x41, 0xDBC0, 0xDCE9, 0x62};
  EXPECT_EQ(std::u16string(w), expected);
  s.format("%0300d", 1);
  s += "more";
  EXPECT_EQ(std::u16string(w), expected) << "the wide copy lives until the next wstr";
  SolString back(s.wstr());
  EXPECT_EQ(str(back), str(s));

  SolString x(SolString("A\xE9" "b").wstr());  // invalid bytes survive wide and back
  EXPECT_EQ(str(x), "A\xE9" "b");
  SolString u(u"\u00e9\U0001F600");
  EXPECT_EQ(str(u), "\xC3\xA9\xF0\x9F\x98\x80");
  u += u"!";
  // The source is the buffer that belongs to u itself, so it has to stay intact until the
  // conversion back is done.
  u = u.wstr();  // from its own wide copy
  EXPECT_EQ(str(u), "\xC3\xA9\xF0\x9F\x98\x80!");
}

TEST(SolString, RefusedFirstBlockLeavesAUsableEmptyString) {
  AllocHooksReset reset;
  lumostub::failNthAllocation(1);
  SolString a;
  // Armed again, because the hook fails a single allocation. Now a and b both lack a block, and a
  // write through a into the shared empty text would show up in b.
  lumostub::failNthAllocation(1);
  SolString b;
  EXPECT_EQ(a.capacity(), 0);
  EXPECT_EQ(a.wstr()[0], 0);
  a += "abc";
  EXPECT_EQ(str(a), "abc");
  EXPECT_STREQ(b.text(), "") << "the shared empty text is never written";
  // Both calls would normally set a terminating zero; without a block they must leave the storage
  // alone.
  b.truncate(0);
  b.setLength(-1);
  EXPECT_EQ(b.length(), 0);
}

// The record reader.
namespace {
// Makes a record: a 4-byte length, lowest byte first, then the body. The two need not agree, which
// is how the corrupt records are made. The unsigned copy keeps the shifts well defined for
// negative lengths.
std::string rec(int32_t n, const std::string& body) {
  std::string r(4, '\0');
  uint32_t u = static_cast<uint32_t>(n);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return r + body;
}

// The stream reads straight from the buffer of data, so data has to outlive it; the destructor
// closes the stream before the members go.
struct MemFile {
  std::string data;
  FILE* f;
  explicit MemFile(std::string d) : data(std::move(d)) {
    f = fmemopen(data.empty() ? nullptr : &data[0], data.size() ? data.size() : 1, "rb");
  }
  ~MemFile() { std::fclose(f); }
};

// A stream that reports a larger size than it delivers, as a file cut while it is read.
struct ShortStream {
  std::string data;
  off64_t pos = 0;
  off64_t claimed;
  static ssize_t readFn(void* c, char* buf, size_t n) {
    auto* s = static_cast<ShortStream*>(c);
    // A seek may have moved the position past the data; the limit of 0 then reports end of file
    // instead of a huge size.
    off64_t left = std::max<off64_t>(0, off64_t(s->data.size()) - s->pos);
    size_t k = std::min(n, static_cast<size_t>(left));
    std::memcpy(buf, s->data.data() + s->pos, k);
    s->pos += off64_t(k);
    return static_cast<ssize_t>(k);
  }
  static int seekFn(void* c, off64_t* off, int whence) {
    auto* s = static_cast<ShortStream*>(c);
    // Seeking from the end uses the claimed size, so a caller that measures the stream this way
    // gets 100 although only 7 bytes can be read.
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->claimed;
    s->pos = base + *off;
    *off = s->pos;
    return 0;
  }
};
}  // namespace

TEST(SolString, ReadsValidRecords) {
  MemFile m(rec(3, "abc") + rec(0, "") + rec(2, "de"));
  SolString s("old text");
  EXPECT_TRUE(s.read(m.f));
  EXPECT_EQ(str(s), "abc");
  EXPECT_EQ(s.length(), 3);
  // A record of length 0 is a success with an empty text, unlike the fourth read, which also
  // leaves the string empty but returns false.
  EXPECT_TRUE(s.read(m.f));
  EXPECT_EQ(s.length(), 0);
  EXPECT_TRUE(s.read(m.f));
  EXPECT_EQ(str(s), "de");
  EXPECT_FALSE(s.read(m.f)) << "no length left";
  EXPECT_EQ(s.length(), 0);
}

TEST(SolString, RefusesCorruptRecordsWithoutLargeBlocks) {
  struct Row {
    const char* what;
    std::string bytes;
    // A position of 4 means that reading stopped right behind the length, with the body untouched;
    // -1 skips the check. The length INT32_MAX - 16 matters because adding the 17 extra bytes of a
    // block would overflow an int.
    long positionAfter;
  } rows[] = {
      {"negative", rec(-1, "abc"), 4},
      {"huge", rec(INT32_MAX, "abc"), 4},
      {"near the limit", rec(INT32_MAX - 16, "abc"), 4},
      {"beyond the end", rec(1000, "abc"), 4},
      {"cut length", std::string("\x03\x00", 2), -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    MemFile m(r.bytes);
    SolString s("old");
    EXPECT_FALSE(s.read(m.f));
    EXPECT_EQ(s.length(), 0);
    EXPECT_STREQ(s.text(), "");
    EXPECT_LT(s.capacity(), 64) << "no block sized by a length the file cannot hold";
    if (r.positionAfter >= 0) {
      EXPECT_EQ(std::ftell(m.f), r.positionAfter);
    }
  }
}

TEST(SolString, ShortReadKeepsTheLengthWithZeros) {
  // The length 8 fits the claimed size of 100, so it is accepted, but only three bytes of the body
  // arrive. The result is false, yet the length stays 8 and the rest is zero.
  ShortStream st{rec(8, "abc"), 0, 100};
  cookie_io_functions_t io = {&ShortStream::readFn, nullptr, &ShortStream::seekFn, nullptr};
  FILE* f = fopencookie(&st, "rb", io);
  ASSERT_NE(f, nullptr);
  SolString s;
  EXPECT_FALSE(s.read(f));
  EXPECT_EQ(s.length(), 8);
  EXPECT_EQ(str(s), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(s.text()[8], 0);
  std::fclose(f);
}

TEST(SolString, ReadsFromAStreamWithoutSize) {
  struct Row {
    std::string bytes;
    bool ok;
    const char* text;
  } rows[] = {{rec(3, "abc"), true, "abc"}, {rec(10, "abc"), false, ""},
              {rec(INT32_MAX, "abc"), false, ""}};
  // A pipe cannot seek, so a length cannot be checked against a file size beforehand. Here a cut
  // record ends up empty, unlike the short stream above.
  for (const Row& r : rows) {
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    ASSERT_EQ(write(fd[1], r.bytes.data(), r.bytes.size()), ssize_t(r.bytes.size()));
    // Without closing the write end the reader would wait for more bytes on the cut records
    // instead of reaching the end.
    close(fd[1]);
    FILE* f = fdopen(fd[0], "rb");
    SolString s;
    EXPECT_EQ(s.read(f), r.ok);
    EXPECT_STREQ(s.text(), r.text);
    EXPECT_LT(s.capacity(), 4 << 20) << "the block grows only with the bytes that arrive";
    std::fclose(f);
  }
}
