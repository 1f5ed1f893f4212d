// The velocity method's dense passes eight cells at a time. The search keeps two groups of
// eight cells in flight; a lane whose search ends writes its result and takes the next cell,
// so every lane stays busy. Built without contraction: products and sums round separately.
#include "cache/BlendVector.h"

#include <immintrin.h>

#include <atomic>
#include <cfloat>
#include <cmath>

#include "cache/DenseTrilinear.h"


namespace blendcells {

namespace {

// Searches for the source position of each cell of C, and samples A's grid at blended positions,
// eight cells at a time. In searchAvx2 a Cursor deals cells to the lanes, stepGroup advances a
// whole group, and each lane that ends goes through finishLane before it is refilled or parked.
// interpolateAvx2 works row by row and finishes each row with scalar code. Both rely on sample,
// which must keep the scalar order of operations. Neither pass checks the CPU or the grid size, so
// callers must have vectorPassesAvailable and vectorIndexable true first.
std::atomic<bool> enabled{true};

}  // namespace

// Everything up to pop_options is AVX2 code, reached only when the CPU has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// One axis of a grid for the vector sampler.
struct AxisV {
  __m256i top;     // n - 1
  __m256 topF;     // float(n - 1)
  __m256i hiLow;   // the upper corner below 0: 1, or 0 on a one-cell axis
};

// sx and sxy turn cell coordinates into offsets inside 32-bit lanes, while strideY and strideZ
// move the cells pointer by a row or a layer in 64 bits. cells is borrowed.
struct GridV {
  const float* cells;
  AxisV axis[3];
  __m256i sx, sxy;
  int64_t strideY, strideZ;
};

GridV gridV(const float* cells, const int32_t n[3]) {
  GridV g;
  g.cells = cells;
  for (int a = 0; a < 3; ++a) {
    g.axis[a].top = _mm256_set1_epi32(n[a] - 1);
    g.axis[a].topF = _mm256_set1_ps(float(n[a] - 1));
    g.axis[a].hiLow = _mm256_set1_epi32(n[a] > 1 ? 1 : 0);
  }
  g.sx = _mm256_set1_epi32(n[0]);
  // This product and the lane offsets built from it are 32-bit, so the grid must be one that
  // vectorIndexable accepts.
  g.sxy = _mm256_set1_epi32(n[0] * n[1]);
  g.strideY = n[0];
  g.strideZ = int64_t(n[0]) * n[1];
  return g;
}

// DenseGrid::clamped per lane; inside the grid it gives the fast path's corners too.
__attribute__((always_inline)) inline void corners(__m256 p, const AxisV& ax, __m256i& lo, __m256i& hi, __m256& f) {
  // With n = 4, p = 2.5 gives lo 2, hi 3 and f 0.5; p = 3 or more gives 3, 3 and 0; p = -1 gives
  // 0, 1 and 0. A NaN fails both comparisons and is treated like a point below 0.
  const __m256 pos = _mm256_cmp_ps(p, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 atTop = _mm256_cmp_ps(p, ax.topF, _CMP_GE_OQ);
  const __m256 mid = _mm256_andnot_ps(atTop, pos);
  // NaN and values too large for an int convert to INT_MIN; the masks below replace c in those
  // lanes before it can become an offset.
  const __m256i c = _mm256_cvttps_epi32(p);
  const __m256i posI = _mm256_castps_si256(pos), topI = _mm256_castps_si256(atTop);
  lo = _mm256_and_si256(posI, _mm256_blendv_epi8(c, ax.top, topI));
  const __m256i up = _mm256_blendv_epi8(_mm256_add_epi32(c, _mm256_set1_epi32(1)), ax.top, topI);
  hi = _mm256_blendv_epi8(ax.hiLow, up, posI);
  f = _mm256_and_ps(mid, _mm256_sub_ps(p, _mm256_cvtepi32_ps(c)));
}

// The products run left to right, because another grouping can round differently and break the
// match with the scalar sampler.
inline __m256 term(__m256 a, __m256 b, __m256 c, __m256 v) {
  return _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(a, b), c), v);
}

// Eight cells of c at the lanes' offsets: plain loads, which beat a gather on the CPUs we run.
__attribute__((always_inline)) inline __m256 fetch(const float* c, __m256i at) {
  alignas(32) int32_t i[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(i), at);
  return _mm256_setr_ps(c[i[0]], c[i[1]], c[i[2]], c[i[3]], c[i[4]], c[i[5]], c[i[6]], c[i[7]]);
}

