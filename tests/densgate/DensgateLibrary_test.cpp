// The densgate library as the render side loads it (dlopen, entry points by name): every HDF5
// fixture imports into a frame with the voxel values and world positions of its JSON, vector
// layers fill three channels, layers of differing transforms are refused, layers of one
// transform share the union of their data windows, and the listing names every layer.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include "DensgateLibrary.h"
#include "F3DEdit.h"
#include "TempDir.h"
#include "cache/GridMapping.h"
#include "cache/LoaderBindings.h"
#include "cache/LoaderLibraries.h"
#include "cache/SolvaneFrameData.h"

using nlohmann::json;

namespace {

std::string fixture(const std::string& name) { return std::string(SOL_FIXTURES_DIR) + "/field3d/" + name; }
// A missing or malformed description makes json::parse throw, so the test that asked for it fails
// there instead of going on with an empty document.
json loadJson(const std::string& name) {
  std::ifstream f(fixture(name));
  return json::parse(f);
}

// An import as the render side makes one: a reset frame and the parsed mapping text.
struct Import {
  std::unique_ptr<SolvaneFrameData> frame = std::make_unique<SolvaneFrameData>();
  CacheIO::GridMappingList mappings;
  // Gives back the library's own result: 0 for an import, 6 in the tests below for a refusal. The
  // frame is reset and the mapping list emptied before each call, so nothing from an earlier run
  // can pass for a result of this one.
  int run(const std::string& path, const char* mappingText, bool headerOnly = false) {
    frame->reset(headerOnly);
    mappings.clearAndFree();
    CacheIO::parseGridMappings(mappingText, mappings);
    return densgateLibrary().importFrame(path.c_str(), frame.get(), headerOnly ? 1 : 0, mappings.items,
                                         mappings.count);
  }
  // x, y, z count cells from the frame's grid origin, not file voxel coordinates, and must lie
  // within the resolution. An absent channel fails the expectation and yields NAN, which equals no
  // number, so the caller's comparison fails too instead of reading through a null holder.
  float cell(int channel, int x, int y, int z) {
    const FloatGridHandle& h = frame->getChannel(channel);
    EXPECT_TRUE(h.isPresent()) << channel;
    if (!h.isPresent()) return NAN;
    // x runs fastest, then y, then z. In an 8 x 6 x 4 grid, cell (7, 5, 3) is 7 + 8 * (5 + 6 * 3)
    // = 191, the last of 192.
    const int64_t i = x + int64_t(frame->resolution[0]) * (y + int64_t(frame->resolution[1]) * z);
    return h.holder->values.items[i];
  }
  // The state a refused import has to leave: no channel storage, no mask bits and no resolution,
  // so a caller cannot take a half-filled frame for a result.
  bool untouched() const {
    for (const FloatGridHandle& h : frame->channels)
      if (h.holder) return false;
    return frame->channelMask == 0 && frame->resolution[0] == 0;
  }
};

// Grid position of a continuous voxel-space point: g = v - window.min - 0.5.
void checkWorldPositions(const SolvaneFrameData& f, const json& layer, const int windowMin[3]) {
  // The map applies to row vectors: t[0..2], t[3..5] and t[6..8] are the grid steps for one unit
  // along world x, y and z, and t[9..11] is the offset added at the end.
  const float* t = f.transform;
  // Inverse of the frame's world-to-grid map, in double, for the other direction.
  double a[3][3], inv[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = t[r * 3 + c];
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  // The inverse divides by the determinant. The assertion leaves only this helper, so the calling
  // test still runs its remaining checks.
  ASSERT_NE(det, 0.0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Taking the other two rows and columns in cyclic order gives each cofactor its sign without
      // a separate factor. The result goes to inv[c][r], with the indices swapped, because the
      // inverse is the transposed cofactor matrix over the determinant.
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      inv[c][r] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
    }
  for (const json& chk : layer["voxel_centre_checks"]) {
    double w[3], g[3];
    for (int k = 0; k < 3; ++k) {
      w[k] = chk["world"][k].get<double>();
      // The centre of the window's first voxel lies at min + 0.5 and so lands on grid 0: cell
      // centres have whole grid coordinates. With a window starting at 6, the voxel centre 9.5
      // becomes grid 3.
      g[k] = chk["voxel_space_centre"][k].get<double>() - windowMin[k] - 0.5;
    }
    // The transform is stored in floats, so rounding error grows with the size of the world
    // coordinates. The tolerance follows the largest one but never drops below that for 1: a
    // largest coordinate of 10.125 allows 8.1e-4, one below 1 allows 8e-5.
    double scale = 1;
    for (int k = 0; k < 3; ++k) scale = std::max(scale, std::fabs(w[k]));
    for (int c = 0; c < 3; ++c) {
      const double gc = w[0] * t[c] + w[1] * t[3 + c] + w[2] * t[6 + c] + t[9 + c];
      EXPECT_NEAR(gc, g[c], 1e-5 * scale * 8) << "grid axis " << c;
      double wc = 0;
      // The offset comes off before the inverse is applied, the reverse of the order in the
      // forward map.
      for (int r = 0; r < 3; ++r) wc += (g[r] - t[9 + r]) * inv[r][c];
      EXPECT_NEAR(wc, w[c], 1e-5 * scale * 8) << "world axis " << c;
    }
  }
}

int windowMinOf(const json& layer, int a) { return layer["data_window"]["min"][a].get<int>(); }

// Every voxel of a dense layer's JSON, x fastest over its data window, in channel `channel`
// (and the two after it for a vector layer).
void checkDenseValues(Import& im, const json& layer, int channel) {
  const json& vals = layer["values"];
  const int nx = layer["data_window_size"][0], ny = layer["data_window_size"][1];
  const int comps = layer["components"];
  for (size_t i = 0; i < vals.size(); ++i) {
    // Undoes the x-fastest numbering. With nx = 8 and ny = 6, i = 191 gives x = 7, y = 23 % 6 = 5
    // and z = 23 / 6 = 3. These count from the layer's window minimum, so the frame's grid has to
    // start at that same minimum for the comparison to hold.
    const int x = int(i % nx), y = int(i / nx % ny), z = int(i / nx / ny);
    for (int c = 0; c < comps; ++c) {
      // A scalar layer's JSON holds plain numbers, a vector layer's an array of components for
      // each voxel. The comparison below is exact, since a plain import must not alter the stored
      // values.
      const float want = comps == 1 ? vals[i].get<float>() : vals[i][c].get<float>();
      ASSERT_EQ(im.cell(channel + c, x, y, z), want) << "voxel " << i << " component " << c;
    }
  }
}

}  // namespace

// densgateLibrary() has already called Initialize once while loading, so this is a repeated call
// that must still answer 0.
TEST(DensgateLibrary, InitializeAnswersReady) { EXPECT_EQ(densgateLibrary().initialize(), 0); }

// The render side finds the built file by its file-name rule and binds all three entry points.
TEST(DensgateLibrary, RenderSideLoadsItFromTheLoaderFolder) {
  ASSERT_NE(CacheIO::initCacheIO(CacheIO::kLoaderDensgate, SOL_LOADER_DIR, SOL_LOADER_SUFFIX) &
                CacheIO::kLoaderDensgate,
            0);
  const CacheIO::DensgateEntryPoints& e = CacheIO::densgateEntryPoints();
  ASSERT_NE(e.ImportFrameF3D, nullptr);
  ASSERT_NE(e.GetAvailableChannels, nullptr);
  SolvaneFrameData frame;
  frame.reset(false);
  CacheIO::GridMappingList list;
  CacheIO::parseGridMappings("1,density;", list);
  EXPECT_EQ(e.ImportFrameF3D(fixture("dense_float.f3d").c_str(), &frame, 0, list.items, list.count), 0);
  // The index is written out for the 8 x 6 x 4 grid: cell (7, 5, 3) holds i + 10 j + 100 k = 357.
  EXPECT_EQ(frame.getChannel(1).holder->values.items[7 + 8 * (5 + 6 * 3)], 7 + 50 + 300);
}

TEST(DensgateLibrary, DenseFloatFixture) {
  const json j = loadJson("dense_float.json");
  const json& layer = j["partitions"][0]["layers"][0];
  Import im;
  // The layer is selected by its full "partition:layer" name here; other tests use the bare layer
  // name.
  ASSERT_EQ(im.run(fixture("dense_float.f3d"), "1,density:density;"), 0);
  EXPECT_EQ(im.frame->resolution[0], 8);
  EXPECT_EQ(im.frame->resolution[1], 6);
  EXPECT_EQ(im.frame->resolution[2], 4);
  // Channel n sets bit n of the mask, so channel 1 alone gives 2.
  EXPECT_EQ(im.frame->channelMask, 1 << 1);
  checkDenseValues(im, layer, 1);
  const int wmin[3] = {0, 0, 0};
  checkWorldPositions(*im.frame, layer, wmin);
  // The frame's own sampler between cells (1, 2, 3) and (2, 2, 3): i + 10 j + 100 k at i = 1.5.
  const float p[3] = {1.5f, 2.0f, 3.0f};
  float v = 0;
  ASSERT_EQ(im.frame->sampleChannels(p, 1, 1, &v), 1);
  EXPECT_FLOAT_EQ(v, 321.5f);
}

TEST(DensgateLibrary, VectorLayerFillsThreeChannelsInItsDataWindow) {
  const json j = loadJson("dense_vec3.json");
  const json& layer = j["partitions"][0]["layers"][0];
  const int wmin[3] = {windowMinOf(layer, 0), windowMinOf(layer, 1), windowMinOf(layer, 2)};
  // The mapping names only the first channel and the next two follow from it: 4 fills 4, 5 and 6
  // (mask 7 << 4 = 112), 7 fills 7, 8 and 9 (mask 896).
  for (int first : {4, 7}) {
    Import im;
    const std::string text = std::to_string(first) + ",vel;";
    ASSERT_EQ(im.run(fixture("dense_vec3.f3d"), text.c_str()), 0) << first;
    EXPECT_EQ(im.frame->resolution[0], 4);
    EXPECT_EQ(im.frame->resolution[1], 4);
    EXPECT_EQ(im.frame->resolution[2], 3);
    EXPECT_EQ(im.frame->channelMask, 7 << first);
    checkDenseValues(im, layer, first);
    checkWorldPositions(*im.frame, layer, wmin);
  }
  // One value per cell: a vector layer has no single channel to go to.
  Import im;
  EXPECT_EQ(im.run(fixture("dense_vec3.f3d"), "2,vel;"), 6);
  EXPECT_TRUE(im.untouched());
}

TEST(DensgateLibrary, SparseFixture) {
  const json j = loadJson("sparse_float.json");
  const json& layer = j["partitions"][0]["layers"][0];
  Import im;
  ASSERT_EQ(im.run(fixture("sparse_float.f3d"), "2,smoke;"), 0);
  ASSERT_EQ(im.frame->resolution[0], 40);
  int64_t ones = 0;
  for (int z = 0; z < 40; ++z)
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        // The fixture is a solid ball of radius 8 around voxel (20, 20, 20), surface included:
        // (28, 20, 20) has d = 64 and holds 1, (28, 21, 20) has d = 65 and holds 0. Cells outside
        // the ball must read exactly 0, not be left unset.
        const int d = (x - 20) * (x - 20) + (y - 20) * (y - 20) + (z - 20) * (z - 20);
        const float v = im.cell(2, x, y, z);
        ASSERT_EQ(v, d <= 64 ? 1.0f : 0.0f) << x << "," << y << "," << z;
        ones += v == 1.0f;
      }
  // Ties the ball formula above to the file's own description, so the two cannot drift apart
  // unnoticed.
  EXPECT_EQ(ones, layer["nonzero_voxel_count"].get<int64_t>());
  for (const json& s : layer["samples_ijk_value"])
    EXPECT_EQ(im.cell(2, s[0], s[1], s[2]), s[3].get<float>());
  const int wmin[3] = {0, 0, 0};
  checkWorldPositions(*im.frame, layer, wmin);
}

