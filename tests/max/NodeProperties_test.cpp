// The user-property float parser, its node wrapper that ends the buffer with a line end, and the
// node's render switches and multipliers in the shader.
#include <gtest/gtest.h>
#include <clocale>
#include <cmath>
#include <string>
#include <thread>
#include <max/inode.h>
#include "max/NodeProperties.h"
#include "volume/VolumeShader.h"

namespace {

// The parser is checked first on plain char text, then through a node's stored property buffer,
// and last through readNodeProperties, which turns the same text into shader flags and
// multipliers. Outputs are seeded with values a correct read would not leave behind, so a field
// that was left alone can be told from one that was written. A true result from the parser means
// the key and its '=' were found on one line, not that a number followed.
const char kKey[] = "Lumo_GI_Multipier";

// With the 9 seed, "= abc" and a bare "=" give true and leave 9, while a missing key or '=' gives
// false and leaves 9. A caller that needs a default must therefore set the variable before the
// call.
TEST(UserPropFloat, ParserCases) {
  // The number must still be reached behind 100000 blanks, so the line length has no small fixed
  // limit.
  const std::string spaces(100000, ' ');
  struct Case {
    std::string buffer;
    bool found;
    float value;  // 9 when unchanged
  };
  const Case cases[] = {
      {"Lumo_GI_Multipier=0,5\r\n", true, 0.5f},
      {"Lumo_GI_Multipier 0.5\r\n", false, 9},                    // no '='
      {"Lumo_GI_Multipier\r\nother = 2\r\n", false, 9},           // the '=' of the next line does not count
      {"xLumo_GI_Multipier_2 = 3", true, 3},                      // found inside other text
      {"Lumo_GI_Multipier = 2 = 3", true, 2},                     // the first '=' counts
      {"Lumo_GI_Multipier = 1,5,7", true, 1.5f},                  // every ',' is a '.'
      {"Lumo_GI_Multipier = abc", true, 9},                       // no number: true, unchanged
      {"Lumo_GI_Multipier =", true, 9},
      {"Lumo_GI_Multipier = -4\r", true, -4},                     // '\r' at the end
      {"a = 1\r\nLumo_GI_Multipier=0.25\r\nb = 2", true, 0.25f},  // a later line
      {"Lumo_GI_Multipier=" + spaces + "7\r\n", true, 7},          // a very long line
      {"Lumo_GI_Multipier=" + std::string(5000, '9'), true, INFINITY},
      {"Lumo_GI_Generate = true", false, 9},
      {"", false, 9},
  };
  for (const Case& c : cases) {
    float v = 9;
    EXPECT_EQ(parseUserPropFloat(c.buffer.c_str(), kKey, &v), c.found) << c.buffer.substr(0, 40);
    EXPECT_EQ(v, c.value) << c.buffer.substr(0, 40);
  }
  // A null text, a null key and an empty key all give false, even though "= 1" has a '=' behind
  // the empty key. A null output is allowed and the search result is still returned.
  float v = 9;
  EXPECT_FALSE(parseUserPropFloat(nullptr, kKey, &v));
  EXPECT_FALSE(parseUserPropFloat("x = 1", nullptr, &v));
  EXPECT_FALSE(parseUserPropFloat("= 1", "", &v));
  EXPECT_TRUE(parseUserPropFloat("Lumo_GI_Multipier=1", kKey, nullptr));
}

// The wrapper writes the lengthened text back to the node: "0,5" becomes "0,5\r\n" after the first
// call, and the second call adds nothing. The failed reads at the end leave v at the earlier 0.5.
TEST(UserPropFloat, NodeBufferGetsALineEnd) {
  maxstub::Node node(u"n", 0x4301);
  node.SetUserPropBuffer(u"Lumo_GI_Multipier=0,5");
  float v = 1;
  EXPECT_TRUE(getUserPropFloat(&node, u"Lumo_GI_Multipier", &v));
  EXPECT_EQ(v, 0.5f);
  MSTR buffer;
  node.GetUserPropBuffer(buffer);
  EXPECT_EQ(buffer, u"Lumo_GI_Multipier=0,5\r\n");
  EXPECT_TRUE(getUserPropFloat(&node, u"Lumo_GI_Multipier", &v));
  node.GetUserPropBuffer(buffer);
  EXPECT_EQ(buffer, u"Lumo_GI_Multipier=0,5\r\n") << "a buffer that ends with a line end stays";

  node.SetUserPropBuffer(u"");
  EXPECT_FALSE(getUserPropFloat(&node, u"Lumo_GI_Multipier", &v));
  node.GetUserPropBuffer(buffer);
  EXPECT_EQ(buffer, u"") << "an empty buffer stays empty";
  EXPECT_FALSE(getUserPropFloat(nullptr, u"Lumo_GI_Multipier", &v));
  EXPECT_EQ(v, 0.5f);
}

// setlocale changes the whole process, so the finished thread's German locale also applies here. A
// number reader that follows the locale would stop at the '.' of "0.5", so both spellings have to
// give their full value.
TEST(UserPropFloat, ACommaLocaleOfAnotherThreadChangesNothing) {
  bool made = false;
  std::thread other([&] { made = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr; });
  other.join();
  if (!made) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine (package locales-all)";
  float point = 0, comma = 0;
  const bool a = parseUserPropFloat("Lumo_GI_Multipier=0.5", kKey, &point);
  const bool b = parseUserPropFloat("Lumo_GI_Multipier=2,25", kKey, &comma);
  // The "C" locale comes back before the checks, so later tests do not inherit the comma.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_TRUE(a && b);
  EXPECT_EQ(point, 0.5f);
  EXPECT_EQ(comma, 2.25f);
}

TEST(ReadNodeProperties, FlagsAndMultipliersFromTheNode) {
  struct Case {
    const char* name;
    int flagsBefore;
    BOOL visible, shadows;
    const char16_t* props;
    int flags;
    float gi, giGenerate, caustics;
  };
  // The expected flags are sums of bits. The defaults set 0x1b; a hidden node without shadows adds
  // 0x24, giving 0x3f. Starting from 0x1c0, making reflections visible clears 0x40 and leaves
  // 0x180, so the result is 0x19b.
  const Case cases[] = {
      {"defaults", 0, TRUE, TRUE, u"", 0x1b, 1, 1, 7},
      {"visibility bits kept", 0x1c0, TRUE, TRUE, u"", 0x1db, 1, 1, 7},
      {"camera and shadows follow the node", 0x24, TRUE, TRUE, u"", 0x1b, 1, 1, 7},
      {"hidden, no shadows", 0, FALSE, FALSE, u"", 0x3f, 1, 1, 7},
      {"visible-to switches", 0x1c0, TRUE, TRUE,
       u"Lumo_GI_VisibleToReflections = true\r\nLumo_GI_VisibleToGI = false\r\n", 0x19b, 1, 1, 7},
      {"not visible to refractions", 0, TRUE, TRUE, u"Lumo_GI_VisibleToRefractions = no\r\n", 0x9b, 1, 1, 7},
      {"switches off and multipliers", 0, TRUE, TRUE,
       u"Lumo_GI_Generate=false\r\nLumo_Caustics_Receive=0\r\nLumo_GI_Multipier=2,5\r\n"
       u"Lumo_GI_GenerateMultipier=0.5\r\nLumo_Caustics_Multipier=3\r\n",
       0x0a, 2.5f, 0.5f, 3},
      {"receive off, caustics generate off", 0, TRUE, TRUE, u"Lumo_GI_Receive=false\r\nLumo_Caustics_Generate=false",
       0x11, 1, 1, 7},
      {"a multiplier without '='", 0, TRUE, TRUE, u"Lumo_GI_Multipier\r\n", 0x1b, 1, 1, 7},
  };
  for (const Case& c : cases) {
    maxstub::Node node(u"n", 0x4302);
    node.primaryVisibility = c.visible;
    node.castShadows = c.shadows;
    node.SetUserPropBuffer(c.props);
    VolumeShader shader;
    shader.objectFlags = c.flagsBefore;
    // Three different seeds show which multipliers are reset: the first two go to 1 when the node
    // has no value for them, while the caustics one keeps its 7.
    shader.renderParams.giMultiplier = 5;
    shader.renderParams.giGenerateMultiplier = 6;
    shader.renderParams.causticsMultiplier = 7;
    readNodeProperties(&shader, &node);
    EXPECT_EQ(shader.objectFlags, c.flags) << c.name;
    EXPECT_EQ(shader.renderParams.giMultiplier, c.gi) << c.name;
    EXPECT_EQ(shader.renderParams.giGenerateMultiplier, c.giGenerate) << c.name;
    EXPECT_EQ(shader.renderParams.causticsMultiplier, c.caustics) << c.name;
  }
}

// Without a node the 0x24 bits are not cleared: 0x124 with 0x1b added gives 0x13f. With both
// pointers null the call must simply return.
TEST(ReadNodeProperties, WithoutNodeOnlyTheDefaults) {
  VolumeShader shader;
  shader.objectFlags = 0x124;
  shader.renderParams.giMultiplier = 5;
  readNodeProperties(&shader, nullptr);
  EXPECT_EQ(shader.objectFlags, 0x13f);
  EXPECT_EQ(shader.renderParams.giMultiplier, 1);
  readNodeProperties(nullptr, nullptr);
}

}  // namespace