// The cells at c + i[lane] and the cells after them, as two vectors: one 8-byte load per lane.
// Only for offsets whose next cell lies in the grid.
__attribute__((always_inline)) inline __m128 pair2(const float* c, int32_t a, int32_t b) {
  const __m128 v = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(c + a));
  return _mm_loadh_pi(v, reinterpret_cast<const __m64*>(c + b));
}

__attribute__((always_inline)) inline void pairsAt(const float* c, const int32_t i[8], __m256& lo, __m256& hi) {
  // a = lanes 0, 1 | 4, 5 and b = lanes 2, 3 | 6, 7, so that the even and odd floats of each
  // 128-bit half come out in lane order.
  const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(pair2(c, i[0], i[1])), pair2(c, i[4], i[5]), 1);
  const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(pair2(c, i[2], i[3])), pair2(c, i[6], i[7]), 1);
  lo = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  hi = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// DenseGrid::sample per lane: the same weights, the same products, summed k = 0..7 from 0.
// Corners 0, 1, 2 and 4 (the cell and its upper neighbours) go to corner when it is given.
// inside gets the lanes whose p lies in [0, n - 1) on every axis.
__attribute__((always_inline)) inline __m256 sample(const GridV& g, __m256 px, __m256 py, __m256 pz,
                                                    __m256* corner = nullptr, __m256* inside = nullptr) {
  const float* c = g.cells;
  const __m256 zero = _mm256_setzero_ps();
  const __m256 p[3] = {px, py, pz};
  __m256 in = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int a = 0; a < 3; ++a) {
    in = _mm256_and_ps(in, _mm256_cmp_ps(p[a], zero, _CMP_GE_OQ));
    in = _mm256_and_ps(in, _mm256_cmp_ps(p[a], g.axis[a].topF, _CMP_LT_OQ));
  }
  if (inside) *inside = in;
  __m256 fx, fy, fz;
  __m256 v0, v1, v2, v3, v4, v5, v6, v7;
  // One lane outside sends all eight down the clamped branch. A one-cell axis always does, since
  // no p satisfies 0 <= p < 0, so the pair loads never read a neighbour that isn't there.
  if (_mm256_movemask_ps(in) == 0xFF) {
    // Every lane inside: the lower corner is the cell of p, the upper one the cell after it.
    const __m256i x0 = _mm256_cvttps_epi32(px), y0 = _mm256_cvttps_epi32(py), z0 = _mm256_cvttps_epi32(pz);
    fx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(x0));
    fy = _mm256_sub_ps(py, _mm256_cvtepi32_ps(y0));
    fz = _mm256_sub_ps(pz, _mm256_cvtepi32_ps(z0));
    // One offset vector serves all four rows, which differ only by the pointer shift. In a 10 x 10
    // x 10 grid, p = (2.5, 3.5, 4.5) gives 2 + 3 x 10 + 4 x 100 = 432, and the pairs start at 432,
    // 442, 532 and 542.
    const __m256i base = _mm256_add_epi32(
        x0, _mm256_add_epi32(_mm256_mullo_epi32(y0, g.sx), _mm256_mullo_epi32(z0, g.sxy)));
    alignas(32) int32_t i[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), base);
    pairsAt(c, i, v0, v1);
    pairsAt(c + g.strideY, i, v2, v3);
    pairsAt(c + g.strideZ, i, v4, v5);
    pairsAt(c + g.strideY + g.strideZ, i, v6, v7);
  } else {
    __m256i x0, x1, y0, y1, z0, z1;
    corners(px, g.axis[0], x0, x1, fx);
    corners(py, g.axis[1], y0, y1, fy);
    corners(pz, g.axis[2], z0, z1, fz);
    // On a clamped axis both corners can be the same cell, so fixed strides don't work here and
    // each row offset is built from its own y and z.
    const __m256i ry0 = _mm256_mullo_epi32(y0, g.sx), ry1 = _mm256_mullo_epi32(y1, g.sx);
    const __m256i rz0 = _mm256_mullo_epi32(z0, g.sxy), rz1 = _mm256_mullo_epi32(z1, g.sxy);
    const __m256i r00 = _mm256_add_epi32(ry0, rz0), r10 = _mm256_add_epi32(ry1, rz0);
    const __m256i r01 = _mm256_add_epi32(ry0, rz1), r11 = _mm256_add_epi32(ry1, rz1);
    v0 = fetch(c, _mm256_add_epi32(r00, x0));
    v1 = fetch(c, _mm256_add_epi32(r00, x1));
    v2 = fetch(c, _mm256_add_epi32(r10, x0));
    v3 = fetch(c, _mm256_add_epi32(r10, x1));
    v4 = fetch(c, _mm256_add_epi32(r01, x0));
    v5 = fetch(c, _mm256_add_epi32(r01, x1));
    v6 = fetch(c, _mm256_add_epi32(r11, x0));
    v7 = fetch(c, _mm256_add_epi32(r11, x1));
  }
  const __m256 unit = _mm256_set1_ps(1.0f);
  const __m256 wx0 = _mm256_sub_ps(unit, fx), wx1 = fx;
  const __m256 wy0 = _mm256_sub_ps(unit, fy), wy1 = fy;
  const __m256 wz0 = _mm256_sub_ps(unit, fz), wz1 = fz;
  // corner[3] takes v4, the z neighbour, so corner[1 + a] is the upper neighbour on axis a;
  // stepGroup subtracts corner[0] from each to get the gradient.
  if (corner) {
    corner[0] = v0;
    corner[1] = v1;
    corner[2] = v2;
    corner[3] = v4;
  }
  // Rounding depends on the order of the additions, so the terms must stay in this sequence: bit 0
  // of k picks the x corner, bit 1 the y and bit 2 the z.
  __m256 acc = _mm256_setzero_ps();
  acc = _mm256_add_ps(acc, term(wx0, wy0, wz0, v0));
  acc = _mm256_add_ps(acc, term(wx1, wy0, wz0, v1));
  acc = _mm256_add_ps(acc, term(wx0, wy1, wz0, v2));
  acc = _mm256_add_ps(acc, term(wx1, wy1, wz0, v3));
  acc = _mm256_add_ps(acc, term(wx0, wy0, wz1, v4));
  acc = _mm256_add_ps(acc, term(wx1, wy0, wz1, v5));
  acc = _mm256_add_ps(acc, term(wx0, wy1, wz1, v6));
  acc = _mm256_add_ps(acc, term(wx1, wy1, wz1, v7));
  return acc;
}

