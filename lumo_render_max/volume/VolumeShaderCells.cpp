// Cell lookups of the volume shader: the base cell and trilinear weights of a grid position,
// the Jacobian of a per-cell vector field, and texture coordinates.
#include <cmath>

#include "GridSamplers.h"
#include "VolumeShader.h"

namespace {

struct AxisCell {
  int32_t cell;
  float frac;  // weight of the upper neighbour
  float comp;  // weight of the base cell
  bool edge;   // no upper neighbour
};

// Decided in float before any conversion, so NaN and huge positions stay inside the grid.
AxisCell axisCell(float p, int n) {
  AxisCell a{0, 0.0f, 1.0f, false};
  if (!(p > -1.0f)) {
    // At or below -1, or NaN: cell 0, no weight above.
  } else if (p >= float(n - 1)) {
    a.cell = n - 1;
  } else {
    a.cell = int32_t(p);  // toward zero: -1 < p < 0 keeps cell 0 with a negative fraction
    a.frac = p - float(a.cell);
    a.comp = 1.0f - a.frac;
  }
  if (a.cell >= n - 1) {
    a.edge = true;
    a.cell = n > 0 ? n - 1 : 0;
    a.frac = 0.0f;
    a.comp = 1.0f;
  }
  return a;
}

}  // namespace

int64_t VolumeShader::getCellAndWeights(const LumoUtils::Vector& p, float frac[3], float comp[3],
                                        int32_t cell[3], int& edges) const {
  const float pos[3] = {p.x, p.y, p.z};
  int32_t c[3];
  edges = 0;
  for (int a = 0; a < 3; ++a) {
    const AxisCell ac = axisCell(pos[a], gridSize[a]);
    c[a] = ac.cell;
    frac[a] = ac.frac;
    comp[a] = ac.comp;
    if (ac.edge) edges |= 1 << a;
  }
  if (cell)
    for (int a = 0; a < 3; ++a) cell[a] = c[a];
  return (int64_t(gridSize[1]) * c[2] + c[1]) * gridSize[0] + c[0];
}

void VolumeShader::getVectorFieldJacobian(const LumoUtils::Vector& p,
                                          const LumoUtils::Vector* field, float out[9]) const {
  for (int i = 0; i < 9; ++i) out[i] = 0.0f;
  if (!field || gridSize[0] <= 0 || gridSize[1] <= 0 || gridSize[2] <= 0) return;
  float frac[3], comp[3];
  int32_t base[3];
  int edges = 0;
  getCellAndWeights(p, frac, comp, base, edges);
  const int64_t stride[3] = {1, int64_t(gridSize[0]), int64_t(gridSize[0]) * gridSize[1]};
  int nearLast = 0;  // axes whose base + 1 is the last cell
  for (int a = 0; a < 3; ++a)
    if (base[a] >= gridSize[a] - 2) nearLast |= 1 << a;
  const int64_t baseIndex = base[0] + stride[1] * base[1] + stride[2] * base[2];
  for (int corner = 0; corner < 8; ++corner) {
    if (corner & edges) continue;
    float w = 1.0f;
    int64_t d = baseIndex;
    for (int a = 0; a < 3; ++a) {
      const bool up = (corner >> a) & 1;
      w *= up ? frac[a] : comp[a];
      if (up) d += stride[a];
    }
    const LumoUtils::Vector& here = field[d];
    for (int a = 0; a < 3; ++a) {
      const bool up = (corner >> a) & 1;
      if ((edges >> a) & 1) continue;
      if (up && ((nearLast >> a) & 1)) continue;
      const LumoUtils::Vector& ahead = field[d + stride[a]];
      out[3 * a + 0] += w * (ahead.x - here.x);
      out[3 * a + 1] += w * (ahead.y - here.y);
      out[3 * a + 2] += w * (ahead.z - here.z);
    }
  }
}

LumoUtils::Vector& VolumeShader::getTexCoords(LumoUtils::Vector& out, const LumoUtils::Vector& p,
                                              int interpolation) const {
  if (renderChannels[kSlotTexU].isPresent()) {
    const int row = interpolation < 0 ? renderParams.sampler : interpolation;
    float uvw[3] = {0.0f, 0.0f, 0.0f};
    interpolationHandler(row, 0)(&renderChannels[kSlotTexU], p, uvw, 3, 7, 0, 0);
    out = LumoUtils::Vector(uvw[0], uvw[1], uvw[2]);
    return out;
  }
  // An empty axis gives 0 rather than a division by zero.
  const float pos[3] = {p.x, p.y, p.z};
  float r[3];
  for (int a = 0; a < 3; ++a) r[a] = gridSize[a] > 0 ? pos[a] / float(gridSize[a]) : 0.0f;
  out = LumoUtils::Vector(r[0], r[1], r[2]);
  return out;
}
