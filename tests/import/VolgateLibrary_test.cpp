// The built volgate library, loaded as the render side loads it, on .vdb files written with
// OpenVDB's own API: frames against what OpenVDB reads, dense against sparse holders, header-only
// reads, missing grids, refused files, the grid listing, streams and the export.
#include <gtest/gtest.h>

#include <openvdb/openvdb.h>
#include <openvdb/math/Maps.h>

#include <cmath>
#include <fstream>
#include <random>

#include "ImportTestSupport.h"
#include "TempDir.h"
#include "VdbFile.h"
#include "VdbFixtures.h"
#include "VdbFrameImport.h"
#include "cache/GridMapping.h"
#include "cache/LoaderBindings.h"
#include "cache/SolvaneFrameData.h"

using importtest::Mappings;
using importtest::vdb;

namespace {

// Index-space corner of the fog file's box: cell (0, 0, 0) of an imported frame is this voxel, and
// cell (1, 0, 0) is ijk (-2, 2, 5).
const openvdb::Coord kFogOrigin(-3, 2, 5);

// Gives each test its own fog file. The order of the members matters, since path is written into
// dir. An ASSERT failing in SetUp keeps the test body from running without the library.
struct FogFile : ::testing::Test {
  std::string dir = soltest::makeTempDir("vdb");
  std::string path = vdbtest::writeFogFile(dir);
  void SetUp() override { ASSERT_TRUE(importtest::loadVolgate()); }

  // Reads the grid through OpenVDB alone, as the reference for what volgate returns. gridPtrCast
  // gives null when the stored grid is of another type, so the name must belong to a float grid.
  openvdb::FloatGrid::Ptr readFloat(const std::string& name) {
    openvdb::io::File f(path);
    f.open();
    auto g = openvdb::gridPtrCast<openvdb::FloatGrid>(f.readGrid(name));
    f.close();
    return g;
  }
  // The same reference read for vector grids; a scalar grid's name would give null.
  openvdb::Vec3SGrid::Ptr readVec(const std::string& name) {
    openvdb::io::File f(path);
    f.open();
    auto g = openvdb::gridPtrCast<openvdb::Vec3SGrid>(f.readGrid(name));
    f.close();
    return g;
  }
};

float cellValue(SolvaneFrameData& f, int channel, int x, int y, int z) {
  const int cell[3] = {x, y, z};
  // An unlikely start value, so that a lookup that writes nothing fails the comparison instead of
  // passing as a plausible 0.
  float v = -12345.0f;
  f.getVoxelValues(cell, channel, 1, &v);
  return v;
}

}  // namespace

TEST_F(FogFile, FrameMatchesWhatOpenVdbReads) {
  SolvaneFrameData f;
  Mappings m("1,temperature;2,density;4,vel;");
  bool complete = false;
  ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &f, &complete, 0, m.items(), m.count(), nullptr), 0);
  EXPECT_TRUE(complete);
  EXPECT_EQ(f.resolution[0], 16);
  EXPECT_EQ(f.resolution[1], 8);
  EXPECT_EQ(f.resolution[2], 7);
  // The single vector mapping to channel 4 also fills 5 and 6, so three mappings give five bits.
  EXPECT_EQ(f.channelMask, (1 << 1) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 6));
  // world = 0.5 ijk + (1, 2, 3); cell = ijk - (-3, 2, 5), so cell = 2 world + (1, -6, -11).
  const float expected[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, -6, -11};
  // The first nine numbers are the matrix and the last three the offset. For y, ijk is 2 (world -
  // 2) and the box starts at 2, hence 2 world - 6.
  for (int k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(f.transform[k], expected[k]) << k;

  auto temperature = readFloat("temperature");
  auto density = readFloat("density");
  auto vel = readVec("vel");
  auto ta = temperature->getConstAccessor();
  auto da = density->getConstAccessor();
  auto va = vel->getConstAccessor();
  for (int z = 0; z < 7; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const openvdb::Coord ijk = kFogOrigin.offsetBy(x, y, z);
        // Compared exactly: without a scale the values must arrive unchanged, with no tolerance
        // for rounding.
        ASSERT_EQ(cellValue(f, 1, x, y, z), ta.getValue(ijk));
        ASSERT_EQ(cellValue(f, 2, x, y, z), da.getValue(ijk));
        for (int c = 0; c < 3; ++c) ASSERT_EQ(cellValue(f, 4 + c, x, y, z), va.getValue(ijk)[c]);
      }
  // By hand: ijk (-2, 2, 5) has i + j + k = 5, so temperature -2 + 20 + 500 = 518.
  EXPECT_EQ(cellValue(f, 1, 1, 0, 0), 518.0f);
  EXPECT_EQ(cellValue(f, 5, 1, 0, 0), -2.0f);  // velocity y = -j
}