constexpr int kLanes = 8;
// Four groups keep 4 x 8 = 32 cells in flight. A step of one group doesn't need another group's
// result, so the CPU can overlap them.
constexpr int kGroups = 4;
constexpr int kSteps = 20;

// The search state of eight cells, one lane each.
struct alignas(32) Group {
  // s is the point being tried, p the cell's own position, dn the unit direction of its
  // displacement and best the closest match so far. Eight floats fill 32 bytes, so each array
  // starts on the boundary that the aligned loads and stores need.
  float s[3][kLanes], p[3][kLanes], dn[3][kLanes], best[3][kLanes];
  // E is the squared length of the displacement, K the value searched for and L the smallest
  // difference from it so far.
  float E[kLanes], K[kLanes], L[kLanes];
  // atCell and active are masks, all ones or all zeros in a lane, so they combine directly with
  // comparison results.
  int32_t count[kLanes], atCell[kLanes], active[kLanes];
  // Lanes end out of order, so each keeps the index that tells finishLane where to write.
  int64_t cell[kLanes];
};

// The next cell of C in x-fastest order.
struct Cursor {
  int64_t i, end, x, y, z;
  int64_t nx, ny;
  Cursor(int64_t start, int64_t end, const int32_t res[3]) : i(start), end(end), nx(res[0]), ny(res[1]) {
    // With nx = 4 and ny = 3, start 17 gives x = 1, rest = 4, y = 1 and z = 1; back again, 1 + 4 x
    // (1 + 3 x 1) = 17.
    x = start % nx;
    const int64_t rest = start / nx;
    y = rest % ny;
    z = rest / ny;
  }
  // Carries x into y and y into z, which spares the divisions for every later cell.
  void advance() {
    ++i;
    if (++x == nx) {
      x = 0;
      if (++y == ny) {
        y = 0;
        ++z;
      }
    }
  }
};

bool insideRes(const int32_t res[3], int64_t x, int64_t y, int64_t z) {
  return x >= 0 && y >= 0 && z >= 0 && x < res[0] && y < res[1] && z < res[2];
}

int64_t indexRes(const int32_t res[3], int64_t x, int64_t y, int64_t z) {
  return x + int64_t(res[0]) * (y + int64_t(res[1]) * z);
}

