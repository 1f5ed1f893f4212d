// The Field3D reader against files written by the public Field3D library: every voxel value
// and the voxel-to-world chain as their JSON descriptions give them.
#include <gtest/gtest.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include "F3DFile.h"

using densgate::F3DFile;
using densgate::F3DLayer;
using nlohmann::json;

namespace {
std::string fixture(const std::string& name) { return std::string(SOL_FIXTURES_DIR) + "/field3d/" + name; }
json loadJson(const std::string& name) {
  std::ifstream f(fixture(name));
  return json::parse(f);
}

// The assertions here leave only this helper, so after a failed layer the caller goes on to the
// next one.
void checkLayer(F3DFile& file, const json& part, const json& layer) {
  std::string sel = part["name"].get<std::string>() + ":" + layer["name"].get<std::string>();
  const F3DLayer* L = file.find(sel);
  ASSERT_NE(L, nullptr) << sel;
  EXPECT_EQ(L->components, layer["components"].get<int>());
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(L->dataWindow.min[a], layer["data_window"]["min"][a].get<int>());
    EXPECT_EQ(L->dataWindow.max[a], layer["data_window"]["max"][a].get<int>());
    EXPECT_EQ(L->extents.min[a], layer["extents"]["min"][a].get<int>());
  }
  double m[16];
  // The matrix is read row by row, m[r * 4 + c]. It stays in double, hence a far tighter tolerance
  // than the float transform of an imported frame allows.
  L->voxelToWorldMatrix(m);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m[r * 4 + c], layer["voxel_to_world"][r][c].get<double>(), 1e-9) << sel;
  for (const json& chk : layer["voxel_centre_checks"]) {
    double v[3], w[3];
    for (int a = 0; a < 3; ++a) v[a] = chk["voxel_space_centre"][a].get<double>();
    // Sends points through the mapping as well, so that voxelToWorld and the matrix are each held
    // to the description.
    L->voxelToWorld(v, w);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(w[a], chk["world"][a].get<double>(), 1e-9);
  }
  std::vector<float> values;
  ASSERT_EQ(file.readLayer(*L, values), 0) << file.error();
  // Some descriptions list every voxel; others give only a count of nonzero values, their sum and
  // a few samples, which the else branch checks.
  if (layer.contains("values")) {
    const json& vals = layer["values"];
    // Components are interleaved, so the buffer holds voxels times components: component 1 of
    // voxel 2 in a vector layer is values[7].
    ASSERT_EQ(values.size(), vals.size() * size_t(L->components));
    for (size_t i = 0; i < vals.size(); ++i) {
      if (L->components == 1) {
        ASSERT_EQ(values[i], vals[i].get<float>()) << sel << " voxel " << i;
      } else {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(values[i * 3 + c], vals[i][c].get<float>()) << sel << " voxel " << i;
      }
    }
  } else {
    const int64_t nx = L->dataWindow.size(0), ny = L->dataWindow.size(1);
    // Summed in double so that adding up many float values does not lose digits before the
    // comparison.
    double sum = 0;
    int64_t nonzero = 0;
    for (float v : values) {
      sum += v;
      nonzero += v != 0;
    }
    EXPECT_EQ(nonzero, layer["nonzero_voxel_count"].get<int64_t>());
    EXPECT_DOUBLE_EQ(sum, layer["sum_of_values"].get<double>());
    for (const json& s : layer["samples_ijk_value"]) {
      // Samples are given in file voxel coordinates, while the buffer starts at the data window's
      // minimum. With a 40-cube window starting at 0, voxel (20, 20, 20) is (20 * 40 + 20) * 40 +
      // 20 = 32820.
      int64_t i = s[0].get<int>() - L->dataWindow.min[0], j = s[1].get<int>() - L->dataWindow.min[1],
              k = s[2].get<int>() - L->dataWindow.min[2];
      EXPECT_EQ(values[size_t((k * ny + j) * nx + i)], s[3].get<float>());
    }
  }
}
}  // namespace