TEST_F(FogFile, ScaleAndSeparateGridsOverTheVectorSpread) {
  SolvaneFrameData f;
  Mappings m("4,vel;5,density;");
  // Set on the parsed item, so it applies to the vel mapping alone; density keeps its own scale.
  m.list.items[0].scale = 2.0f;
  bool complete = false;
  ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &f, &complete, 0, m.items(), m.count(), nullptr), 0);
  auto density = readFloat("density");
  auto vel = readVec("vel");
  for (int x = 0; x < 16; ++x) {
    // For x = 4 this is ijk (1, 5, 7), where vel is (1, -5, 3.5): channel 4 must hold 2 and
    // channel 6 must hold 7. Channel 5 would be -10 from the vector, but its own mapping wins and
    // puts density there.
    const openvdb::Coord ijk = kFogOrigin.offsetBy(x, 3, 2);
    EXPECT_EQ(cellValue(f, 4, x, 3, 2), 2.0f * vel->tree().getValue(ijk)[0]);
    EXPECT_EQ(cellValue(f, 5, x, 3, 2), density->tree().getValue(ijk));  // named apart
    EXPECT_EQ(cellValue(f, 6, x, 3, 2), 2.0f * vel->tree().getValue(ijk)[2]);
  }
}

TEST_F(FogFile, VectorToAnotherChannelIsItsLength) {
  SolvaneFrameData f;
  Mappings m("1,vel;");
  bool complete = false;
  ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &f, &complete, 0, m.items(), m.count(), nullptr), 0);
  // Only a vector mapped to the velocity channels is spread; here it becomes one number, and
  // channels 2 and 3 stay out of the mask.
  EXPECT_EQ(f.channelMask, 1 << 1);
  // vel at ijk = (x, -y, 0.5 z): cell (4, 1, 2) is ijk (1, 3, 7).
  EXPECT_FLOAT_EQ(cellValue(f, 1, 4, 1, 2), std::sqrt(1.0f + 9.0f + 3.5f * 3.5f));
}

TEST_F(FogFile, HeaderOnlyReadsNoVoxels) {
  SolvaneFrameData f;
  Mappings m("1,temperature;2,density;");
  bool complete = false;
  ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &f, &complete, 1, m.items(), m.count(), nullptr), 0);
  EXPECT_TRUE(complete);
  EXPECT_EQ(f.resolution[0], 16);
  EXPECT_EQ(f.resolution[2], 7);
  // The mask names the channels found although no holder is made for them, so after a header-only
  // read a set bit does not mean that voxels can be read.
  EXPECT_EQ(f.channelMask, (1 << 1) | (1 << 2));
  EXPECT_FLOAT_EQ(f.transform[9], 1.0f);
  for (const auto& h : f.channels) EXPECT_FALSE(h.isPresent());
}

TEST_F(FogFile, MissingGridLeavesItsChannelAbsent) {
  SolvaneFrameData f;
  Mappings m("1,temperature;9,nosuchgrid;");
  // Starts as true, so the check below proves that the library cleared it. A missing grid is
  // reported through this flag while the return code stays 0.
  bool complete = true;
  ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &f, &complete, 0, m.items(), m.count(), nullptr), 0);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(f.channels[1].isPresent());
  EXPECT_FALSE(f.channels[9].isPresent());
  EXPECT_EQ(f.channelMask, 1 << 1);
}