// Lane l takes the cursor's cell: the scalar search's start values.
void startLane(const SourceSearch& in, Group& g, int l, const Cursor& c) {
  g.cell[l] = c.i;
  float p[3] = {float(c.x + in.offsetA[0]), float(c.y + in.offsetA[1]), float(c.z + in.offsetA[2])};
  // For a cell outside A the displacement stays 0, so the search starts at the cell itself.
  float d[3] = {0.0f, 0.0f, 0.0f};
  const int64_t ax = c.x + in.offsetA[0], ay = c.y + in.offsetA[1], az = c.z + in.offsetA[2];
  if (insideRes(in.resA, ax, ay, az)) {
    const int64_t ia = indexRes(in.resA, ax, ay, az);
    for (int k = 0; k < 3; ++k) d[k] = -in.vel[k][ia] * in.timeScale;
  }
  const float E = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const int64_t bx = c.x + in.offsetB[0], by = c.y + in.offsetB[1], bz = c.z + in.offsetB[2];
  g.K[l] = insideRes(in.resB, bx, by, bz) ? in.target[indexRes(in.resB, bx, by, bz)] : 0.0f;
  const float dl = std::sqrt(E);
  for (int k = 0; k < 3; ++k) {
    g.p[k][l] = p[k];
    // The first try lies halfway along the displacement. With d = (4, 0, 0), E is 16 and dn is (1,
    // 0, 0); over flat values s goes from p + 2 to p + 3 and p + 4, where the squared distance
    // reaches 16 and the search settles for the cell.
    g.s[k][l] = p[k] + d[k] * 0.5f;
    g.best[k][l] = g.s[k][l];
    // A zero displacement gives 0 / 0 here, but that NaN is not walked along: with E = 0 the
    // distance test in stepGroup holds at once, so the lane either follows a gradient or ends.
    g.dn[k][l] = d[k] / dl;
  }
  g.E[l] = E;
  g.L[l] = FLT_MAX;
  g.count[l] = 0;
  g.atCell[l] = 0;
  g.active[l] = -1;
}

// The result is the best point, unless the lane ended at the displacement's full length over flat
// values; then it is the cell. A best point that isn't finite, as after an infinite velocity, also
// falls back to the cell.
void finishLane(const SourceSearch& in, const Group& g, int l) {
  float r[3];
  for (int k = 0; k < 3; ++k) r[k] = g.atCell[l] ? g.p[k][l] : g.best[k][l];
  if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2]))
    for (int k = 0; k < 3; ++k) r[k] = g.p[k][l];
  float* o = in.out + 3 * g.cell[l];
  o[0] = r[0];
  o[1] = r[1];
  o[2] = r[2];
}

struct SearchConsts {
  GridV grid;
  __m256 boxLow[3], boxHigh[3];
  __m256i resA0, resA1;
  int32_t n[3];
};

