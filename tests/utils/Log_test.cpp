// The log file: appending, the debugger copy, path rules.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "Log.h"
#include "TempDir.h"

TEST(Log, AppendsEachMessageAndCopiesHashMessagesToTheDebugger) {
  std::string path = soltest::makeTempDir("log") + "/a.log";
  // The 1 asks for the file to start empty; later messages are appended to it.
  setLogFilePath(path.c_str(), 1);
  winstub::clearDebugOutputCapture();
  logMessage("[INFO] one %d\n", 1);
  // The leading '#' selects the debugger copy. Both messages reach the file, but the capture holds
  // just this one.
  logMessage("#point tree n:%d\n", 12);
  EXPECT_EQ(soltest::readFile(path), "[INFO] one 1\n#point tree n:12\n");
  auto dbg = winstub::debugOutputCapture();
  ASSERT_EQ(dbg.size(), 1u);
  EXPECT_EQ(dbg[0], "#point tree n:12\n");
}

TEST(Log, OverlongPathIsRefusedAndTheOldPathKept) {
  std::string path = soltest::makeTempDir("log") + "/b.log";
  setLogFilePath(path.c_str(), 1);
  std::string longPath(600, 'x');
  // The return value is the path in force after the call, so a refused path of 600 characters
  // shows up as the old one.
  EXPECT_EQ(std::string(setLogFilePath(longPath.c_str(), 0)), path);
}

TEST(Log, CopyStringBounded) {
  char d[8] = "zzzzzzz";
  // The limit counts the terminator: 4 leaves room for "abc" and the closing zero.
  EXPECT_EQ(copyStringBounded(d, "abcdef", 4), 4);
  EXPECT_STREQ(d, "abc");
  // A limit of 0 writes nothing, not even a terminator, so the earlier "abc" must survive.
  EXPECT_EQ(copyStringBounded(d, "abcdef", 0), 0);
  EXPECT_STREQ(d, "abc");
}

TEST(Log, HashCopyIsCutTo1023CharactersAndTheFileGetsItWhole) {
  std::string path = soltest::makeTempDir("log") + "/c.log";
  setLogFilePath(path.c_str(), 1);
  winstub::clearDebugOutputCapture();
  const std::string body(4998, 'x');
  // '#', 4998 times 'x' and the newline make 5000.
  logMessage("#%s\n", body.c_str());  // 5000 characters
  const std::string whole = "#" + body + "\n";
  EXPECT_EQ(soltest::readFile(path), whole);
  auto dbg = winstub::debugOutputCapture();
  ASSERT_EQ(dbg.size(), 1u);
  // The cut loses the final newline too, and the rest is not sent on in a second piece: the
  // capture has one entry.
  EXPECT_EQ(dbg[0], whole.substr(0, 1023));
}

TEST(Log, WithoutAPathMessagesReachNoFileButHashCopiesStillGoOut) {
  std::string dir = soltest::makeTempDir("log");
  std::string path = dir + "/d.log";
  setLogFilePath(path.c_str(), 1);
  logMessage("[INFO] kept\n");
  // An empty path switches the file off, whereas a null path keeps the current one.
  setLogFilePath("", 0);
  winstub::clearDebugOutputCapture();
  logMessage("[INFO] dropped\n");
  logMessage("#dropped %d\n", 2);
  EXPECT_EQ(soltest::readFile(path), "[INFO] kept\n");
  auto dbg = winstub::debugOutputCapture();
  ASSERT_EQ(dbg.size(), 1u);
  EXPECT_EQ(dbg[0], "#dropped 2\n");
}

TEST(Log, TruncateWithANullPathEmptiesTheCurrentFile) {
  std::string path = soltest::makeTempDir("log") + "/e.log";
  setLogFilePath(path.c_str(), 1);
  logMessage("[INFO] old\n");
  // With 1 the null path still means the current file, which is emptied while its name is kept and
  // returned.
  EXPECT_EQ(std::string(setLogFilePath(nullptr, 1)), path);
  logMessage("[INFO] new\n");
  EXPECT_EQ(soltest::readFile(path), "[INFO] new\n");
}
