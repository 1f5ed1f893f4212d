// Liquid fraction per full cell. Relative positions are in half-cell units from the sub-cell's
// corner point; the neighbour table repeats border half cells one half cell outward.
#include "cache/ParticlesAndHalfGridToFullGridMT.h"

#include <algorithm>
#include <cmath>

#include "cache/CellPass.h"
#include "cache/FloatGridToCacheChannelMT.h"

namespace ParticlesToGrid {

namespace {

constexpr int kFullCount = 5;         // more particles than this in all 27 cells: inside
constexpr int kFitIterations = 10;
// Keeps the weight finite: a particle at residual 0 weighs 16, one at 0.5 weighs 3.2.
constexpr double kFitSoftening = 0.0625;
constexpr double kFitTolerance = 0.01;

// One of the 27 neighbours: the half cell to read and the point its particles are taken from.
struct Neighbour {
  int64_t cell;
  float base[3];  // relative position = position / 2 - base
};

void neighbours(const HalfGrid& g, const int32_t h[3], const float off[3], Neighbour out[27]) {
  int n = 0;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int d[3] = {dx, dy, dz};
        int64_t c[3];
        for (int a = 0; a < 3; ++a) {
          const int64_t want = int64_t(h[a]) + d[a];
          // Below the grid, h = 0 with d = -1 reads cell 0 with shift -1, so base grows by 1 and
          // the same particles appear one half cell lower. A border cell can thus occur several
          // times in the table.
          c[a] = std::clamp<int64_t>(want, 0, g.half[a] - 1);
          // A replaced index shifts that cell's particles by -1 below or +1 above the grid.
          const float shift = float(want - c[a]);
          out[n].base[a] = float(h[a]) + off[a] - shift;
        }
        out[n].cell = g.halfIndex(c[0], c[1], c[2]);
        ++n;
      }
}

}  // namespace

// Collects the particles near the sub-cell's corner point. None gives 0, one gives a linear
// falloff with distance, and several give the position of a plane fitted along their mean
// direction.
float ParticlesAndHalfGridToFullGridMT::subCellValue(const int32_t h[3], int k, Scratch* scratch) const {
  const float off[3] = {0.5f * float(k & 1), 0.5f * float((k >> 1) & 1), 0.5f * float((k >> 2) & 1)};
  Neighbour nb[27];
  neighbours(grid, h, off, nb);

  // Visits every particle within distance 1 of the corner point, in chain order.
  auto forEachNear = [&](auto&& visit) {
    for (const Neighbour& b : nb)
      for (int32_t i = voxels[b.cell].first; i >= 0; i = next[i]) {
        const float* p = holder->position(i);
        const float d[3] = {p[0] * 0.5f - b.base[0], p[1] * 0.5f - b.base[1], p[2] * 0.5f - b.base[2]};
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= 1.0f) visit(d);
      }
  };

  int64_t count = 0;
  double sum[3] = {0, 0, 0};
  float single[3] = {0, 0, 0};
  bool inside = false;
  // The first failed append clears this for good, so a partly filled scratch is not used and the
  // fit walks the chains instead.
  bool kept = scratch != nullptr;
  if (scratch) scratch->setSize(0);
  forEachNear([&](const float* d) {
    ++count;
    for (int a = 0; a < 3; ++a) {
      // The offsets are subtracted, so the normal made from the sum points from the particles
      // towards the corner point.
      sum[a] -= d[a];
      single[a] = d[a];
    }
    inside = inside || (d[0] >= 0.0f && d[0] < 0.5f && d[1] >= 0.0f && d[1] < 0.5f && d[2] >= 0.0f &&
                        d[2] < 0.5f);
    if (kept) kept = scratch->appendItem(d[0]) && scratch->appendItem(d[1]) && scratch->appendItem(d[2]);
  });
  if (count == 0) return 0.0f;
  // At distance 0.25 the value is 0.75; at distance 1 it reaches 0.
  if (count == 1)
    return std::max(0.0f, 1.0f - std::sqrt(single[0] * single[0] + single[1] * single[1] + single[2] * single[2]));

  const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  const double largest = std::max({std::fabs(sum[0]), std::fabs(sum[1]), std::fabs(sum[2])});
  // A zero length passes this test as well (0 >= 0), so the divisions below do not see it.
  if (largest >= 1e18 * len) return 1.0f;  // no direction, as for a zero sum
  const double n[3] = {sum[0] / len, sum[1] / len, sum[2] / len};
  double t = 0.0;
  for (int it = 0; it < kFitIterations; ++it) {
    double weights = 0.0, weighted = 0.0;
    auto add = [&](const float* d) {
      // As n has unit length, e is the particle's distance along n minus t.
      const double e = (d[0] - t * n[0]) * n[0] + (d[1] - t * n[1]) * n[1] + (d[2] - t * n[2]) * n[2];
      const double w = 1.0 / (e * e + kFitSoftening);
      weights += w;
      weighted += w * (e + 0.5);
    };
    if (kept) {
      for (int64_t j = 0; j < scratch->count; j += 3) add(scratch->items + j);
    } else {
      forEachNear(add);
    }
    // Moves t to the weighted mean of the distances along n plus 0.5. If all lie at -0.2, the
    // first step is 0.3, the second about 0, and the value is 0.8. The weights depend on t, which
    // is why this is repeated.
    const double step = weighted / weights;
    t += step;
    if (std::fabs(step) < kFitTolerance) break;
  }
  // Distances along n lie between -1 and 1, so t + 0.5 can reach 2 and needs the upper cap.
  float value = std::min(float(t + 0.5), 1.0f);
  if (inside && !(value > 0.0f)) value = 0.0f;
  return value;
}

