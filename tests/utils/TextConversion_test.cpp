// UTF-8 <-> UTF-16 conversion: hand-computed vectors, output bounds, and round trips of random
// byte strings against a reference encoder.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "TextConversion.h"

namespace {
// Counts with a null output first, then converts into exactly n + 1 units. The 0xFFFF filler makes
// a missing terminator visible. Input goes in through c_str(), so a zero byte inside it would end
// the conversion early.
std::u16string toUtf16(const std::string& bytes) {
  int n = utf8ToUtf16(bytes.c_str(), nullptr, 0);
  std::u16string out(static_cast<size_t>(n) + 1, u'\xFFFF');
  EXPECT_EQ(utf8ToUtf16(bytes.c_str(), &out[0], n + 1), n);
  EXPECT_EQ(out[n], 0);
  out.resize(n);
  return out;
}

// The reverse direction with the same two passes: both must give the same n, and the 0x7F filler
// shows whether the terminator was written.
std::string toUtf8(const std::u16string& units) {
  int n = utf16ToUtf8(units.c_str(), nullptr, 0);
  std::string out(static_cast<size_t>(n) + 1, '\x7F');
  EXPECT_EQ(utf16ToUtf8(units.c_str(), &out[0], n + 1), n);
  EXPECT_EQ(out[n], 0);
  out.resize(n);
  return out;
}

const char16_t H = 0xDBC0;  // high unit of every byte escape
// With H this forms the surrogate pair of U+100000 + byte: 0xC3 becomes DBC0 DCC3, which is
// U+1000C3.
char16_t esc(unsigned byte) { return static_cast<char16_t>(0xDC00 + byte); }

// Reference UTF-8 and UTF-16 encoders of one code point.
void refEncode(uint32_t cp, std::string* u8, std::u16string* u16) {
  // Surrogates and values above U+10FFFF are encoded without complaint, so the caller has to keep
  // them out.
  if (cp < 0x80) {
    *u8 += char(cp);
  } else if (cp < 0x800) {
    *u8 += char(0xC0 | (cp >> 6));
    *u8 += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *u8 += char(0xE0 | (cp >> 12));
    *u8 += char(0x80 | ((cp >> 6) & 0x3F));
    *u8 += char(0x80 | (cp & 0x3F));
  } else {
    *u8 += char(0xF0 | (cp >> 18));
    *u8 += char(0x80 | ((cp >> 12) & 0x3F));
    *u8 += char(0x80 | ((cp >> 6) & 0x3F));
    *u8 += char(0x80 | (cp & 0x3F));
  }
  // For U+1F600, 0xF600 >> 10 is 0x3D, giving D83D, and the low ten bits are 0x200, giving DE00.
  // The low unit needs no subtraction because 0x10000 has no bits there.
  if (cp < 0x10000) {
    *u16 += char16_t(cp);
  } else {
    *u16 += char16_t(0xD800 + ((cp - 0x10000) >> 10));
    *u16 += char16_t(0xDC00 + (cp & 0x3FF));
  }
}
}  // namespace