// One step of every lane of g (the scalar step, lane-wise); the mask of lanes that ended.
inline int stepGroup(const SearchConsts& k, Group& g) {
  __m256 s[3], best[3];
  for (int a = 0; a < 3; ++a) {
    s[a] = _mm256_load_ps(g.s[a]);
    best[a] = _mm256_load_ps(g.best[a]);
  }
  const __m256 K = _mm256_load_ps(g.K), L = _mm256_load_ps(g.L), E = _mm256_load_ps(g.E);
  __m256 corner[4], inside;
  // The sample is clamped, so a lane whose s has just left the box still gets a value, and that s
  // can still become its best point.
  const __m256 value = sample(k.grid, s[0], s[1], s[2], corner, &inside);
  const __m256 diff = _mm256_sub_ps(value, K);
  // Clearing the sign bit gives the absolute difference.
  const __m256 M = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), diff);
  // On a tie the earlier point stays, and a NaN difference never wins.
  const __m256 better = _mm256_cmp_ps(M, L, _CMP_LT_OQ);
  for (int a = 0; a < 3; ++a) _mm256_store_ps(g.best[a], _mm256_blendv_ps(best[a], s[a], better));

  // NaN and infinite positions fail these tests, so such a lane ends in this step.
  __m256 inBox = _mm256_cmp_ps(s[0], k.boxLow[0], _CMP_GT_OQ);
  for (int a = 0; a < 3; ++a) {
    if (a) inBox = _mm256_and_ps(inBox, _mm256_cmp_ps(s[a], k.boxLow[a], _CMP_GT_OQ));
    inBox = _mm256_and_ps(inBox, _mm256_cmp_ps(s[a], k.boxHigh[a], _CMP_LT_OQ));
  }
  const __m256i inBoxI = _mm256_castps_si256(inBox);
  // Where s lies in [0, n - 1) on every axis, the sample's lower corner is the cell of s and
  // its upper neighbours give the forward differences; elsewhere in the box the cell of s is
  // on a face, and its differences are taken there (0 past the last cell of an axis).
  const __m256 interior = _mm256_and_ps(inBox, inside);
  __m256 g0 = _mm256_sub_ps(corner[1], corner[0]);
  __m256 g1 = _mm256_sub_ps(corner[2], corner[0]);
  __m256 g2 = _mm256_sub_ps(corner[3], corner[0]);
  int edge = _mm256_movemask_ps(_mm256_andnot_ps(interior, inBox));
  if (edge) {
    const __m256i ix = _mm256_cvttps_epi32(s[0]), iy = _mm256_cvttps_epi32(s[1]),
                  iz = _mm256_cvttps_epi32(s[2]);
    const __m256i cell = _mm256_add_epi32(
        ix, _mm256_mullo_epi32(k.resA0, _mm256_add_epi32(iy, _mm256_mullo_epi32(k.resA1, iz))));
    alignas(32) int32_t at[8];
    alignas(32) float gv[3][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), cell);
    _mm256_store_ps(gv[0], g0);
    _mm256_store_ps(gv[1], g1);
    _mm256_store_ps(gv[2], g2);
    alignas(32) int32_t cx[8], cy[8], cz[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(cx), ix);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cy), iy);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cz), iz);
    const float* c = k.grid.cells;
    while (edge) {
      const int l = __builtin_ctz(unsigned(edge));
      edge &= edge - 1;
      const int64_t i = at[l];
      // This read isn't clamped: the box limits must keep the truncated s on a cell of the grid.
      const float v = c[i];
      // With n = 4, cx = 3 fails 3 + 1 < 4, so the difference is 0 and the cell of the next row
      // isn't read by mistake.
      gv[0][l] = cx[l] + 1 < k.n[0] ? c[i + 1] - v : 0.0f;
      gv[1][l] = cy[l] + 1 < k.n[1] ? c[i + k.grid.strideY] - v : 0.0f;
      gv[2][l] = cz[l] + 1 < k.n[2] ? c[i + k.grid.strideZ] - v : 0.0f;
    }
    g0 = _mm256_load_ps(gv[0]);
    g1 = _mm256_load_ps(gv[1]);
    g2 = _mm256_load_ps(gv[2]);
  }
  const __m256 U = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(g0, g0), _mm256_mul_ps(g1, g1)),
                                 _mm256_mul_ps(g2, g2));
  // Flatter lanes walk along dn instead. Their quotient below may be infinite or NaN, but the
  // blend into next drops it.
  const __m256 byGradient = _mm256_cmp_ps(U, _mm256_set1_ps(0.0001f), _CMP_GE_OQ);
  // The step aims to remove 0.7 of the difference. With gradient (2, 0, 0) and diff 1, U is 4, f
  // is 0.175 and the step is 0.35, which changes a linear field by 0.7.
  const __m256 f = _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(0.7f), diff), U);
  __m256 st0 = _mm256_mul_ps(f, g0), st1 = _mm256_mul_ps(f, g1), st2 = _mm256_mul_ps(f, g2);
  const __m256 len2 = _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(st0, st0)), _mm256_mul_ps(st1, st1)),
      _mm256_mul_ps(st2, st2));
  // No gradient step is longer than one cell: (3, 4, 0) has length 5 and becomes (0.6, 0.8, 0).
  const __m256 tooLong = _mm256_cmp_ps(len2, _mm256_set1_ps(1.0f), _CMP_GT_OQ);
  const __m256 len = _mm256_sqrt_ps(len2);
  st0 = _mm256_blendv_ps(st0, _mm256_div_ps(st0, len), tooLong);
  st1 = _mm256_blendv_ps(st1, _mm256_div_ps(st1, len), tooLong);
  st2 = _mm256_blendv_ps(st2, _mm256_div_ps(st2, len), tooLong);
  const __m256 st[3] = {st0, st1, st2};

  __m256 q[3];
  for (int a = 0; a < 3; ++a) q[a] = _mm256_sub_ps(s[a], _mm256_load_ps(g.p[a]));
  const __m256 qq = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(q[0], q[0]), _mm256_mul_ps(q[1], q[1])),
                                  _mm256_mul_ps(q[2], q[2]));
  const __m256 reached = _mm256_cmp_ps(E, qq, _CMP_LE_OQ);
  // A usable gradient takes precedence, so a lane beyond the displacement's length goes on
  // searching while it has one.
  const __m256 atCell = _mm256_and_ps(inBox, _mm256_andnot_ps(byGradient, reached));
  const __m256 moving = _mm256_andnot_ps(atCell, inBox);

  __m256i same = _mm256_set1_epi32(-1);
  for (int a = 0; a < 3; ++a) {
    const __m256 walked = _mm256_add_ps(s[a], _mm256_load_ps(g.dn[a]));
    const __m256 stepped = _mm256_sub_ps(s[a], st[a]);
    // Lanes that left the box or settled for the cell keep s.
    const __m256 next = _mm256_blendv_ps(s[a], _mm256_blendv_ps(walked, stepped, byGradient), moving);
    same = _mm256_and_si256(same, _mm256_cmpeq_epi32(_mm256_castps_si256(next), _mm256_castps_si256(s[a])));
    _mm256_store_ps(g.s[a], next);
  }
  _mm256_store_ps(g.L, _mm256_blendv_ps(L, M, _mm256_and_ps(moving, better)));
  const __m256i count = _mm256_add_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(g.count)),
                                         _mm256_set1_epi32(1));
  _mm256_store_si256(reinterpret_cast<__m256i*>(g.count), count);
  _mm256_store_si256(reinterpret_cast<__m256i*>(g.atCell), _mm256_castps_si256(atCell));
  // A moving lane whose s came out bit for bit the same would repeat this step until the limit
  // with the same best point, so ending it now saves time without changing the result.
  const __m256i fixed = _mm256_and_si256(same, _mm256_castps_si256(moving));
  __m256i ended = _mm256_or_si256(_mm256_andnot_si256(inBoxI, _mm256_set1_epi32(-1)),
                                  _mm256_castps_si256(atCell));
  ended = _mm256_or_si256(ended, fixed);
  // count rises by one a step from 0, so equality catches an active lane exactly at its 20th step.
  ended = _mm256_or_si256(ended, _mm256_cmpeq_epi32(count, _mm256_set1_epi32(kSteps)));
  ended = _mm256_and_si256(ended, _mm256_load_si256(reinterpret_cast<const __m256i*>(g.active)));
  return _mm256_movemask_ps(_mm256_castsi256_ps(ended));
}