TEST(F3DFile, EveryHdf5FixtureReadsToItsDescribedValues) {
  for (const char* name : {"dense_float", "dense_vec3", "sparse_float", "multi"}) {
    // Puts the fixture's name into each failure message, as checkLayer reports only the layer.
    SCOPED_TRACE(name);
    json j = loadJson(std::string(name) + ".json");
    F3DFile file;
    ASSERT_EQ(file.open(fixture(std::string(name) + ".f3d")), 0) << file.error();
    size_t layers = 0;
    for (const json& p : j["partitions"])
      for (const json& l : p["layers"]) {
        checkLayer(file, p, l);
        ++layers;
      }
    // The loop finds described layers that the reader lacks; this count also catches layers the
    // reader reports beyond the description.
    EXPECT_EQ(file.layers().size(), layers);
  }
}

TEST(F3DFile, HalfLayerKeepsTheExactBitPatterns) {
  json j = loadJson("multi.json");
  F3DFile file;
  ASSERT_EQ(file.open(fixture("multi.f3d")), 0);
  const F3DLayer* L = file.find("vapor:smoke");
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(L->valueType, densgate::F3DValueType::Half);
  std::vector<float> values;
  ASSERT_EQ(file.readLayer(*L, values), 0);
  for (const json& p : j["partitions"])
    for (const json& l : p["layers"])
      if (l.contains("values_half_bits")) {
        const json& bits = l["values_half_bits"];
        // Both sides must have the same length before they are compared index by index.
        ASSERT_EQ(bits.size(), values.size());
        // Every half value fits a float exactly, so widening loses nothing and the values can be
        // compared without a tolerance.
        for (size_t i = 0; i < bits.size(); ++i)
          EXPECT_EQ(values[i], densgate::halfBitsToFloat(uint16_t(bits[i].get<int>())));
      }
}

TEST(F3DFile, LayerSelectionByPartitionOrUniqueName) {
  F3DFile file;
  ASSERT_EQ(file.open(fixture("multi.f3d")), 0);
  EXPECT_NE(file.find("fluid:fuel"), nullptr);
  // The bare name works because only one partition has a layer called fuel. A partition that is
  // given must match, so "vapor:fuel" finds nothing although fuel exists elsewhere.
  EXPECT_NE(file.find("fuel"), nullptr);
  EXPECT_EQ(file.find("vapor:fuel"), nullptr);
  EXPECT_EQ(file.find("nothing"), nullptr);
}

TEST(F3DFile, OgawaBackendIsRefused) {
  F3DFile file;
  EXPECT_EQ(file.open(fixture("ogawa_float.f3d")), densgate::F3DRefused);
  EXPECT_NE(file.error().find("Ogawa"), std::string::npos);
}

TEST(F3DFile, HalfBitsToFloat) {
  // Covers zero, the sign bit, the smallest subnormal (0x0001 = 2^-24), the largest finite value
  // (0x7BFF = 65504) and a fraction: 0x3F80 has mantissa 896, so 1 + 896 / 1024 = 1.875.
  struct Case {
    uint16_t bits;
    float value;
  } cases[] = {{0x0000, 0.0f}, {0x3C00, 1.0f}, {0xC000, -2.0f}, {0x3800, 0.5f},
               {0x0001, 5.9604645e-08f}, {0x7BFF, 65504.0f}, {0x3F80, 1.875f}};
  for (const Case& c : cases) EXPECT_EQ(densgate::halfBitsToFloat(c.bits), c.value) << c.bits;
  // An exponent of all ones means infinity with a zero mantissa and NaN otherwise. NaN equals
  // nothing, itself included, so it cannot go into the table above.
  EXPECT_TRUE(std::isinf(densgate::halfBitsToFloat(0x7C00)));
  EXPECT_TRUE(std::isnan(densgate::halfBitsToFloat(0x7E00)));
}
