// Base cells and weights of grid positions (also NaN, huge and far outside positions, which
// must stay inside the grid), and the Jacobian of a per-cell vector field.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "VolumeShaderFixtures.h"

using LumoUtils::Vector;

namespace {

// Checks how a grid position becomes a base cell, two weights per axis, a linear index and a mask
// of axes on their last cell, and how the Jacobian is formed from forward differences of a field.
// Each row of this table gives one coordinate and the results expected on the axis it is placed
// on; the tests build a shader of a given grid size and query it directly. The linear index and
// the field array share one order, x running fastest, then y, then z.
struct AxisCase {
  float p;
  int cell;
  float frac;
  float comp;
  bool edge;
};

// The caller owns the returned shader; the tests here hold it in a unique_ptr.
VolumeShader* shaderOfSize(int x, int y, int z) {
  VolumeShader* s = new VolumeShader;
  const int size[3] = {x, y, z};
  s->setGridSize(size);
  return s;
}

}  // namespace

TEST(VolumeShaderCells, BaseCellAndWeightsAlongATenCellAxis) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const AxisCase cases[] = {
      {3.25f, 3, 0.25f, 0.75f, false}, {0.0f, 0, 0.0f, 1.0f, false},
      {8.5f, 8, 0.5f, 0.5f, false},    {9.0f, 9, 0.0f, 1.0f, true},
      {12.0f, 9, 0.0f, 1.0f, true},    {-2.5f, 0, 0.0f, 1.0f, false},
      {-0.5f, 0, -0.5f, 1.5f, false},  {-1.0f, 0, 0.0f, 1.0f, false},
      {nan, 0, 0.0f, 1.0f, false},     {1e30f, 9, 0.0f, 1.0f, true},
      {-1e30f, 0, 0.0f, 1.0f, false},  {inf, 9, 0.0f, 1.0f, true},
      {-inf, 0, 0.0f, 1.0f, false},
  };
  std::unique_ptr<VolumeShader> s(shaderOfSize(10, 10, 10));
  for (int axis = 0; axis < 3; ++axis) {
    for (const AxisCase& c : cases) {
      // The other two axes stay at 4.5, which is cell 4 of 10 and never the last one, so only the
      // axis under test can set an edge bit.
      float pos[3] = {4.5f, 4.5f, 4.5f};
      pos[axis] = c.p;
      float frac[3], comp[3];
      int32_t cell[3];
      // Starting from -1 shows that the call overwrites the mask rather than adding bits to it.
      int edges = -1;
      const int64_t index = s->getCellAndWeights(Vector(pos[0], pos[1], pos[2]), frac, comp,
                                                 cell, edges);
      SCOPED_TRACE(testing::Message() << "axis " << axis << " p " << c.p);
      EXPECT_EQ(cell[axis], c.cell);
      EXPECT_FLOAT_EQ(frac[axis], c.frac);
      EXPECT_FLOAT_EQ(comp[axis], c.comp);
      EXPECT_EQ(edges, c.edge ? 1 << axis : 0);
      int32_t expect[3] = {4, 4, 4};
      expect[axis] = c.cell;
      EXPECT_EQ(index, (10 * expect[2] + expect[1]) * 10 + expect[0]);
    }
  }
}

TEST(VolumeShaderCells, IndexAndNullCellOnAnUnevenGrid) {
  std::unique_ptr<VolumeShader> s(shaderOfSize(7, 5, 3));
  float frac[3], comp[3];
  int edges = 0;
  EXPECT_EQ(s->getCellAndWeights(Vector(3.25f, 4.5f, 1.0f), frac, comp, nullptr, edges),
            (5 * 1 + 4) * 7 + 3);
  // Only y is on its last cell (4 of 0 to 4), so the mask is 1 << 1.
  EXPECT_EQ(edges, 2);
}

TEST(VolumeShaderCells, AOneCellAxisNeverNamesAnUpperNeighbour) {
  std::unique_ptr<VolumeShader> s(shaderOfSize(1, 4, 4));
  const float xs[] = {-5.0f, -0.5f, 0.0f, 0.3f, 2.0f};
  for (float x : xs) {
    float frac[3], comp[3];
    int32_t cell[3];
    int edges = 0;
    s->getCellAndWeights(Vector(x, 1.0f, 1.0f), frac, comp, cell, edges);
    EXPECT_EQ(cell[0], 0) << x;
    // Cell 0 is also the last cell here, so the X bit is set even for positions below the grid.
    EXPECT_EQ(edges & 1, 1) << x;
    EXPECT_EQ(frac[0], 0.0f) << x;
  }
}

TEST(VolumeShaderCells, JacobianOfALinearField) {
  const int n[3] = {5, 6, 7};
  std::unique_ptr<VolumeShader> s(shaderOfSize(n[0], n[1], n[2]));
  // Pushed with x innermost to match the linear index: cell (x, y, z) lands at (z * 6 + y) * 5 +
  // x.
  std::vector<Vector> field;
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) field.push_back(Vector(float(x), 2.0f * y, 3.0f * z));

  float j[9];
  // The corners around this point span cells 1 to 2, 2 to 3 and 3 to 4, all below the last cells
  // 4, 5 and 6, so every forward difference exists.
  s->getVectorFieldJacobian(Vector(1.3f, 2.6f, 3.2f), field.data(), j);
  const float interior[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(j[i], interior[i], 1e-5f) << i;

  // At the last cell along X there is no forward difference along X.
  s->getVectorFieldJacobian(Vector(4.0f, 2.6f, 3.2f), field.data(), j);
  const float lastX[9] = {0, 0, 0, 0, 2, 0, 0, 0, 3};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(j[i], lastX[i], 1e-5f) << i;

  // Between the last two cells, only the lower corners' differences count: comp x 1.
  s->getVectorFieldJacobian(Vector(3.25f, 2.0f, 3.0f), field.data(), j);
  EXPECT_NEAR(j[0], 0.75f, 1e-5f);
  EXPECT_NEAR(j[4], 2.0f, 1e-5f);

  // Far outside and NaN stay inside the field.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  s->getVectorFieldJacobian(Vector(nan, 1e30f, -1e30f), field.data(), j);
  for (float v : j) EXPECT_TRUE(std::isfinite(v));
}
