// Reading OpenVDB files: grid listing, float and vector channels, refusals.
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include "TempDir.h"
#include "VdbFile.h"
#include "VdbFixtures.h"

using volgate::VdbFile;

// Checks what VdbFile reports for .vdb files that the tests write into a temporary directory. Each
// test opens a file first and then asks for channels by grid name. The same vector of float grids
// is passed to successive reads, so the checks also cover what a call leaves in it.
TEST(VdbFile, ListsAndReadsFloatAndVectorGrids) {
  std::string path = vdbtest::writeFogFile(soltest::makeTempDir("vdb"));
  VdbFile f;
  ASSERT_EQ(f.open(path), volgate::VdbOk) << f.error();
  auto names = f.gridNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"density", "surface", "temperature", "vel"}));

  std::vector<openvdb::FloatGrid::Ptr> ch;
  ASSERT_EQ(f.readChannels("density", ch), volgate::VdbOk);
  ASSERT_EQ(ch.size(), 1u);
  // Coordinate (1, 3, 6) sums to 10, which is not divisible by 3, so the fixture wrote it: 0.01 x
  // 631 = 6.31.
  EXPECT_FLOAT_EQ(ch[0]->tree().getValue(openvdb::Coord(1, 3, 6)), 0.01f * (1 + 30 + 600));
  EXPECT_EQ(ch[0]->tree().getValue(openvdb::Coord(0, 3, 6)), 0.0f);  // (x+y+z) % 3 == 0 left empty

  // A vector grid comes back as three float grids, one per component. The vector still holds the
  // density grid here, so a size of 3 also shows that the call replaces its content.
  ASSERT_EQ(f.readChannels("vel", ch), volgate::VdbOk);
  ASSERT_EQ(ch.size(), 3u);
  openvdb::Coord c(4, 7, 9);
  EXPECT_EQ(ch[0]->tree().getValue(c), 4.0f);
  EXPECT_EQ(ch[1]->tree().getValue(c), -7.0f);
  EXPECT_EQ(ch[2]->tree().getValue(c), 4.5f);
  EXPECT_DOUBLE_EQ(ch[0]->voxelSize()[0], 0.5);

  // An unknown name is no error: the code is VdbOk and the three grids from the previous read are
  // gone.
  ASSERT_EQ(f.readChannels("missing", ch), volgate::VdbOk);
  EXPECT_TRUE(ch.empty());
}

TEST(VdbFile, RefusesOtherGridTypesAndNonAffineTransforms) {
  openvdb::initialize();
  std::string dir = soltest::makeTempDir("vdb");
  auto b = openvdb::BoolGrid::create(false);
  b->setName("mask");
  b->tree().setValue(openvdb::Coord(1, 1, 1), true);
  auto fr = openvdb::FloatGrid::create(0.0f);
  fr->setName("frustum");
  fr->tree().setValue(openvdb::Coord(1, 1, 1), 1.0f);
  openvdb::BBoxd box(openvdb::Vec3d(0), openvdb::Vec3d(10));
  // The grid itself is a float grid, so only its frustum transform, whose voxel size changes with
  // depth, can cause the refusal.
  fr->setTransform(openvdb::math::Transform::createFrustumTransform(box, 0.5, 2.0, 1.0));
  openvdb::io::File(dir + "/odd.vdb").write(openvdb::GridPtrVec{b, fr});
  VdbFile f;
  ASSERT_EQ(f.open(dir + "/odd.vdb"), volgate::VdbOk);
  std::vector<openvdb::FloatGrid::Ptr> ch;
  EXPECT_EQ(f.readChannels("mask", ch), volgate::VdbUnsupported);
  EXPECT_EQ(f.readChannels("frustum", ch), volgate::VdbUnsupported);
  EXPECT_TRUE(ch.empty());
}

TEST(VdbFile, CorruptAndForeignFilesGiveErrorCodes) {
  std::string dir = soltest::makeTempDir("vdb");
  std::string good = vdbtest::writeFogFile(dir);
  std::string bytes = soltest::readFile(good);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"text.vdb", "this is not a VDB file at all"},
      {"empty.vdb", ""},
      {"cut.vdb", bytes.substr(0, bytes.size() / 3)},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // open reads it.
    std::ofstream(dir + "/" + c.name, std::ios::binary) << c.content;
    VdbFile f;
    int rc = f.open(dir + "/" + c.name);
    // A damaged file may still open; then a later read has to fail or the list of names has to be
    // empty.
    if (rc == volgate::VdbOk) {
      std::vector<openvdb::FloatGrid::Ptr> ch;
      bool anyFailed = false;
      for (const std::string& n : f.gridNames()) anyFailed |= f.readChannels(n, ch) != volgate::VdbOk;
      EXPECT_TRUE(anyFailed || f.gridNames().empty()) << c.name;
    } else {
      EXPECT_EQ(rc, volgate::VdbUnreadable) << c.name;
    }
  }
  VdbFile missing;
  EXPECT_EQ(missing.open(dir + "/none.vdb"), volgate::VdbUnreadable);
}
