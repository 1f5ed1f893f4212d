// LumoUtils::ExceptionMsg: a formatted message of at most 1023 characters, carried by value.
#include <gtest/gtest.h>
#include <lumo/ExceptionMsg.h>
#include <string>

using LumoUtils::ExceptionMsg;

// Formats, cuts and throws a printf-style message: a text of 3001 characters keeps its first 1023,
// so the closing "!" is lost, and a null format gives an empty message.
TEST(ExceptionMsg, FormatsAndCutsItsMessage) {
  EXPECT_STREQ(ExceptionMsg("[Block] Could not allocate %d bytes", 64).message(),
               "[Block] Could not allocate 64 bytes");
  const std::string body(3000, 'q');
  ExceptionMsg longOne("%s!", body.c_str());
  EXPECT_EQ(std::string(longOne.message()), body.substr(0, 1023));
  EXPECT_STREQ(ExceptionMsg(nullptr).message(), "");
  try {
    throw ExceptionMsg("code %s", "7");
  } catch (const ExceptionMsg& e) {
    EXPECT_STREQ(e.message(), "code 7");
  }
}