// A lane without a cell: a harmless point inside the grid that never ends a search.
void parkLane(Group& g, int l) {
  for (int k = 0; k < 3; ++k) g.s[k][l] = g.p[k][l] = g.best[k][l] = g.dn[k][l] = 0.0f;
  g.E[l] = g.K[l] = 0.0f;
  g.L[l] = FLT_MAX;
  g.count[l] = 0;
  g.atCell[l] = 0;
  // stepGroup still computes parked lanes and raises their count; this zero mask is what keeps
  // them out of its result.
  g.active[l] = 0;
}

void searchAvx2(const SourceSearch& in, int64_t start, int64_t end) {
  SearchConsts k;
  k.grid = gridV(in.grid, in.resA);
  for (int a = 0; a < 3; ++a) {
    k.boxLow[a] = _mm256_set1_ps(in.boxLow[a]);
    k.boxHigh[a] = _mm256_set1_ps(in.boxHigh[a]);
  }
  k.resA0 = _mm256_set1_epi32(in.resA[0]);
  k.resA1 = _mm256_set1_epi32(in.resA[1]);
  for (int a = 0; a < 3; ++a) k.n[a] = in.resA[a];

  Group groups[kGroups];
  Cursor cur(start, end, in.resC);
  // Counts the lanes that hold a cell. A refill leaves it alone and only parking lowers it, so the
  // loop below ends once every cell has been written.
  int live = 0;
  for (Group& g : groups)
    for (int l = 0; l < kLanes; ++l) {
      if (cur.i < cur.end) {
        startLane(in, g, l, cur);
        cur.advance();
        ++live;
      } else {
        parkLane(g, l);
      }
    }
  while (live > 0) {
    for (Group& g : groups) {
      int ended = stepGroup(k, g);
      while (ended) {
        const int l = __builtin_ctz(unsigned(ended));
        ended &= ended - 1;
        // Must come before startLane or parkLane, which overwrite the lane's result.
        finishLane(in, g, l);
        if (cur.i < cur.end) {
          startLane(in, g, l, cur);
          cur.advance();
        } else {
          parkLane(g, l);
          --live;
        }
      }
    }
  }
}

