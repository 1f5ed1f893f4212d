// Cache file search in a temporary folder: nearest and exact modes, ties, padded and unpadded
// names, the .kel fallback and patterns without a frame token.
#include "cache/EnumFiles.h"
#include <gtest/gtest.h>
#include <climits>
#include <fstream>
#include <initializer_list>
#include <string>
#include "TempDir.h"

using SolvaneEnum::EnumFiles;

namespace {

struct Folder {
  std::string dir = soltest::makeTempDir("enum");
  explicit Folder(std::initializer_list<const char*> names) {
    for (const char* n : names) std::ofstream(dir + "/" + n) << "x";
  }
  std::string operator/(const char* name) const { return dir + "/" + name; }
};

struct Result {
  bool ok;
  std::string path;  // file name only, empty when nothing was found
  int frame;
};

Result search(const Folder& f, const char* pattern, int wanted, int mode) {
  EnumFiles e(wanted, mode == EnumFiles::kExact ? 1 : 0);
  bool ok = e.enumerate((f / pattern).c_str(), mode);
  std::string path = e.foundPath().text();
  if (!path.empty()) {
    EXPECT_EQ(path.compare(0, f.dir.size() + 1, f.dir + "/"), 0) << path;
    path = path.substr(f.dir.size() + 1);
  }
  return {ok, path, e.foundFrame()};
}

void expectFound(const Result& r, const char* name, int frame) {
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.path, name);
  EXPECT_EQ(r.frame, frame);
}

TEST(EnumFiles, NearestPrefersTheFirstOfTwoAtTheSameDistance) {
  Folder f({"cache_0008.kel", "cache_0012.kel"});
  expectFound(search(f, "cache_%04d.kel", 10, EnumFiles::kNearest), "cache_0008.kel", 8);
  expectFound(search(f, "cache_%04d.kel", 11, EnumFiles::kNearest), "cache_0012.kel", 12);
  expectFound(search(f, "cache_%04d.kel", -100, EnumFiles::kNearest), "cache_0008.kel", 8);
  Folder g({"cache_0009.kel", "cache_0012.kel"});
  expectFound(search(g, "cache_%04d.kel", 10, EnumFiles::kNearest), "cache_0009.kel", 9);
  expectFound(search(g, "cache_<frame04>.kel", 10, EnumFiles::kNearest), "cache_0009.kel", 9);
}

TEST(EnumFiles, ExactModeListsOnlyTheWantedFrame) {
  Folder f({"cache_0009.kel", "cache_0010.kel", "cache_0011.kel"});
  expectFound(search(f, "cache_%04d.kel", 10, EnumFiles::kExact), "cache_0010.kel", 10);
  Result missing = search(f, "cache_%04d.kel", 12, EnumFiles::kExact);
  EXPECT_TRUE(missing.ok);  // an empty exact listing still reports true, with nothing found
  EXPECT_EQ(missing.path, "");
}

TEST(EnumFiles, NearestWithNothingListedFails) {
  Folder f({"other.kel"});
  Result r = search(f, "cache_%04d.kel", 10, EnumFiles::kNearest);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.path, "");
  EXPECT_EQ(r.frame, INT_MIN);
}

TEST(EnumFiles, HashRunsMustMatchThePaddedName) {
  Folder one({"cache_0007.kel"});
  expectFound(search(one, "cache_####.kel", 3, EnumFiles::kNearest), "cache_0007.kel", 7);
  // With several files, cache_07.kel is rejected: 7 expands to cache_0007.kel (and to
  // cache_7.kel in the .kel fallback, which is not tried once a file was accepted).
  Folder several({"cache_07.kel", "cache_0009.kel"});
  expectFound(search(several, "cache_####.kel", 7, EnumFiles::kNearest), "cache_0009.kel", 9);
}

TEST(EnumFiles, KelFallbackTakesUnpaddedNumbers) {
  Folder f({"cache_7.kel", "cache_12.kel"});
  expectFound(search(f, "cache_%04d.kel", 10, EnumFiles::kNearest), "cache_12.kel", 12);
  expectFound(search(f, "cache_%04d.kel", 8, EnumFiles::kNearest), "cache_7.kel", 7);
  // Only for .kel patterns.
  Folder v({"cache_7.vdb", "cache_12.vdb"});
  Result r = search(v, "cache_%04d.vdb", 10, EnumFiles::kNearest);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.path, "");
  // A single listed file is taken without the padded-name check.
  Folder single({"cache_7.vdb"});
  expectFound(search(single, "cache_%04d.vdb", 10, EnumFiles::kNearest), "cache_7.vdb", 7);
}

TEST(EnumFiles, PatternWithoutToken) {
  Folder f({"fixed.kel"});
  EnumFiles e(5, 0);
  EXPECT_TRUE(e.enumerate((f / "fixed.kel").c_str(), EnumFiles::kNearest));
  EXPECT_EQ(std::string(e.foundPath().text()), f / "fixed.kel");
  EXPECT_EQ(e.foundFrame(), INT_MIN);  // the frame is not changed
  EXPECT_FALSE(e.enumerate((f / "absent.kel").c_str(), EnumFiles::kNearest));
  EXPECT_EQ(std::string(e.foundPath().text()), "");
  EXPECT_FALSE(e.enumerate(nullptr, EnumFiles::kNearest));
}

// Offers frames straight to found().
class Offer : public EnumFiles {
 public:
  using EnumFiles::EnumFiles;
  void offer(int frame, const char* path) { found(frame, path); }
  std::string begun;
  int begunMode = 0;

 protected:
  void begin(const char* pattern, int mode) override {
    begun = pattern;
    begunMode = mode;
  }
};

TEST(EnumFiles, FoundKeepsTheNearestFirstOrTheExact) {
  Offer nearest(10, 0);
  nearest.offer(INT_MAX, "none");  // no frame
  EXPECT_EQ(std::string(nearest.foundPath().text()), "");
  const std::pair<int, const char*> offers[] = {
      {14, "a"}, {6, "b"}, {13, "c"}, {9, "d"}, {11, "e"}, {9, "f"}, {INT_MIN + 1, "g"}};
  for (auto& o : offers) nearest.offer(o.first, o.second);
  EXPECT_EQ(std::string(nearest.foundPath().text()), "d");
  EXPECT_EQ(nearest.foundFrame(), 9);

  Offer far(INT_MAX - 1, 0);  // distances across the whole int range must not overflow
  far.offer(INT_MIN + 1, "low");
  far.offer(0, "zero");
  EXPECT_EQ(std::string(far.foundPath().text()), "zero");

  Offer exact(10, 1);
  for (auto& o : offers) exact.offer(o.first, o.second);
  EXPECT_EQ(std::string(exact.foundPath().text()), "");
  exact.offer(10, "x");
  exact.offer(10, "y");
  EXPECT_EQ(std::string(exact.foundPath().text()), "x");
  EXPECT_EQ(exact.foundFrame(), 10);
}

TEST(EnumFiles, BeginHookSeesPatternAndMode) {
  Folder f({"c_1.kel"});
  Offer e(1, 0);
  e.enumerate((f / "c_%d.kel").c_str(), EnumFiles::kNearest);
  EXPECT_EQ(e.begun, f / "c_%d.kel");
  EXPECT_EQ(e.begunMode, EnumFiles::kNearest);
}

}  // namespace
