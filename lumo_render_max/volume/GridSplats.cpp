// Trilinear splats. A position with a coordinate at -2 or below, at the size or above, or not a
// number touches no cell, so only positions whose truncation fits an int are converted.
#include "volume/GridSplats.h"

#include <climits>

#include "volume/AtomicFloat.h"

namespace {

// Spreads a value over the cells around a position, adding to what the arrays already hold. Each
// public splat passes forCorners a small function that receives a cell index and a weight, and
// that function adds through addTo. With atomic false, no other thread may touch the same cells
// during the call.
inline void addTo(float* p, float v, bool atomic) {
  if (atomic)
    volumeatomic::add(p, v);
  else
    *p += v;
}

// Calls write(cellIndex, weight) for every corner of p inside the grid and within the z range.
template <class Write>
void forCorners(const int32_t size[3], const LumoUtils::Vector& p, Write write, int zLow = INT_MIN,
                int zHigh = INT_MAX) {
  const float c[3] = {p.x, p.y, p.z};
  int base[3];
  float frac[3];
  for (int a = 0; a < 3; ++a) {
    if (!(c[a] > -2.0f && c[a] < float(size[a]))) return;
    base[a] = int(c[a]);  // toward zero
    frac[a] = c[a] - float(base[a]);
  }
  for (int k = 0; k < 2; ++k) {
    const int z = base[2] + k;
    // zLow and zHigh are inclusive. Disjoint ranges write disjoint cells: for z = 3.5, a call for
    // 0..3 writes slice 3 and a call for 4..7 writes slice 4.
    if (z < 0 || z >= size[2] || z < zLow || z > zHigh) continue;
    const float wz = k ? frac[2] : 1 - frac[2];
    for (int j = 0; j < 2; ++j) {
      const int y = base[1] + j;
      if (y < 0 || y >= size[1]) continue;
      const float wy = j ? frac[1] : 1 - frac[1];
      for (int i = 0; i < 2; ++i) {
        const int x = base[0] + i;
        // Weight beyond the border is dropped, not moved inward: with size 8, x = 7.5 gives cell 7
        // half and loses the rest.
        if (x < 0 || x >= size[0]) continue;
        const float wx = i ? frac[0] : 1 - frac[0];
        write(x + int64_t(size[0]) * (y + int64_t(size[1]) * z), wx * wy * wz);
      }
    }
  }
}

}  // namespace

void splatScalar(float* data, const int32_t size[3], const LumoUtils::Vector& p, float value,
                 bool atomic) {
  forCorners(size, p, [&](int64_t cell, float w) { addTo(&data[cell], w * value, atomic); });
}

void splatColourWeighted(LumoUtils::Color* data, const int32_t size[3], const LumoUtils::Vector& p,
                         const LumoUtils::Color& colour, float* weights, bool atomic) {
  // Each component is added separately, so atomic mode protects single floats, not the colour as a
  // whole.
  forCorners(size, p, [&](int64_t cell, float w) {
    addTo(&data[cell].r, w * colour.r, atomic);
    addTo(&data[cell].g, w * colour.g, atomic);
    addTo(&data[cell].b, w * colour.b, atomic);
    // Collects the bare corner weights, so dividing a cell's colour sum by its entry gives the
    // weighted average.
    if (weights) addTo(&weights[cell], w, atomic);
  });
}

void splatColour(LumoUtils::Color* data, const int32_t size[3], const LumoUtils::Vector& p,
                 const LumoUtils::Color& colour, bool atomic) {
  splatColourWeighted(data, size, p, colour, nullptr, atomic);
}

void splatScalarSlices(float* data, const int32_t size[3], const LumoUtils::Vector& p, float value,
                       bool atomic, int zLow, int zHigh) {
  forCorners(size, p, [&](int64_t cell, float w) { addTo(&data[cell], w * value, atomic); }, zLow, zHigh);
}

void splatColourSlices(LumoUtils::Color* data, const int32_t size[3], const LumoUtils::Vector& p,
                       const LumoUtils::Color& colour, bool atomic, int zLow, int zHigh) {
  forCorners(size, p, [&](int64_t cell, float w) {
    addTo(&data[cell].r, w * colour.r, atomic);
    addTo(&data[cell].g, w * colour.g, atomic);
    addTo(&data[cell].b, w * colour.b, atomic);
  }, zLow, zHigh);
}