void interpolateAvx2(const VelocityInterp& in, int64_t start, int64_t end) {
  const GridV grid = gridV(in.grid, in.n);
  const DenseGrid scalar = [&] {
    DenseGrid d;
    d.cells = in.grid;
    for (int a = 0; a < 3; ++a) d.n[a] = in.n[a];
    return d;
  }();
  const __m256 w = _mm256_set1_ps(in.w), rest = _mm256_set1_ps(in.oneMinusW);
  // Picks one component out of eight packed triples; src + 1 and src + 2 shift the same offsets to
  // the other two.
  const __m256i lane3 = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int64_t nx = in.resC[0], ny = in.resC[1];
  int64_t i = start;
  while (i < end) {
    const int64_t x0 = i % nx, row = i / nx;
    const int64_t y = row % ny, z = row / ny;
    // Stops at the end of the row or of the range. With nx = 10, cells 7 to 24 run as x = 7 to 9,
    // then 0 to 9, then 0 to 4.
    const int64_t x1 = nx - x0 < end - i ? nx : x0 + (end - i);
    const float py = float(y + in.offsetA[1]), pz = float(z + in.offsetA[2]);
    const __m256 qy = _mm256_mul_ps(rest, _mm256_set1_ps(py));
    const __m256 qz = _mm256_mul_ps(rest, _mm256_set1_ps(pz));
    const int64_t rowStart = i - x0;
    int64_t x = x0;
    // Only full groups of eight run here, so neither the loads from source nor the store to out
    // goes past x1.
    for (; x + kLanes <= x1; x += kLanes) {
      const int64_t c = rowStart + x;
      const float* src = in.source + 3 * c;
      const __m256 px = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(int32_t(x + in.offsetA[0])), lane));
      const __m256 s0 = fetch(src, lane3);
      const __m256 s1 = fetch(src + 1, lane3);
      const __m256 s2 = fetch(src + 2, lane3);
      const __m256 q0 = _mm256_add_ps(_mm256_mul_ps(w, s0), _mm256_mul_ps(rest, px));
      const __m256 q1 = _mm256_add_ps(_mm256_mul_ps(w, s1), qy);
      const __m256 q2 = _mm256_add_ps(_mm256_mul_ps(w, s2), qz);
      _mm256_storeu_ps(in.out + c, sample(grid, q0, q1, q2));
    }
    for (; x < x1; ++x) {
      const int64_t c = rowStart + x;
      const float* src = in.source + 3 * c;
      const float p[3] = {float(x + in.offsetA[0]), py, pz};
      // The same operations in the same order as q0 to q2, so a cell's value doesn't depend on how
      // the caller splits the range.
      const float q[3] = {in.w * src[0] + in.oneMinusW * p[0], in.w * src[1] + in.oneMinusW * p[1],
                          in.w * src[2] + in.oneMinusW * p[2]};
      in.out[c] = scalar.sample(q);
    }
    i += x1 - x0;
  }
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool vectorPassesAvailable() {
  // The CPU is asked once, while the switch may change between calls. Relaxed order is enough
  // because the flag guards no other data.
  static const bool cpu = __builtin_cpu_supports("avx2");
  return cpu && enabled.load(std::memory_order_relaxed);
}

void setVectorPassesEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }

bool vectorIndexable(const int32_t res[3]) {
  // A float holds every whole number up to 2^24 exactly; above that, neighbouring cell positions
  // start to coincide.
  constexpr int32_t kExactAxis = 1 << 24;
  for (int a = 0; a < 3; ++a)
    if (res[a] <= 0 || res[a] > kExactAxis) return false;
  return int64_t(res[0]) * res[1] * res[2] * 3 <= INT32_MAX;
}

// An empty range returns before Cursor divides by C's size.
void searchSourcesVector(const SourceSearch& in, int64_t start, int64_t end) {
  if (start < end) searchAvx2(in, start, end);
}

void interpolateVector(const VelocityInterp& in, int64_t start, int64_t end) {
  if (start < end) interpolateAvx2(in, start, end);
}

}  // namespace blendcells
