// Directory listing in a temporary folder: the pattern's prefix is kept, ".", ".." and names
// beginning with two dots are skipped, wildcards select, failures leave the listing alone.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <algorithm>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "DirListing.h"
#include "TempDir.h"

namespace {
// Makes one entry for each rule under test: ".hidden" is listed although it starts with a dot,
// "..b" is skipped for its two dots, and "sub" shows that folders are listed like files.
std::string makeFolder() {
  std::string d = soltest::makeTempDir("dir");
  for (const char* n : {"a.kel", ".hidden", "..b", "b.kel", "c.txt", "frame_0001.kel"})
    std::ofstream(d + "/" + n) << "x";
  ::mkdir((d + "/sub").c_str(), 0777);
  return d;
}

// Sorts the paths so that comparisons do not depend on the order in which the directory returns
// its entries.
std::vector<std::string> paths(const DirListing& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.count(); ++i) v.emplace_back(l.getPath(i));
  std::sort(v.begin(), v.end());
  return v;
}
using V = std::vector<std::string>;
}  // namespace

TEST(DirListing, NewListingIsEmpty) {
  DirListing l;
  EXPECT_EQ(l.count(), 0);
  EXPECT_EQ(l.getPath(0), nullptr);
}

TEST(DirListing, WildcardsAndPrefix) {
  const std::string d = makeFolder();
  struct Case {
    std::string pattern;
    V expected;  // names, to be prefixed
  };
  // "*.*" also takes "sub", which has no dot, and "*.KEL" matches without regard to case. "?"
  // stands for one character, so "?.kel" leaves out "frame_0001.kel".
  const Case cases[] = {
      {"/*", {".hidden", "a.kel", "b.kel", "c.txt", "frame_0001.kel", "sub"}},
      {"/*.*", {".hidden", "a.kel", "b.kel", "c.txt", "frame_0001.kel", "sub"}},
      {"/*.kel", {"a.kel", "b.kel", "frame_0001.kel"}},
      {"/?.kel", {"a.kel", "b.kel"}},
      {"/*.KEL", {"a.kel", "b.kel", "frame_0001.kel"}},
      {"/frame_????.kel", {"frame_0001.kel"}},
      {"/a.kel", {"a.kel"}},
  };
  for (const Case& c : cases) {
    DirListing l;
    ASSERT_TRUE(listDirectory(l, (d + c.pattern).c_str())) << c.pattern;
    V expected;
    // Listed paths begin with the pattern's own text up to its last separator, so the expected
    // names get the same prefix.
    for (const std::string& n : c.expected) expected.push_back(d + "/" + n);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths(l), expected) << c.pattern;
  }
}

TEST(DirListing, BackslashPrefixAndNoPrefix) {
  const std::string d = makeFolder();
  std::string back = d;
  std::replace(back.begin(), back.end(), '/', '\\');
  DirListing l;
  ASSERT_TRUE(l.read((back + "\\?.kel").c_str()));
  // The prefix comes back as it was written, with backslashes, hence back and not d.
  EXPECT_EQ(paths(l), (V{back + "\\a.kel", back + "\\b.kel"}));
}

TEST(DirListing, NothingMatchingKeepsTheListing) {
  const std::string d = makeFolder();
  DirListing l;
  // Puts one entry in the listing so that the failing reads below have something to keep.
  ASSERT_TRUE(l.read((d + "/a.kel").c_str()));
  EXPECT_FALSE(l.read((d + "/*.vdb").c_str()));
  EXPECT_FALSE(l.read((d + "/missing/*").c_str()));
  EXPECT_FALSE(l.read(nullptr));
  EXPECT_EQ(paths(l), V{d + "/a.kel"});
}

TEST(DirListing, OnlySkippedMatchesGiveTrueAndAnEmptyListing) {
  const std::string d = makeFolder();
  DirListing l;
  ASSERT_TRUE(l.read((d + "/a.kel").c_str()));
  // The pattern did match, so read succeeds and replaces the old entry with nothing; a pattern
  // without a match returns false and keeps it.
  EXPECT_TRUE(l.read((d + "/..*").c_str()));  // ".", ".." and "..b"
  EXPECT_EQ(l.count(), 0);
}

TEST(DirListing, ManyEntriesRereadAndClearLeakNothing) {
  const std::string d = soltest::makeTempDir("many");
  for (int i = 0; i < 250; ++i) std::ofstream(d + "/f" + std::to_string(i)) << "x";
  int64_t before = lumostub::liveBlocks();
  {
    DirListing l;
    ASSERT_TRUE(l.read((d + "/f*").c_str()));
    EXPECT_EQ(l.count(), 250);
    ASSERT_TRUE(l.read((d + "/f1*").c_str()));  // replaces the first result
    // f1 itself, f10 to f19 and f100 to f199 make 111 of the names f0 to f249.
    EXPECT_EQ(l.count(), 1 + 10 + 100);
    l.clear();
    EXPECT_EQ(l.count(), 0);
    // Fills the listing again after clear, so the destructor has entries to free before the block
    // count is compared.
    ASSERT_TRUE(l.read((d + "/f2*").c_str()));
  }
  EXPECT_EQ(lumostub::liveBlocks(), before);
}

TEST(DirListing, AllocationFailureKeepsTheListingAndLeaksNothing) {
  const std::string d = makeFolder();
  DirListing l;
  ASSERT_TRUE(l.read((d + "/a.kel").c_str()));
  // Counted while the listing holds its entry, so the blocks of that entry belong to the expected
  // number.
  int64_t before = lumostub::liveBlocks();
  // Each pass fails a later allocation, which stops the read at a different stage; at every one
  // the partial result must be freed and the old entry kept.
  for (int n = 1; n <= 5; ++n) {
    lumostub::failNthAllocation(n);
    EXPECT_FALSE(l.read((d + "/*.kel").c_str())) << n;
    lumostub::resetAllocationHooks();
    EXPECT_EQ(lumostub::liveBlocks(), before) << n;
    EXPECT_EQ(paths(l), V{d + "/a.kel"});
  }
}
