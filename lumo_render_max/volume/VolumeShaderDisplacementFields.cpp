// The displacement fields of a volume shader in use: the inverse map of a vector displacement,
// the bake of render channels 0 to 3 at displaced positions, the lookup of one sample
// position's displacement and the local displacement frame.
#include <cmath>
#include <cstring>

#include <lumo/VectorMath.h>

#include "Log.h"
#include "volume/StoredCells.h"
#include "volume/UnitVector.h"
#include "volume/VolumeShader.h"

using LumoUtils::AColor;
using LumoUtils::Vector;

namespace {

float& at(Vector& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
float at(const Vector& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

Vector rgb(const AColor& c) { return Vector(c.r, c.g, c.b); }
float mean(const AColor& c) { return (c.r + c.g + c.b) * 0.33333334f; }

}  // namespace

// An empty axis gives 0, and a product beyond 64 bits gives -1, for example 2097152 cells on each
// axis (2^63). Test the result before allocating with it.
int64_t VolumeShader::cellCount() const {
  int64_t n = 1;
  for (int a = 0; a < 3; ++a)
    if (__builtin_mul_overflow(n, int64_t(gridSize[a]), &n)) return -1;
  return n;
}

// A field kept from a grid with another cell count is treated as absent. The -1 of cellCount()
// cannot match either, since count has to be positive.
bool VolumeShader::isCurrentCellField(
    const SOLUtils::SolArray<Vector, int64_t>& field) const {
  return field.count > 0 && field.count == cellCount();
}

void VolumeShader::calcVectorDisplacementMap(int textureId) {
  displacementOffsets.clearAndFree();
  displacementDirections.clearAndFree();
  const int64_t n = cellCount();
  if (n <= 0) return;
  SOLUtils::SolArray<float, int64_t, 1> best;
  // Far above the real squared distances, at most 0.75 for a claim and 12 for a filled gap, so it
  // marks a cell without a source.
  const float none = 2000000.0f;
  const Vector zero(0.0f, 0.0f, 0.0f);
  if (!best.setSize(n, &none, true) || !displacementOffsets.setSize(n, &zero, true)) {
    logMessage("[ERROR] Displacement: no memory for the vector map of %.0f cells\n", double(n));
    displacementOffsets.clearAndFree();
    return;
  }
  Vector* map = displacementOffsets.items;
  const int size[3] = {gridSize[0], gridSize[1], gridSize[2]};
  const float mul = renderParams.displmul;

  // Each cell's displaced position claims the cell nearest to it.
  int64_t i = 0;
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x, ++i) {
        const Vector p{float(x), float(y), float(z)};
        Vector tc;
        getTexCoords(tc, p, renderParams.sampler);
        const Vector target = p + rgb(SampleTexture(textureId, tc, p)) * mul;
        // Decided in float: a target that is not finite or lies outside claims nothing.
        Vector r(0.0f, 0.0f, 0.0f);
        bool inGrid = true;
        for (int a = 0; a < 3 && inGrid; ++a) {
          const float t = at(target, a);
          at(r, a) = std::floor(t + 0.5f);
          inGrid = std::isfinite(t) && at(r, a) >= 0.0f && double(at(r, a)) < double(size[a]);
        }
        if (!inGrid) continue;
        const int64_t ri =
            int64_t(r.x) + int64_t(size[0]) * (int64_t(r.y) + int64_t(size[1]) * int64_t(r.z));
        const Vector e = target - r;
        const float c = dot(e, e);
        if (c < best[ri]) {
          best[ri] = c;
          map[ri] = p - e;
        }
      }

  // Cells nobody claimed take the nearest claimed cell within two cells, moved by the
  // difference of the positions; without one, themselves.
  i = 0;
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x, ++i) {
        if (!(best[i] > 1.0f)) continue;
        const Vector p{float(x), float(y), float(z)};
        const int lo[3] = {x - 2 > 0 ? x - 2 : 0, y - 2 > 0 ? y - 2 : 0, z - 2 > 0 ? z - 2 : 0};
        const int hi[3] = {x + 3 < size[0] ? x + 3 : size[0], y + 3 < size[1] ? y + 3 : size[1],
                           z + 3 < size[2] ? z + 3 : size[2]};
        for (int qz = lo[2]; qz < hi[2]; ++qz)
          for (int qy = lo[1]; qy < hi[1]; ++qy)
            for (int qx = lo[0]; qx < hi[0]; ++qx) {
              const int64_t v = qx + int64_t(size[0]) * (qy + int64_t(size[1]) * qz);
              // Claims are at most 0.75 and filled gaps at least 1, so this accepts claimed cells
              // only and a gap is never filled from another gap.
              if (!(best[v] < 1.0f)) continue;
              const Vector q{float(qx), float(qy), float(qz)};
              const Vector pq = p - q;
              const float d = dot(pq, pq);
              if (d < best[i]) {
                best[i] = d;
                // If cell 8 is a gap and its neighbour 7 maps to 4.7, cell 8 gets 4.7 + 1 = 5.7.
                map[i] = map[v] + pq;
              }
            }
        if (best[i] > 1000000.0f) map[i] = p;
      }
}