TEST(DensgateLibrary, MultiFixturePartitionByPartition) {
  const json j = loadJson("multi.json");
  // Each partition gets an import of its own, because one frame has a single transform and the two
  // partitions map differently. A partition fluid with layers fuel and temperature, in that order,
  // gives the text "1,fluid:fuel;2,fluid:temperature;".
  for (const json& part : j["partitions"]) {
    std::string text;
    int channel = 1;
    std::vector<int> channels;
    for (const json& layer : part["layers"]) {
      text += std::to_string(channel) + "," + part["name"].get<std::string>() + ":" + layer["name"].get<std::string>() + ";";
      // Channels go up by one per layer, which suits scalar layers; a vector layer would also take
      // the two channels after its own.
      channels.push_back(channel++);
    }
    Import im;
    ASSERT_EQ(im.run(fixture("multi.f3d"), text.c_str()), 0) << text;
    for (size_t k = 0; k < channels.size(); ++k) {
      checkDenseValues(im, part["layers"][k], channels[k]);
      const int wmin[3] = {windowMinOf(part["layers"][k], 0), windowMinOf(part["layers"][k], 1),
                           windowMinOf(part["layers"][k], 2)};
      checkWorldPositions(*im.frame, part["layers"][k], wmin);
    }
  }
  // Layers of both partitions have different mappings.
  Import im;
  // Each layer imports without trouble on its own; only the combination is refused, and then
  // neither of them is kept.
  EXPECT_EQ(im.run(fixture("multi.f3d"), "1,fluid:temperature;2,vapor:smoke;"), 6);
  EXPECT_TRUE(im.untouched());
}