TEST_F(FogFile, DenseAndSparseHoldersSampleAlike) {
  Mappings m("1,temperature;4,vel;");
  SolvaneFrameData dense, sparse;
  bool complete = false;
  volgate::VdbFile a, b;
  ASSERT_EQ(a.open(path), 0);
  ASSERT_EQ(b.open(path), 0);
  ASSERT_EQ(volgate::importFrame(a, &dense, &complete, false, m.items(), m.count()), 0);
  // The final 0 forces sparse holders for a box that is otherwise small enough to be dense.
  // importFrame is called directly because the library's entry point, as used in these tests,
  // takes no such argument.
  ASSERT_EQ(volgate::importFrame(b, &sparse, &complete, false, m.items(), m.count(), 0), 0);
  ASSERT_FALSE(dense.channels[1].holder->isSparse());
  ASSERT_TRUE(sparse.channels[1].holder->isSparse());
  std::mt19937 rng(3);
  // The ranges pass the box on both sides, for example x from -1 to 16.5 for 16 cells, so edges
  // and outside points are compared too. The fixed seed lets a failing i be repeated.
  std::uniform_real_distribution<float> px(-1.0f, 16.5f), py(-1.0f, 8.5f), pz(-1.0f, 7.5f);
  for (int i = 0; i < 500; ++i) {
    const float p[3] = {px(rng), py(rng), pz(rng)};
    float sd[4], ss[4];
    // The return values must agree as well as the samples. Velocity takes the first three slots of
    // each array and temperature the fourth.
    ASSERT_EQ(dense.sampleChannels(p, 4, 3, sd), sparse.sampleChannels(p, 4, 3, ss));
    ASSERT_EQ(dense.sampleChannels(p, 1, 1, sd + 3), sparse.sampleChannels(p, 1, 1, ss + 3));
    // The tolerance grows with the value: at 518 it is about 0.52, near zero it is 0.001. Sampling
    // may round differently in the two holders, whereas the ranges below must match exactly.
    for (int k = 0; k < 4; ++k) ASSERT_NEAR(sd[k], ss[k], 1e-3f * (1.0f + std::fabs(sd[k]))) << i;
  }
  float rd[2], rs[2];
  ASSERT_TRUE(dense.getChannelRange(1, rd));
  ASSERT_TRUE(sparse.getChannelRange(1, rs));
  EXPECT_EQ(rd[0], rs[0]);
  EXPECT_EQ(rd[1], rs[1]);
}

TEST_F(FogFile, LevelSetKeepsItsBackgroundOutsideTheBand) {
  SolvaneFrameData f;
  Mappings m("22,surface;");
  bool complete = false;
  ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &f, &complete, 0, m.items(), m.count(), nullptr), 0);
  auto surface = readFloat("surface");
  const openvdb::CoordBBox box = surface->evalActiveVoxelBoundingBox();
  // The frame's box is that of the active voxels, which for a level set is the narrow band and not
  // the whole index space.
  EXPECT_EQ(f.resolution[0], box.dim().x());
  // Voxel size 0.25, half width 3: the background is 0.75, and the corner lies outside the band.
  EXPECT_FLOAT_EQ(cellValue(f, 22, 0, 0, 0), 0.75f);
  // One middle index serves all three axes because the box of a sphere is equally wide on each.
  const int mid = f.resolution[0] / 2;
  EXPECT_LT(cellValue(f, 22, mid, mid, mid), 0.0f);  // inside the sphere
}

TEST(VolgateLibrary, LargeBoxesBecomeSparseHolders) {
  ASSERT_TRUE(importtest::loadVolgate());
  const std::string dir = soltest::makeTempDir("vdb");
  auto g = openvdb::FloatGrid::create(0.0f);
  g->setName("far");
  g->tree().setValue(openvdb::Coord(0, 0, 0), 1.5f);
  g->tree().setValue(openvdb::Coord(300, 300, 300), 2.5f);  // 301^3 cells, beyond the dense rule
  const std::string path = dir + "/far.vdb";
  openvdb::io::File(path).write({g});
  SolvaneFrameData f;
  Mappings m("1,far;");
  bool complete = false;
  ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &f, &complete, 0, m.items(), m.count(), nullptr), 0);
  ASSERT_TRUE(f.channels[1].isPresent());
  EXPECT_TRUE(f.channels[1].holder->isSparse());
  EXPECT_EQ(f.resolution[0], 301);
  EXPECT_EQ(cellValue(f, 1, 0, 0, 0), 1.5f);
  EXPECT_EQ(cellValue(f, 1, 300, 300, 300), 2.5f);
  // No voxel is stored here, so the sparse holder must answer with the grid's background.
  EXPECT_EQ(cellValue(f, 1, 150, 7, 9), 0.0f);
  float range[2];
  ASSERT_TRUE(f.getChannelRange(1, range));
  EXPECT_EQ(range[0], 0.0f);  // the cells between the two voxels
  EXPECT_EQ(range[1], 2.5f);
}

