// Frame tokens: recognition, formatting, expansion and frame-number recovery, as tables.
#include "cache/FrameTokens.h"
#include <gtest/gtest.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

using SolvaneEnum::expandFrameToken;
using SolvaneEnum::FrameToken;
using SolvaneEnum::frameNumberFromName;
using SolvaneEnum::frameNumberFromPath;
using SolvaneEnum::hasFrameToken;

namespace {

// Copies the result into a std::string, so EXPECT_EQ compares characters and not pointers.
std::string expand(const char* pattern, int frame, const char* text = "") {
  return expandFrameToken(pattern, frame, text).text();
}

struct FormatCase {
  int n, width;
  bool zero, isUnsigned;
  const char* want;
};

TEST(FrameTokens, FormatsLikePrintf) {
  // The width covers the whole field with its sign, so -5 in width 4 is "-005", and a number
  // longer than the width is not cut. Widths above 15 count as 15: 7 in width 40 gets 14 spaces.
  // INT_MIN gives no text at all, not even as unsigned, which makes INT_MIN + 1 the lowest number
  // that prints.
  const FormatCase cases[] = {
      {5, 4, true, false, "0005"},
      {5, 4, false, false, "   5"},
      {5, 0, false, false, "5"},
      {5, 0, true, false, "5"},
      {-5, 4, true, false, "-005"},
      {-5, 4, false, false, "  -5"},
      {123456, 3, true, false, "123456"},
      {-1, 0, false, true, "4294967295"},
      {-1, 12, true, true, "004294967295"},
      {7, 15, true, false, "000000000000007"},
      {7, 40, false, false, "              7"},
      {INT_MAX, 0, false, false, "2147483647"},
      {INT_MIN + 1, 0, false, false, "-2147483647"},
      {INT_MIN, 0, false, false, ""},
      {INT_MIN, 8, true, false, ""},
      {INT_MIN, 0, false, true, ""},
  };
  for (const FormatCase& c : cases) {
    FrameToken t;
    t.width = c.width;
    t.zeroPad = c.zero;
    t.isUnsigned = c.isUnsigned;
    // 15 characters and the terminator, which is enough only because the width is capped at 15.
    char out[16];
    int len = SolvaneEnum::formatFrameNumber(out, c.n, t);
    EXPECT_STREQ(out, c.want) << c.n << " width " << c.width;
    EXPECT_EQ(len, int(std::string(c.want).size()));
  }
}

// printf itself as the reference, over the digit-count edges, signs and every width.
TEST(FrameTokens, FormatsAsSnprintfForEveryWidth) {
  // INT_MIN is left out because printf would print it while formatFrameNumber returns an empty
  // text.
  const int values[] = {0, 1, -1, 9, -9, 10, -10, 99, 100, -100, 12345, -99999, 1000000000,
                        INT_MAX, INT_MAX - 1, INT_MIN + 1, -1000000000};
  // 17 values, 16 widths and 4 flag pairs make 1088 comparisons. The widths stop at 15, since
  // above that printf pads further and formatFrameNumber does not.
  for (int n : values)
    for (int width = 0; width <= 15; ++width)
      for (bool zero : {false, true})
        for (bool isUnsigned : {false, true}) {
          FrameToken t;
          t.width = width;
          t.zeroPad = zero;
          t.isUnsigned = isUnsigned;
          char want[64];
          if (isUnsigned)
            std::snprintf(want, sizeof want, zero ? "%0*u" : "%*u", width, static_cast<unsigned>(n));
          else
            std::snprintf(want, sizeof want, zero ? "%0*d" : "%*d", width, n);
          char out[16];
          const int len = SolvaneEnum::formatFrameNumber(out, n, t);
          EXPECT_STREQ(out, want) << n << " width " << width << " zero " << zero << " unsigned " << isUnsigned;
          EXPECT_EQ(len, int(std::strlen(want)));
        }
}

// hasToken is separate from want because a pattern can have a token and still expand to itself:
// "/tmp/%d/c.kel" has one only in its folder.
struct ExpandCase {
  const char* pattern;
  int frame;
  const char* want;
  bool hasToken;
};

TEST(FrameTokens, RecognisesAndExpandsTokens) {
  // A width of 100 nines overflows an int if it is simply summed up, so the parser has to stop
  // growing it; the result is still 14 zeros and the 7. The strings must outlive the table, which
  // keeps their c_str() pointers.
  const std::string w100(100, '9');
  const std::string longPrintf = "c_%0" + w100 + "d.kel";
  const std::string longFrame = "c_<frame0" + w100 + ">.kel";
  // A %% pair is stepped over and stays as two characters, so "%%%d" gives "%%7". The printf
  // letters work in either case, but <frame> only in lower case. Flags other than 0, such as '-',
  // make the text no token. A run of '#' gives as many digits as it has signs, up to 12. Only the
  // part after the last slash or backslash is expanded. INT_MIN puts the text argument, here
  // empty, in place of the number.
  const ExpandCase cases[] = {
      {"c_%d.kel", 7, "c_7.kel", true},
      {"c_%04d.kel", 7, "c_0007.kel", true},
      {"c_%4i.kel", 7, "c_   7.kel", true},
      {"c_%0D.kel", 7, "c_7.kel", true},
      {"c_%3I.kel", -2, "c_ -2.kel", true},
      {"c_%u.kel", -1, "c_4294967295.kel", true},
      {"c_%02U.kel", 3, "c_03.kel", true},
      {"c_%20d.kel", 7, "c_              7.kel", true},  // width counts as 15
      {longPrintf.c_str(), 7, "c_000000000000007.kel", true},
      {longFrame.c_str(), 7, "c_000000000000007.kel", true},
      {"c_%%d.kel", 7, "c_%%d.kel", false},
      {"c_%%%d.kel", 7, "c_%%7.kel", true},
      {"c_%x.kel", 7, "c_%x.kel", false},
      {"c_%-4d.kel", 7, "c_%-4d.kel", false},
      {"c_%", 7, "c_%", false},
      {"c_<frame>.kel", 5, "c_5.kel", true},
      {"c_<frame4>.kel", 5, "c_   5.kel", true},
      {"c_<frame04>.kel", 5, "c_0005.kel", true},
      {"c_<frame", 5, "c_<frame", false},
      {"c_<frame4.kel", 5, "c_<frame4.kel", false},
      {"c_<Frame>.kel", 5, "c_<Frame>.kel", false},
      {"c_<frames>.kel", 5, "c_<frames>.kel", false},
      {"c_#.kel", 7, "c_7.kel", true},
      {"c_####.kel", 7, "c_0007.kel", true},
      {"c_##############.kel", 7, "c_000000000007.kel", true},  // 14 '#' give 12 digits
      {"c_%d_<frame>_##.kel", 7, "c_7_7_07.kel", true},
      {"c_%04d.kel", INT_MIN, "c_.kel", true},
      {"/tmp/%d/c_%d.kel", 7, "/tmp/%d/c_7.kel", true},  // folders keep their tokens
      {"/tmp/%d/c.kel", 7, "/tmp/%d/c.kel", true},
      {"d#\\c_%d.kel", 7, "d#\\c_7.kel", true},
      {"plain.kel", 7, "plain.kel", false},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(expand(c.pattern, c.frame), c.want) << c.pattern;
    EXPECT_EQ(hasFrameToken(c.pattern), c.hasToken) << c.pattern;
    // Holding a name against the pattern agrees with the expansion, cut once or not.
    const SolvaneEnum::FramePattern cut(c.pattern);
    // For "c_7.kel" these are "c_7.kelx" and "c_7.ke". A match must use up both the name and the
    // expansion, so a name that runs on or stops one character early is refused.
    const std::string want = c.want, longer = want + "x", shorter = want.substr(0, want.size() - 1);
    EXPECT_TRUE(cut.expandsTo(c.frame, want.c_str())) << c.pattern;
    EXPECT_TRUE(SolvaneEnum::expandsTo(c.pattern, c.frame, "", want.c_str())) << c.pattern;
    for (const std::string& other : {longer, shorter}) {
      EXPECT_FALSE(cut.expandsTo(c.frame, other.c_str())) << c.pattern << " " << other;
      EXPECT_FALSE(SolvaneEnum::expandsTo(c.pattern, c.frame, "", other.c_str())) << c.pattern;
    }
  }
  EXPECT_FALSE(hasFrameToken(nullptr));
  EXPECT_EQ(expand(nullptr, 1), "");
}

TEST(FrameTokens, NoFrameTakesTheTextCutTo15) {
  const int none = SolvaneEnum::kNoFrame;
  // The text replaces the token as it is, without the width: "%04d" becomes "*" and not "000*".
  // This gives the '*' patterns that frameNumberFromName takes.
  EXPECT_EQ(expand("/d/c_%04d.kel", none, "*"), "/d/c_*.kel");
  EXPECT_EQ(expand("/d/c_####_<frame>.kel", none, "*"), "/d/c_*_*.kel");
  // The letters a to o are the first 15, and the rest is dropped.
  EXPECT_EQ(expand("c_%d.kel", none, "abcdefghijklmnopqrst"), "c_abcdefghijklmno.kel");
  EXPECT_EQ(expand("c_%d.kel", none, ""), "c_.kel");
  // A null text acts like an empty one.
  EXPECT_EQ(expandFrameToken("c_%d.kel", none, nullptr).text(), std::string("c_.kel"));
}

struct NameCase {
  const char* name;
  const char* pattern;
  int want;
};

TEST(FrameTokens, FrameNumberFromName) {
  const int none = SolvaneEnum::kNoFrame;
  // Each '*' stands for a number, and several must agree in value: 7 and 0007 do, 7 and 8 do not.
  // The folder is not compared once both sides reach the same separator, but "x/cache_7.kel" fails
  // against a pattern that has no separator. The extension may differ, yet it must be there on
  // both sides or on neither. Leading zeros do not count towards the int range, while 2147483648
  // lies one above it and gives no frame.
  const NameCase cases[] = {
      {"/d/cache_0007.kel", "/d/cache_*.kel", 7},
      {"/d/cache_-3.kel", "/d/cache_*.kel", -3},
      {"/d/cache_7_0007.kel", "/d/cache_*_*.kel", 7},
      {"/d/cache_7_8.kel", "/d/cache_*_*.kel", none},
      {"/d/cache_x.kel", "/d/cache_*.kel", none},
      {"/d/other_7.kel", "/d/cache_*.kel", none},
      {"/d/cache_7.kel", "/d/cache_7.kel", none},  // no '*' matched
      {"/d/cache7", "/d/cache*.kel", none},
      {"/d/cache7.kel", "/d/cache*", none},
      {"/e/cache_7.kel", "/d/cache_*.kel", 7},  // an equal separator ends the comparison
      {"\\e\\cache_7.kel", "\\d\\cache_*.kel", 7},
      {"/d/cache_7.vdb", "/d/cache_*.kel", 7},  // extensions are not compared
      {"x/cache_7.kel", "cache_*.kel", none},
      {"cache_12.kel", "cache_*.kel", 12},
      {"/d/cache_00000000000000000007.kel", "/d/cache_*.kel", 7},
      {"/d/cache_2147483646.kel", "/d/cache_*.kel", 2147483646},
      {"/d/cache_-2147483648.kel", "/d/cache_*.kel", INT_MIN},
      {"/d/cache_2147483648.kel", "/d/cache_*.kel", none},
      {"/d/cache_99999999999999999999999.kel", "/d/cache_*.kel", none},
      {"/d/cache_-99999999999.kel", "/d/cache_*.kel", none},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(frameNumberFromName(c.name, c.pattern), c.want) << c.name << " ~ " << c.pattern;
  // A null name gives no frame instead of being read.
  EXPECT_EQ(frameNumberFromName(nullptr, "a*.kel"), none);
}

TEST(FrameTokens, FrameNumberFromPath) {
  const int none = SolvaneEnum::kNoFrame;
  // The number is looked for in the last path part and before its extension. Without an extension
  // there is none, so "/d/cache7" has no frame, and the dot in "/d.1/cache" belongs to the folder.
  // A '-' right before the digits is taken as the sign: "cache-5.kel" is frame -5. Text may follow
  // the number, as in "cache_12_final.kel". Values outside the int range give no frame.
  const std::pair<const char*, int> cases[] = {
      {"/d/cache_0012.kel", 12},
      {"/d/cache_12_final.kel", 12},
      {"/d/cache-5.kel", -5},
      {"/d/cache.kel", none},
      {"/d2/cache.kel", none},
      {"/d/cache7", none},
      {"/d.1/cache", none},
      {"12.kel", 12},
      {"\\d\\c_3.kel", 3},
      {"c_3\\x.kel", none},
      {"/d/c99999999999.kel", none},
      {"/d/c-2147483648.kel", INT_MIN},
      {"", none},
  };
  for (const auto& c : cases) EXPECT_EQ(frameNumberFromPath(c.first), c.second) << c.first;
  // Null acts like the empty path in the table.
  EXPECT_EQ(frameNumberFromPath(nullptr), none);
}

}  // namespace