TEST(DensgateLibrary, OgawaFileIsRefused) {
  Import im;
  // Capturing has to start before the import that writes the message. The check in between is an
  // EXPECT, so a wrong result code does not leave the test with the capture still open.
  testing::internal::CaptureStderr();
  EXPECT_EQ(im.run(fixture("ogawa_float.f3d"), "1,density;"), 6);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Ogawa"), std::string::npos) << log;
  EXPECT_TRUE(im.untouched());
}

TEST(DensgateLibrary, LayersAndMappingsDensgateDoesNotReadAreRefusedByName) {
  const std::string dir = soltest::makeTempDir("densgate_kinds");
  const std::string mac = dir + "/mac.f3d";
  ASSERT_TRUE(f3dedit::copyFile(fixture("dense_float.f3d"), mac));
  // The layer is stored just like a dense one, with a one-voxel window and its single value, so
  // the class name is all that sets it apart.
  ASSERT_TRUE(f3dedit::addDenseLayer(mac, "/density.0", "flow", {0, 0, 0, 7, 5, 3}, {0, 0, 0, 0, 0, 0}, {1.0f},
                                     "MACField"));
  const std::string frustum = dir + "/frustum.f3d";
  ASSERT_TRUE(f3dedit::copyFile(fixture("dense_float.f3d"), frustum));
  // Only the mapping type changes; the density layer and its voxels stay readable, so the refusal
  // has to come from the mapping.
  ASSERT_TRUE(f3dedit::setStringAttr(frustum, "/density.0/mapping", "mapping_type", "FrustumFieldMapping"));
  struct Case {
    std::string path;
    const char* mapping;
    const char* named;
  };
  // The MAC layer is asked for by bare and by full name, as both must lead to the same refusal.
  // The search is case-sensitive, so the last message must contain "frustum" in lower case, not
  // just the attribute's text.
  for (const Case& k : {Case{mac, "1,flow;", "MACField"}, Case{mac, "1,density:flow;", "MACField"},
                        Case{frustum, "1,density;", "frustum"}}) {
    Import im;
    testing::internal::CaptureStderr();
    EXPECT_EQ(im.run(k.path, k.mapping), 6) << k.mapping;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(k.named), std::string::npos) << log;
    EXPECT_TRUE(im.untouched());
  }
  // The readable layer beside the MAC layer still imports.
  Import ok;
  EXPECT_EQ(ok.run(mac, "1,density;"), 0);
}