// Resamples the render channels at each cell's displaced position into new grids, then puts those
// in place. If one grid cannot be allocated, all are released and no render channel is replaced.
void VolumeShader::bakeDisplacedChannels(int textureId) {
  for (FloatGridHandle& h : displacedChannels) h.release();
  for (FloatGridHandle& h : displacedChannels) {
    if (h.allocate(gridSize)) continue;
    logMessage("[ERROR] Displacement: no memory for the displaced channels (%d x %d x %d)\n",
               gridSize[0], gridSize[1], gridSize[2]);
    for (FloatGridHandle& g : displacedChannels) g.release();
    return;
  }
  const int64_t n = cellCount();
  const int mode = renderParams.displ2d;
  const float mul = renderParams.displmul;
  const Vector* map = (mode == 1 || mode == 2) && isCurrentCellField(displacementOffsets)
                          ? displacementOffsets.items
                          : nullptr;
  const Vector* normals =
      isCurrentCellField(displacementDirections) ? displacementDirections.items : nullptr;
  const StoredCells surface(renderChannels[kSlotSurface], gridSize, n);
  const int64_t stride[3] = {1, int64_t(gridSize[0]), int64_t(gridSize[0]) * gridSize[1]};
  float* baked[kDisplacedChannels];
  for (int k = 0; k < kDisplacedChannels; ++k) baked[k] = displacedChannels[k].holder->values.items;

  int64_t i = 0;
  for (int z = 0; z < gridSize[2]; ++z)
    for (int y = 0; y < gridSize[1]; ++y)
      for (int x = 0; x < gridSize[0]; ++x, ++i) {
        const Vector p{float(x), float(y), float(z)};
        const Vector q = map ? map[i] : p;
        const AColor t = SampleTexture(textureId, Vector(0.0f, 0.0f, 0.0f), q);
        const float m = mean(t) * mul;
        Vector displaced = p;
        if (mode == 0) {
          const int cell[3] = {x, y, z};
          // Backward differences, with 0 on an axis where the cell is the first. A surface of 0.2
          // at x - 1 and 0.8 here gives g.x = -0.6, so a positive m moves the sampling point
          // towards higher values.
          Vector g(0.0f, 0.0f, 0.0f);
          const float here = surface(i);
          for (int a = 0; a < 3; ++a)
            if (cell[a] > 0) at(g, a) = surface(i - stride[a]) - here;
          displaced = p - unitOrZero(g) * m;
        } else if (mode == 1) {
          if (normals) displaced = p - normals[i] * m;
        } else if (mode == 2 || mode == 3) {
          // Walks back from the cell by the displacement. In mode 2 that was read at the mapped
          // source: cell 7 with source 4.7 and displacement 2.3 samples at 4.7.
          displaced = p - rgb(t) * mul;
        }
        VolumeSample s;
        sample(displaced, s, 0x1FFFF, nullptr, 0.0f, renderParams.sampler);
        for (int k = 0; k < kDisplacedChannels; ++k) baked[k][i] = s.values[k];
      }
  // Done only after the last cell, because sample() and surface read the render channels during
  // the loop and would otherwise pick up values already displaced.
  for (int k = 0; k < kDisplacedChannels; ++k) setChannel(nullptr, k, displacedChannels[k]);
}

