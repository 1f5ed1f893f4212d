// Opening files and reading modification times by UTF-8 name, including long names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cerrno>
#include <fstream>
#include <string>
#include "FileUtf8.h"
#include "TempDir.h"

// Creates files through fopenUtf8 in temporary folders and checks them with ordinary file calls on
// the same name. A file that cannot be opened gives null, and getFileModifiedTime answers 0 when
// it has no time to report.
TEST(FileUtf8, OpensUtf8NamesAndLongPaths) {
  std::string d = soltest::makeTempDir("utf8");
  // Holds a two-byte and a four-byte UTF-8 character; the second needs a surrogate pair in UTF-16.
  std::string name = d + "/r\xC3\xA9sultat \xF0\x9F\x94\xA5.kel";
  FILE* f = fopenUtf8(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::fclose(f);
  EXPECT_EQ(soltest::readFile(name), "abc");

  // A path far longer than any fixed buffer: 20 folders of 200 bytes.
  std::string deep = d;
  for (int i = 0; i < 20; ++i) {
    // Each step adds 201 bytes, so the path grows by 4020 while each single name stays short
    // enough to create.
    deep += "/" + std::string(200, char('a' + i));
    ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
  }
  deep += "/frame_0001.kel";
  f = fopenUtf8(deep.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  f = fopenUtf8(deep.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  EXPECT_EQ(fopenUtf8((d + "/missing.kel").c_str(), "rb"), nullptr);
  // Cleared so that EINVAL can only come from the call with a null name.
  errno = 0;
  EXPECT_EQ(fopenUtf8(nullptr, "rb"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(FileUtf8, ModifiedTime) {
  std::string d = soltest::makeTempDir("mtime");
  std::string name = d + "/a.kel";
  std::ofstream(name) << "x";
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(getFileModifiedTime(name.c_str()), int64_t(st.st_mtime));
  EXPECT_GT(getFileModifiedTime(name.c_str()), 1500000000);
  EXPECT_EQ(getFileModifiedTime(nullptr), 0);
  EXPECT_EQ(getFileModifiedTime(""), 0);
  EXPECT_EQ(getFileModifiedTime((d + "/missing").c_str()), 0);
}