TEST(DensgateLibrary, HeaderOnlyReadsNoVoxels) {
  Import im;
  ASSERT_EQ(im.run(fixture("dense_float.f3d"), "1,density;", true), 0);
  EXPECT_EQ(im.frame->resolution[0], 8);
  EXPECT_EQ(im.frame->channelMask, 1 << 1);
  // Resolution and mask are filled in, but no channel has storage, so cell() cannot be used on a
  // header-only frame.
  for (const FloatGridHandle& h : im.frame->channels) EXPECT_EQ(h.holder, nullptr);
}

TEST(DensgateLibrary, MappingScaleAndMissingLayers) {
  // Import::run is bypassed because it parses the mapping text afresh; the scale has to be set
  // between parsing and importing.
  Import im;
  im.frame->reset(false);
  CacheIO::parseGridMappings("1,nothing_here;10,fluid:fuel;", im.mappings);
  // Items keep the order of the text, so index 1 is the fuel mapping.
  im.mappings.items[1].scale = 2.0f;
  ASSERT_EQ(densgateLibrary().importFrame(fixture("multi.f3d").c_str(), im.frame.get(), 0, im.mappings.items,
                                          im.mappings.count),
            0);
  // The layer that was not found is skipped without failing the import, and its bit 1 stays clear.
  EXPECT_EQ(im.frame->channelMask, 1 << 10);
  // fuel = 0.5 i - j + 0.25 k, doubled.
  EXPECT_EQ(im.cell(10, 5, 3, 2), 2.0f * (2.5f - 3.0f + 0.5f));
  // The cell above works out to 0, which doubling leaves alone; this one gives 2 * 0.75 = 1.5 and
  // so shows the scale at work.
  EXPECT_EQ(im.cell(10, 1, 0, 1), 2.0f * (0.5f + 0.25f));
  Import none;
  // With no mapped layer found at all, the import is refused.
  EXPECT_EQ(none.run(fixture("multi.f3d"), "1,nothing_here;"), 6);
}