// Finds the step from a displaced position back to its source. The two vector exits set only
// offset and basePoint; direction and amount keep what the caller put there.
void VolumeShader::lookupDisplacement(const Vector& p, DisplacementSample& out, float time) {
  const float mul = renderParams.displmul;
  Vector tc;
  if (renderParams.displ2d == 3) {
    getTexCoords(tc, p, renderParams.sampler);
    out.offset = -rgb(SampleTexture(TextureId::kDisplacement, tc, p)) * mul;
    out.basePoint = p + out.offset;
    return;
  }

  Vector b = p;
  Vector d(0.0f, 0.0f, 0.0f);
  const bool haveMap = isCurrentCellField(displacementOffsets);
  if (!haveMap) {
    // Towards higher surface values, by forward differences over one cell.
    VolumeSample s;
    sample(p, s, 0x8008, nullptr, 0.0f, -1);
    const float c0 = s.values[kSlotSurface];
    for (int a = 0; a < 3; ++a) {
      Vector q = p;
      at(q, a) += 1.0f;
      sample(q, s, 0x8008, nullptr, 0.0f, -1);
      at(d, a) = s.values[kSlotSurface] - c0;
    }
  } else {
    float frac[3], comp[3];
    int edges = 0;
    const int64_t base = getCellAndWeights(p, frac, comp, nullptr, edges);
    const int64_t stride[3] = {1, int64_t(gridSize[0]), int64_t(gridSize[0]) * gridSize[1]};
    const Vector* offsets = displacementOffsets.items;
    const Vector* normals =
        isCurrentCellField(displacementDirections) ? displacementDirections.items : nullptr;
    b = Vector(0.0f, 0.0f, 0.0f);
    Vector outward(0.0f, 0.0f, 0.0f);
    for (int corner = 0; corner < 8; ++corner) {
      // An axis in edges has no upper neighbour. With x on its last cell, corners 1, 3, 5 and 7
      // are skipped; their weight is 0, and reading them could run past the field.
      if (corner & edges) continue;
      float w = 1.0f;
      int64_t c = base;
      for (int a = 0; a < 3; ++a) {
        const bool up = (corner >> a) & 1;
        w *= up ? frac[a] : comp[a];
        if (up) c += stride[a];
      }
      b = b + offsets[c] * w;
      if (normals) outward = outward + normals[c] * w;
    }
    // The stored directions point towards lower surface values; negated, they agree with the
    // forward differences of the other branch.
    d = -outward;
  }
  d = unitOrZero(d);

  if (renderParams.displ2d == 2 && haveMap) {
    getTexCoords(tc, b, renderParams.sampler);
    out.offset = -rgb(SampleTexture(TextureId::kDisplacement, tc, b)) * mul;
    out.basePoint = b;
    return;
  }
  // d has unit length or is zero, so 0.5 separates the two. Without a direction the whole of out
  // is cleared, basePoint included.
  if (dot(d, d) >= 0.5f) {
    getTexCoords(tc, b, renderParams.sampler);
    const AColor t = SampleTexture(TextureId::kDisplacement, tc, b);
    LumoUtils::Transform toGrid;
    getWorldToGrid(time, toGrid);
    // The length of the first matrix row turns world units into cells, so the scale is taken from
    // one axis. With a length of 2, a texture mean of 0.25 and mul = 3, the step is 1.5 cells.
    const float a = length(toGrid.m.f[0]) * mean(t) * mul;
    out.offset = d * a;
    out.basePoint = b;
    out.direction = d;
    out.amount = a;
  } else {
    std::memset(&out, 0, sizeof out);
  }
}

// Row a of out is the change of the mapped position along grid axis a. A map that moves nothing
// has the identity as its Jacobian inside the grid, which is also the answer without a map.
void VolumeShader::getDisplacementFrame(const Vector& p, float out[9]) const {
  if (isCurrentCellField(displacementOffsets)) {
    getVectorFieldJacobian(p, displacementOffsets.items, out);
    return;
  }
  for (int i = 0; i < 9; ++i) out[i] = (i % 4 == 0) ? 1.0f : 0.0f;
}
