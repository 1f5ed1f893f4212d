// Bounded formatting: length or -1, always terminated; debugPrintf's 4095-character cut.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include "FormatString.h"

TEST(FormatString, ResultsByBufferSize) {
  struct Case {
    int size;
    const char* text;
    int result;
    const char* buffer;  // null: untouched
  };
  const Case cases[] = {
      {10, "123456789", 9, "123456789"},    // fits with its terminator
      {10, "1234567890", -1, "123456789"},  // the terminator does not fit
      {10, "", 0, ""},
      {1, "a", -1, ""},
      {0, "abc", 0, nullptr},
      {-3, "abc", 0, nullptr},
  };
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(formatString(buf, c.size, "%s", c.text), c.result) << c.text << " in " << c.size;
    if (c.buffer)
      EXPECT_STREQ(buf, c.buffer);
    else
      EXPECT_EQ(buf[0], 'z');
  }
}

TEST(FormatString, ArgumentsAndFailure) {
  char buf[32];
  EXPECT_EQ(formatString(buf, sizeof buf, "%d-%s-%.1f", 7, "x", 2.25), 7);
  EXPECT_STREQ(buf, "7-x-2.2");
  // A wide character that the C locale cannot encode makes the formatter fail.
  EXPECT_EQ(formatString(buf, sizeof buf, "a%lcb", wint_t(0x1F600)), -1);
  EXPECT_STREQ(buf, "");
}

TEST(FormatString, DebugPrintfCutsAt4095Characters) {
  winstub::clearDebugOutputCapture();
  std::string big(5000, 'q');
  debugPrintf("#%s", big.c_str());
  debugPrintf("[WinThreadManager] Terminating thread %i\n", 3);
  auto out = winstub::debugOutputCapture();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "#" + std::string(4094, 'q'));
  EXPECT_EQ(out[1], "[WinThreadManager] Terminating thread 3\n");
}