TEST(DensgateLibrary, LayersOfOneTransformShareTheUnionOfTheirDataWindows) {
  const std::string dir = soltest::makeTempDir("densgate_union");
  const std::string copy = dir + "/union.f3d";
  ASSERT_TRUE(f3dedit::copyFile(fixture("dense_float.f3d"), copy));
  // Same extents and mapping as density (0..7 x 0..5 x 0..3), a window that reaches past them:
  // 6..9 x 4..4 x 1..2, value 1000 + x.
  std::vector<float> v;
  // Pushed in the order the file stores them, x fastest. y has the single value 4, so the window
  // holds 4 * 1 * 2 = 8 values, and the helper sizes the dataset by this count.
  for (int z = 1; z <= 2; ++z)
    for (int x = 6; x <= 9; ++x) v.push_back(1000.0f + x);
  ASSERT_TRUE(f3dedit::addDenseLayer(copy, "/density.0", "heat", {0, 0, 0, 7, 5, 3}, {6, 4, 1, 9, 4, 2}, v));
  Import im;
  ASSERT_EQ(im.run(copy, "1,density:density;10,density:heat;"), 0);
  // Union 0..9 x 0..5 x 0..3.
  EXPECT_EQ(im.frame->resolution[0], 10);
  EXPECT_EQ(im.frame->resolution[1], 6);
  EXPECT_EQ(im.frame->resolution[2], 4);
  EXPECT_EQ(im.cell(1, 7, 5, 3), 7 + 50 + 300);
  EXPECT_EQ(im.cell(1, 9, 5, 3), 0.0f);  // outside density's window
  EXPECT_EQ(im.cell(10, 9, 4, 2), 1009.0f);
  EXPECT_EQ(im.cell(10, 6, 4, 1), 1006.0f);
  // x = 5 lies just before the heat window, which starts at 6; cells of the union that a layer
  // does not cover read 0.
  EXPECT_EQ(im.cell(10, 5, 4, 1), 0.0f);
  // The transform is the layers' own: voxel centre (0.5, 0.5, 0.5) is world (10.125,
  // -2.9166.., 4.0625) and grid (0, 0, 0).
  const float* t = im.frame->transform;
  const double w[3] = {10.125, -3.0 + 1.0 / 12.0, 4.0625};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(w[0] * t[c] + w[1] * t[3 + c] + w[2] * t[6 + c] + t[9 + c], 0.0, 1e-4);

  // Other extents make another voxel-to-world transform.
  ASSERT_TRUE(f3dedit::addDenseLayer(copy, "/density.0", "wide", {0, 0, 0, 8, 5, 3}, {0, 0, 0, 0, 0, 0}, {5.0f}));
  Import other;
  EXPECT_EQ(other.run(copy, "1,density:density;2,density:wide;"), 6);
  EXPECT_TRUE(other.untouched());
}

TEST(DensgateLibrary, ListsEveryLayer) {
  char names[256];
  // The result is the number of layers, and the text ends every entry with a semicolon, the last
  // included.
  EXPECT_EQ(densgateLibrary().availableChannels(fixture("multi.f3d").c_str(), names, sizeof names), 3);
  EXPECT_STREQ(names, "fluid:fuel;fluid:temperature;vapor:smoke;");
  EXPECT_EQ(densgateLibrary().availableChannels(fixture("dense_vec3.f3d").c_str(), names, sizeof names), 1);
  // A vector layer is listed once, although it fills three channels.
  EXPECT_STREQ(names, "vel:vel;");
  // Ten bytes cannot hold even the first entry, "fluid:fuel;", which takes 11 characters and a
  // terminator. Failures of the listing answer -1, not the import's 6.
  EXPECT_EQ(densgateLibrary().availableChannels(fixture("multi.f3d").c_str(), names, 10), -1);
  EXPECT_EQ(densgateLibrary().availableChannels(fixture("ogawa_float.f3d").c_str(), names, sizeof names), -1);
  EXPECT_EQ(densgateLibrary().availableChannels(fixture("missing.f3d").c_str(), names, sizeof names), -1);
}