// Settles clear cases from the particle counts alone and runs the costly fit only for the rest.
// Skipping cells beyond the border is enough here, since repeating them would change neither test.
void ParticlesAndHalfGridToFullGridMT::halfCellValues(const int32_t h[3], float out[8], Scratch* scratch) const {
  bool full = true;
  int64_t total = 0;
  for (int64_t z = std::max(h[2] - 1, 0); z <= std::min(h[2] + 1, grid.half[2] - 1); ++z)
    for (int64_t y = std::max(h[1] - 1, 0); y <= std::min(h[1] + 1, grid.half[1] - 1); ++y)
      for (int64_t x = std::max(h[0] - 1, 0); x <= std::min(h[0] + 1, grid.half[0] - 1); ++x) {
        const int32_t c = voxels[grid.halfIndex(x, y, z)].count;
        total += c;
        // One sparse cell is enough to force the fit: 26 cells of 6 particles and one of 5 are not
        // full.
        full = full && c > kFullCount;
      }
  if (full || total == 0) {
    std::fill(out, out + 8, full ? 1.0f : 0.0f);
    return;
  }
  for (int k = 0; k < 8; ++k) out[k] = subCellValue(h, k, scratch);
}

void ParticlesAndHalfGridToFullGridMT::doParallelJob(SOLUtils::Job* job) {
  FloatGridHolder* dst = destination->holder;
  const int64_t hx = grid.half[0], hxy = hx * grid.half[1];
  // One scratch per job, emptied and reused for each sub-cell, so jobs share no temporary storage.
  Scratch scratch;
  for (int64_t i = job->start; i < job->end; ++i) {
    if (isAborted()) return;
    const int32_t h[3] = {int32_t(i % hx), int32_t((i / hx) % grid.half[1]), int32_t(i / hxy)};
    float v[8];
    halfCellValues(h, v, &scratch);
    for (int k = 0; k < 8; ++k) {
      const int64_t x = 2 * int64_t(h[0]) + (k & 1), y = 2 * int64_t(h[1]) + ((k >> 1) & 1),
                    z = 2 * int64_t(h[2]) + ((k >> 2) & 1);
      // On an odd size the last half cell reaches past the grid: with full[0] = 5, half cell 2
      // covers x = 4 and 5, and 5 is dropped.
      if (x >= grid.full[0] || y >= grid.full[1] || z >= grid.full[2]) continue;
      writeCell(dst, grid.fullIndex(x, y, z), v[k]);
    }
  }
}

bool ParticlesAndHalfGridToFullGridMT::fill(int threads) {
  const int64_t cells = grid.halfCells();
  if (cells <= 0) return true;
  return runCellPass(*this, cells, threads);
}

}  // namespace ParticlesToGrid