// Voxels far apart: a long thin box is a sparse frame with both voxels in place; a box wider
// than 2^31 cells on an axis, or with more cells than 64 bits count, is refused.
TEST(VolgateLibrary, FarApartVoxelsGiveASparseFrameOrARefusal) {
  ASSERT_TRUE(importtest::loadVolgate());
  const std::string dir = soltest::makeTempDir("vdb");
  // 2^29, so the first case has 2^29 + 1 cells in a row and fits. The second spans -2^30 to 2^30,
  // which is 2^31 + 1 cells on one axis. In the third each axis fits, but the product is about
  // 2^87 cells.
  const int32_t far = 1 << 29;
  struct Case {
    openvdb::Coord a, b;
    int code;
  } cases[] = {
      {openvdb::Coord(0, 0, 0), openvdb::Coord(far, 0, 0), volgate::VdbOk},
      {openvdb::Coord(-2 * far, 0, 0), openvdb::Coord(2 * far, 0, 0), volgate::VdbUnsupported},
      {openvdb::Coord(0, 0, 0), openvdb::Coord(far, far, far), volgate::VdbUnsupported},
  };
  for (const Case& c : cases) {
    auto g = openvdb::FloatGrid::create(0.0f);
    g->setName("far");
    g->tree().setValue(c.a, 1.5f);
    g->tree().setValue(c.b, 2.5f);
    const std::string path = dir + "/far.vdb";
    openvdb::io::File(path).write({g});
    SolvaneFrameData f;
    Mappings m("1,far;");
    bool complete = false;
    ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &f, &complete, 0, m.items(), m.count(), nullptr), c.code) << c.b;
    // A refused file must leave no half-filled frame behind; the cell checks further down apply
    // only to the accepted case.
    if (c.code != volgate::VdbOk) {
      EXPECT_FALSE(complete);
      for (const auto& h : f.channels) EXPECT_FALSE(h.isPresent());
      continue;
    }
    ASSERT_TRUE(f.channels[1].isPresent());
    EXPECT_TRUE(f.channels[1].holder->isSparse());
    EXPECT_EQ(f.resolution[0], far + 1);
    EXPECT_EQ(f.resolution[1], 1);
    EXPECT_EQ(f.resolution[2], 1);
    EXPECT_EQ(cellValue(f, 1, 0, 0, 0), 1.5f);
    EXPECT_EQ(cellValue(f, 1, far, 0, 0), 2.5f);
    // Halfway between the two voxels, where nothing is stored, the background comes back.
    EXPECT_EQ(cellValue(f, 1, far / 2, 0, 0), 0.0f);
  }
}

TEST(VolgateLibrary, RefusedFilesAndGrids) {
  ASSERT_TRUE(importtest::loadVolgate());
  const std::string dir = soltest::makeTempDir("vdb");
  const std::string good = vdbtest::writeFogFile(dir);

  const std::string text = dir + "/text.vdb";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before it is imported.
  std::ofstream(text) << "not an OpenVDB file";
  std::string bytes = soltest::readFile(good);
  const std::string cut = dir + "/cut.vdb";
  std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));

  // An integer grid can be read by OpenVDB, but its value type is refused; the code is therefore
  // VdbUnsupported and not VdbUnreadable.
  auto ints = openvdb::Int32Grid::create(0);
  ints->setName("ints");
  ints->tree().setValue(openvdb::Coord(1, 2, 3), 7);
  auto frustumGrid = openvdb::FloatGrid::create(0.0f);
  frustumGrid->setName("frustum");
  frustumGrid->tree().setValue(openvdb::Coord(1, 1, 1), 1.0f);
  openvdb::BBoxd fb(openvdb::Vec3d(0), openvdb::Vec3d(10));
  // The taper of 0.5 makes this transform nonlinear, so the frame's twelve numbers, a matrix and
  // an offset, could not express it.
  frustumGrid->setTransform(openvdb::math::Transform::createFrustumTransform(fb, 0.5, 2.0, 1.0));
  const std::string odd = dir + "/odd.vdb";
  // Both grids share one file and each case maps just one of them, so a refusal is due to that
  // grid.
  openvdb::io::File(odd).write({ints, frustumGrid});

  struct Case {
    std::string path;
    const char* mapping;
    int code;
  } cases[] = {
      {dir + "/missing.vdb", "1,density;", volgate::VdbUnreadable},
      {text, "1,density;", volgate::VdbUnreadable},
      {cut, "22,surface;", volgate::VdbUnreadable},  // the last grid is cut off
      {odd, "1,ints;", volgate::VdbUnsupported},
      {odd, "1,frustum;", volgate::VdbUnsupported},
  };
  for (const Case& c : cases) {
    SolvaneFrameData f;
    Mappings m(c.mapping);
    // Starts as true, so each refusal has to clear it.
    bool complete = true;
    EXPECT_EQ(vdb().ImportFrameVDB(c.path.c_str(), &f, &complete, 0, m.items(), m.count(), nullptr), c.code)
        << c.path << " " << c.mapping;
    EXPECT_FALSE(complete);
    for (const auto& h : f.channels) EXPECT_FALSE(h.isPresent());
  }
  // The refused codes are none of those the render side reads with its own meanings.
  for (int code : {volgate::VdbUnreadable, volgate::VdbUnsupported})
    for (int taken : {1, 2, 3, 5, 6, 7, 10, 13}) EXPECT_NE(code, taken);
}