// Malformed input is escaped byte by byte, never dropped or replaced. The "escape range" row is
// well-formed UTF-8 for U+10003F, but as a character it would give DBC0 DC3F, the same form as an
// escaped byte, so its four bytes are escaped one by one too.
TEST(TextConversion, Utf8Vectors) {
  struct Row {
    const char* what;
    std::string in;
    std::u16string out;
  } rows[] = {
      {"two-byte", "A\xC3\xA9", {0x41, 0xE9}},
      {"cut at the end", "A\xC3", {0x41, H, esc(0xC3)}},
      {"cut by ASCII", "\xC3" "A", {H, esc(0xC3), 0x41}},
      {"overlong zero", "\xC0\x80", {H, esc(0xC0), H, esc(0x80)}},
      {"overlong three-byte", "\xE0\x9F\xBF", {H, esc(0xE0), H, esc(0x9F), H, esc(0xBF)}},
      {"stray continuation", "a\x80", {0x61, H, esc(0x80)}},
      {"euro", "\xE2\x82\xAC", {0x20AC}},
      {"U+FFFF", "\xEF\xBF\xBF", {0xFFFF}},
      {"U+1F600", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {H, esc(0xF4), H, esc(0x90), H, esc(0x80), H, esc(0x80)}},
      {"escape range", "\xF4\x80\x80\xBF", {H, esc(0xF4), H, esc(0x80), H, esc(0x80), H, esc(0xBF)}},
      {"encoded surrogate", "\xED\xA0\x80", {H, esc(0xED), H, esc(0xA0), H, esc(0x80)}},
      {"five-byte lead", "\xF8\x88\x80\x80\x80",
       {H, esc(0xF8), H, esc(0x88), H, esc(0x80), H, esc(0x80), H, esc(0x80)}},
      {"FF", "\xFF", {H, esc(0xFF)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(toUtf16(r.in), r.out);
    EXPECT_EQ(toUtf8(r.out), r.in) << "every byte string comes back unchanged";
  }
}

// Checked in one direction only, because units need not come back: an unpaired D800 becomes ED A0
// 80, which the other conversion turns into three escape pairs.
TEST(TextConversion, Utf16Vectors) {
  struct Row {
    const char* what;
    std::u16string in;
    std::string out;
  } rows[] = {
      {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"escapes", {H, esc(0xC0), H, esc(0x80)}, "\xC0\x80"},
      {"unpaired high", {0xD800, 0x41}, "\xED\xA0\x80" "A"},
      {"unpaired low", {0xDC00}, "\xED\xB0\x80"},
      {"two highs", {0xD800, 0xD83D, 0xDE00}, "\xED\xA0\x80\xF0\x9F\x98\x80"},
      {"U+00E9", {0xE9}, "\xC3\xA9"},
      {"U+07FF", {0x7FF}, "\xDF\xBF"},
      {"U+0800", {0x800}, "\xE0\xA0\x80"},
      // Below the byte escapes only non-ASCII bytes come back; others stay characters, so no
      // wide character turns into ASCII or into a terminator.
      {"U+100041", {H, esc(0x41)}, "\xF4\x80\x81\x81"},
      {"U+100000", {H, esc(0x00)}, "\xF4\x80\x80\x80"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(toUtf8(r.in), r.out);
  }
}

TEST(TextConversion, OutputSizeBounds) {
  char16_t w[6];
  // The '#' filler tells units that were written from units that were left alone.
  std::fill(w, w + 6, u'#');
  EXPECT_EQ(utf8ToUtf16("abc", w, 2), 2);
  EXPECT_EQ(std::u16string(w, 3), u"ab#") << "no terminator without room";
  EXPECT_EQ(utf8ToUtf16("abc", nullptr, 1), 3) << "counting ignores the size";

  // A pair needs three units of room; otherwise the output is terminated there.
  std::fill(w, w + 6, u'#');
  // After 'a' two units remain, enough for the pair but not for its terminator, so the pair is
  // left out and the zero goes to index 1.
  EXPECT_EQ(utf8ToUtf16("a\xF0\x9F\x98\x80", w, 3), 1);
  EXPECT_EQ(std::u16string(w, 3), std::u16string(u"a\0#", 3));
  std::fill(w, w + 6, u'#');
  EXPECT_EQ(utf8ToUtf16("a\xF0\x9F\x98\x80", w, 4), 3);
  EXPECT_EQ(std::u16string(w, 5), std::u16string(u"a\xD83D\xDE00\0#", 5));
  std::fill(w, w + 6, u'#');
  EXPECT_EQ(utf8ToUtf16("a\xC3", w, 3), 1) << "an escape pair needs the same room";
  std::fill(w, w + 6, u'#');
  // Size 0 has no room even for a terminator, so the buffer stays untouched.
  EXPECT_EQ(utf8ToUtf16("abc", w, 0), 0);
  EXPECT_EQ(w[0], u'#');

  char b[6];
  std::fill(b, b + 6, '#');
  EXPECT_EQ(utf16ToUtf8(u"\u00e9", b, 1), 0) << "a sequence is written whole or not at all";
  EXPECT_EQ(std::string(b, 2), std::string("\0#", 2));
  std::fill(b, b + 6, '#');
  // Unlike a pair in the other direction, a byte sequence may fill the buffer exactly: both bytes
  // are written and no terminator follows.
  EXPECT_EQ(utf16ToUtf8(u"\u00e9", b, 2), 2);
  EXPECT_EQ(std::string(b, 3), "\xC3\xA9#");
  EXPECT_EQ(utf16ToUtf8(u"\U0001F600", nullptr, 0), 4);
}

TEST(TextConversion, RandomBytesRoundTripWithinBounds) {
  std::mt19937 rng(20210);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  for (int iter = 0; iter < 3000; ++iter) {
    // Valid characters (checked against the reference encoder) mixed with random bytes.
    std::string bytes, validRun;
    std::u16string validUnits;
    // Every third round holds valid characters only, so its units can be compared with the
    // reference. In the mixed rounds validUnits has no entry for the random bytes, and only the
    // round trip and the bounds are checked.
    bool allValid = iter % 3 == 0;
    int parts = static_cast<int>(pick(0, 24));
    for (int p = 0; p < parts; ++p) {
      if (allValid || pick(0, 1)) {
        uint32_t cp;
        do {
          // About a quarter of the draws are ASCII. Surrogates are redrawn because they are not
          // characters in UTF-8, and U+100000 to U+1000FF because the converter escapes their
          // bytes, where the reference would give a plain pair.
          cp = pick(0, 3) == 0 ? pick(1, 0x7F) : pick(0x80, 0x10FFFF);
        } while ((cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x100000 && cp <= 0x1000FF));
        refEncode(cp, &bytes, &validUnits);
      } else {
        // Starts at 1, since a zero byte would end the C string.
        bytes += static_cast<char>(pick(1, 255));
      }
    }
    SCOPED_TRACE(iter);
    int count = utf8ToUtf16(bytes.c_str(), nullptr, 0);
    std::u16string full = toUtf16(bytes);
    ASSERT_EQ(static_cast<int>(full.size()), count);
    if (allValid) {
      ASSERT_EQ(full, validUnits);
    }
    ASSERT_EQ(toUtf8(full), bytes);

    // Any output size: never beyond it, a prefix of the full result, terminated iff room remains.
    int size = static_cast<int>(pick(0, static_cast<uint32_t>(count) + 1));
    // The size runs from 0 to count + 1, covering no room, a cut and a full fit with terminator.
    // The four extra units catch writes past the size.
    std::vector<char16_t> w(static_cast<size_t>(size) + 4, u'#');
    int n = utf8ToUtf16(bytes.c_str(), w.data(), size);
    ASSERT_LE(n, size);
    ASSERT_EQ(std::u16string(w.data(), n), full.substr(0, n));
    // Starts after index n, which the next check covers, and includes the units between the
    // terminator and the size: the unused room must not be touched either.
    for (int i = n + 1; i < size + 4; ++i) ASSERT_EQ(w[i], u'#') << i;
    // When n equals size, w[n] is already the first extra unit and must still hold the filler.
    ASSERT_EQ(w[n], n < size ? u'\0' : u'#');

    int bytesCount = utf16ToUtf8(full.c_str(), nullptr, 0);
    // The same checks for the byte direction, with full as input, so that bytes serves as the
    // expected result.
    int bsize = static_cast<int>(pick(0, static_cast<uint32_t>(bytesCount) + 1));
    std::vector<char> b(static_cast<size_t>(bsize) + 4, '#');
    int m = utf16ToUtf8(full.c_str(), b.data(), bsize);
    ASSERT_LE(m, bsize);
    ASSERT_EQ(std::string(b.data(), m), bytes.substr(0, m));
    for (int i = m + 1; i < bsize + 4; ++i) ASSERT_EQ(b[i], '#') << i;
    ASSERT_EQ(b[m], m < bsize ? '\0' : '#');
  }
}

TEST(TextConversion, RandomUnitsKeepTheirCountAndBounds) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 2000; ++iter) {
    std::u16string units;
    int len = static_cast<int>(rng() % 20);
    for (int i = 0; i < len; ++i) {
      uint32_t r = rng() % 4;
      // A quarter of the units come from the surrogate range, mostly unpaired; the others run from
      // 1 to 0xFFFF, because a zero unit would end the string.
      char16_t u = r == 0 ? char16_t(0xD800 + rng() % 0x800) : char16_t(1 + rng() % 0xFFFF);
      units += u;
    }
    SCOPED_TRACE(iter);
    std::string bytes = toUtf8(units);
    int size = static_cast<int>(rng() % (bytes.size() + 2));
    std::vector<char> b(static_cast<size_t>(size) + 4, '#');
    int m = utf16ToUtf8(units.c_str(), b.data(), size);
    ASSERT_LE(m, size);
    ASSERT_EQ(std::string(b.data(), m), bytes.substr(0, m));
    if (m < size) {
      ASSERT_EQ(b[m], 0);
    }
    // Compares bytes and not units, since an unpaired surrogate returns as escapes of its three
    // bytes. The byte string is what must stay the same.
    ASSERT_EQ(toUtf8(toUtf16(bytes)), bytes);
  }
}
