// Tokens of folder lists: the one- and two-character rules, runs of ';', and tokens or lists
// that do not fit (skipped or refused whole, never cut).
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Log.h"
#include "SemicolonTokenizer.h"
#include "TempDir.h"

namespace {
// Splits folder lists at ';' and compares the whole result with the expected tokens. tokens()
// walks the tokenizer from first() through next() until null and copies each token into a string
// before asking for another. The two log tests use a fresh file, so its content shows whether a
// skip or refusal was reported.
std::vector<std::string> tokens(const char* text) {
  SemicolonTokenizer t;
  std::vector<std::string> out;
  for (const char* s = t.first(text); s; s = t.next()) out.emplace_back(s);
  return out;
}
using V = std::vector<std::string>;
}  // namespace

TEST(SemicolonTokenizer, Table) {
  const std::string t1023(1023, 'k');
  const std::string t1024(1024, 'm');
  const std::string t5000(5000, 'n');
  struct Case {
    std::string text;
    V expected;
  };
  // A single character counts only at the very end: "ab;c;de" loses c, "ab;c" keeps it and "a;"
  // gives nothing. A token of 1023 characters passes, while one of 1024 drops out and its
  // neighbours stay.
  const Case cases[] = {
      {"ab;c;de", {"ab", "de"}},
      {"ab;c", {"ab", "c"}},
      {"", {}},
      {";;;", {}},
      {";;ab;;;cd;;", {"ab", "cd"}},
      {"a;", {}},
      {"c", {"c"}},
      {"C:\\sol\\;/opt/sol", {"C:\\sol\\", "/opt/sol"}},
      {t1023 + ";x", {t1023, "x"}},
      {t1023, {t1023}},
      {"ab;" + t1024 + ";cd", {"ab", "cd"}},
      {"ab;" + t5000, {"ab"}},
      {t1024, {}},
      {t5000 + ";" + t1023 + ";;", {t1023}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text.c_str()), c.expected) << c.text.substr(0, 40);
  EXPECT_EQ(tokens(nullptr), V{});
}

TEST(SemicolonTokenizer, OverlongTokensAreLoggedNotCut) {
  std::string log = soltest::makeTempDir("tok") + "/t.log";
  setLogFilePath(log.c_str(), 1);
  EXPECT_EQ(tokens(("ab;" + std::string(1024, 'm')).c_str()), V{"ab"});
  EXPECT_NE(soltest::readFile(log).find("1024 characters"), std::string::npos);
}

TEST(SemicolonTokenizer, ListOver51200CharactersIsRefused) {
  std::string log = soltest::makeTempDir("tok") + "/l.log";
  setLogFilePath(log.c_str(), 1);
  // 12799 groups of four make 51196 characters, and the last group brings the list to 51200, or
  // 12800 tokens.
  std::string list;
  while (list.size() < 51200 - 4) list += "abc;";
  list += "xyz;";  // exactly 51200 characters: still accepted
  ASSERT_EQ(list.size(), 51200u);
  EXPECT_EQ(tokens(list.c_str()).size(), 51200u / 4);
  EXPECT_EQ(soltest::readFile(log), "");
  list += "q";
  SemicolonTokenizer t;
  EXPECT_EQ(t.first(list.c_str()), nullptr);
  // After a refusal next() has to stay null as well.
  EXPECT_EQ(t.next(), nullptr);
  EXPECT_NE(soltest::readFile(log).find("51200"), std::string::npos);
}