TEST_F(FogFile, ListsTheGridsOfAFile) {
  char names[256];
  EXPECT_EQ(vdb().GetAvailableChannels(path.c_str(), names, sizeof names), 4);
  EXPECT_STREQ(names, "density;surface;temperature;vel;");  // OpenVDB lists them by name
  // The full list takes 32 characters and a terminator. A buffer that is too small gives -1, the
  // same answer as a missing file, so the code alone does not tell the two apart.
  char small[8];
  EXPECT_EQ(vdb().GetAvailableChannels(path.c_str(), small, sizeof small), -1);
  EXPECT_EQ(vdb().GetAvailableChannels((dir + "/none.vdb").c_str(), names, sizeof names), -1);
}

TEST_F(FogFile, StreamImportEqualsFileImport) {
  const std::string bytes = soltest::readFile(path);
  Mappings m("1,temperature;4,vel;");
  SolvaneFrameData a, b;
  bool ca = false, cb = false;
  ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &a, &ca, 0, m.items(), m.count(), nullptr), 0);
  ASSERT_EQ(vdb().importFrameVDBFromStream(bytes.data(), int64_t(bytes.size()), &b, &cb, 0, m.items(),
                                           m.count(), nullptr),
            0);
  EXPECT_EQ(ca, cb);
  EXPECT_EQ(0, std::memcmp(a.resolution, b.resolution, sizeof a.resolution));
  EXPECT_EQ(0, std::memcmp(a.transform, b.transform, sizeof a.transform));
  EXPECT_EQ(a.channelMask, b.channelMask);
  // Compares the stored arrays directly, which needs dense holders; the box of 16 x 8 x 7 = 896
  // cells gets them by default.
  for (int c : {1, 4, 5, 6})
    for (int64_t i = 0; i < 16 * 8 * 7; ++i)
      ASSERT_EQ(a.channels[c].holder->values.items[i], b.channels[c].holder->values.items[i]);
  SolvaneFrameData junk;
  EXPECT_EQ(vdb().importFrameVDBFromStream("junk", 4, &junk, &cb, 0, m.items(), m.count(), nullptr),
            volgate::VdbUnreadable);
}

TEST_F(FogFile, ExportedFrameImportsBackTheSame) {
  Mappings m("1,temperature;2,density;");
  SolvaneFrameData a, b;
  bool complete = false;
  ASSERT_EQ(vdb().ImportFrameVDB(path.c_str(), &a, &complete, 0, m.items(), m.count(), nullptr), 0);
  const std::string out = dir + "/out.vdb";
  // The same list serves both directions: here it names the grid written for each channel, and on
  // the way back it finds them under those names.
  ASSERT_EQ(vdb().ExportFrame(out.c_str(), &a, m.items(), m.count()), 0);
  ASSERT_EQ(vdb().ImportFrameVDB(out.c_str(), &b, &complete, 0, m.items(), m.count(), nullptr), 0);
  EXPECT_TRUE(complete);
  // Exported zeros are inactive, so the box may shrink to the non-zero cells; compare in world space.
  for (int z = 0; z < 7; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        // Traced for cell (1, 0, 0): its world position is (0, 3, 5.5). If b kept the same box,
        // its transform leads back to (1, 0, 0); if the box shrank, b's offset differs and another
        // cell holds the value.
        float wa[3], cb[3];
        // a's cell to world: invert cell = 2 world + (1, -6, -11).
        wa[0] = (float(x) - 1.0f) / 2.0f;
        wa[1] = (float(y) + 6.0f) / 2.0f;
        wa[2] = (float(z) + 11.0f) / 2.0f;
        for (int j = 0; j < 3; ++j)
          cb[j] = b.transform[j] * wa[0] + b.transform[3 + j] * wa[1] + b.transform[6 + j] * wa[2] + b.transform[9 + j];
        // Rounded to the nearest cell, since truncation would turn a result such as 3.9999 into
        // the neighbouring cell.
        const int c[3] = {int(std::lround(cb[0])), int(std::lround(cb[1])), int(std::lround(cb[2]))};
        const float va = cellValue(a, 1, x, y, z);
        const bool inside = c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] < b.resolution[0] &&
                            c[1] < b.resolution[1] && c[2] < b.resolution[2];
        // A cell may fall outside b's box only if it held zero; a lost non-zero value fails here.
        // The bounds are settled first so that b is not read out of range.
        if (!inside) {
          ASSERT_EQ(va, 0.0f);
          continue;
        }
        ASSERT_EQ(cellValue(b, 1, c[0], c[1], c[2]), va);
      }
}
