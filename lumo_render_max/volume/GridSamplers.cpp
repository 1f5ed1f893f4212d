// The sampler functions and their table. Each interpolation is one template, instantiated per
// set of wrapped axes (a compile-time constant) and per cell type (float or colour grids).
// Positions are clamped or reduced in floating point before any conversion to int, so no
// position (huge, infinite or NaN) reads outside the grid.
#include "GridSamplers.h"

#include <atomic>
#include <cmath>

#include "cache/VolgateForwarding.h"
#include "Log.h"

using LumoUtils::Color;
using LumoUtils::Vector;

namespace {

// Interpolates grid channels at a fractional position. The named samplers, which
// interpolationHandler picks from the table, forward to nearestImpl, trilinearImpl or
// quadraticImpl. Each of these takes its size from the first present grid it finds, turns the
// position into cells and weights once per call, and applies them to the selected channels, so
// grids read together must have equal sizes. Dense cells are read by index, sparse ones through
// volgate calls. The only state kept between calls is the flag that limits the bad-sampler warning
// to one.
const int kMaxChannels = 32;  // one mask bit per channel

// These overloads give float and Color the same operations, so one template body can accumulate
// either type.
inline void setZero(float& v) { v = 0.0f; }
inline void setZero(Color& v) { v = Color(0.0f); }
inline void addWeighted(float& acc, float w, float v) { acc += w * v; }
inline void addWeighted(Color& acc, float w, const Color& v) {
  acc.r += w * v.r;
  acc.g += w * v.g;
  acc.b += w * v.b;
}
// Sparse reads yield one scalar; this widens it when the output is a Color.
inline void storeScalar(float& out, float v) { out = v; }
inline void storeScalar(Color& out, float v) { out = Color(v); }

// The first channel in index order that is present and whose bit is in mask; -1 for none.
template <class Handle>
int firstPresent(const Handle* handles, int limit, int mask) {
  // Callers cap limit at kMaxChannels, because shifting a 32-bit mask by 32 or more is undefined.
  for (int i = 0; i < limit; ++i)
    if (((mask >> i) & 1) && handles[i].isPresent()) return i;
  return -1;
}

// A grid without cells on some axis is never read.
inline bool hasCells(const int32_t* n) { return n[0] > 0 && n[1] > 0 && n[2] > 0; }

// ---- per-axis cell selection ----------------------------------------------------------------

// floor(p + 0.5) clamped to [0, n - 1]; a NaN position takes cell 0. Below 1 floor(t) is at
// most 0, and from 1 on truncation is the floor.
inline int nearestCell(float p, int n) {
  // Halves round up: with n = 4, p = 1.5 gives t = 2 and cell 2, while p = 2.5 gives t = 3, which
  // meets n - 1 and returns 3.
  const float t = p + 0.5f;
  if (!(t >= 1.0f)) return 0;
  // Compared as doubles because a float cannot hold every int above 2^24, and tested before the
  // cast because converting an out-of-range float to int is undefined.
  if (double(t) >= double(n - 1)) return n - 1;
  return int(t);
}

// Both cells must lie in the grid even when f is 0, since sum8 reads all eight corners whatever
// their weights; a one-cell axis therefore repeats cell 0.
struct LinearAxis {
  int lo, hi;  // base and upper cell
  float f;     // weight of the upper cell
};

// Clamp to edge: positions outside [0, n - 1] (and NaN) take the face cell.
inline LinearAxis linearClamped(float p, int n) {
  if (!(p > 0.0f)) return {0, n > 1 ? 1 : 0, 0.0f};
  // Below this bound int(p) is at most n - 2, so the c + 1 of the last return stays inside the
  // grid.
  if (double(p) >= double(n - 1)) return {n - 1, n - 1, 0.0f};
  int c = int(p);
  return {c, c + 1, p - float(c)};
}

// Periodic axis: p is reduced into [0, n); the upper neighbour of the last cell is cell 0.
// A non-finite position counts as 0.
inline LinearAxis linearWrapped(float p, int n) {
  int c;
  float f;
  // Positions already in range skip the fmod; NaN fails the test and is turned into 0 in the other
  // branch.
  if (p >= 0.0f && double(p) < double(n)) {
    c = int(p);
    f = p - float(c);
  } else {
    double r = std::isfinite(p) ? std::fmod(double(p), double(n)) : 0.0;
    // fmod keeps the sign of p, so a negative remainder is moved up one period: with n = 8, p =
    // -0.25 becomes 7.75, giving cell 7, f = 0.75 and cell 0 as the upper neighbour.
    if (r < 0.0) r += n;
    if (!(r < double(n))) r = 0.0;  // a remainder that rounds up to n is the seam itself
    c = int(r);
    f = float(r - c);
  }
  if (c > n - 1) c = n - 1;
  return {c, c < n - 1 ? c + 1 : 0, f};
}

// Entries from used onward are padding with weight 0 and are not read by separable, which loops
// only to used.
struct QuadAxis {
  int cell[3];
  float w[3];
  int used;  // cells read along the axis: 3 quadratic, 2 linear edge, 1 degenerate
};

// f is the position inside the centre cell, 0 at its lower face and 1 at its upper. The weights
// sum to 1 for any f: f = 0.5 gives 0.125, 0.75, 0.125, and f = 0 gives 0.5, 0.5, 0.
inline void quadWeights(float f, float* w) {
  w[0] = 0.5f * (1.0f - f) * (1.0f - f);
  w[1] = f - f * f + 0.5f;
  w[2] = 0.5f * f * f;
}

// Unwrapped axis; true when the axis is interior (three cells with quadratic weights).
inline bool quadClamped(float p, int n, QuadAxis& a) {
  if (n <= 2) {
    a = {{0, 0, 0}, {1.0f, 0.0f, 0.0f}, 1};
    return false;
  }
  const float t = p + 0.5f;  // floor(t) is the centre cell
  // Below p = 0.5 the lower neighbour would be cell -1, so cells 0 and 1 are blended linearly. The
  // two forms meet without a jump: at p = 0.5 the linear weights tend to 0.5 and 0.5, and the
  // quadratic ones for centre 1 are 0.5, 0.5, 0.
  if (!(t >= 1.0f)) {  // low edge (floor(t) <= 0); a negative or NaN position gives cell 0
    float f = p > 0.0f ? p : 0.0f;
    a = {{0, 1, 0}, {1.0f - f, f, 0.0f}, 2};
    return false;
  }
  if (double(t) >= double(n - 1)) {  // high edge (floor(t) > n - 2)
    // f is measured from cell n - 2: with n = 8, p = 6.5 gives 0.5 on cells 6 and 7. The clamps
    // hold positions past the last cell, infinity included, at that cell.
    float f = float(double(p) - double(n - 2));
    if (!(f < 1.0f)) f = 1.0f;
    if (f < 0.0f) f = 0.0f;
    a = {{n - 2, n - 1, 0}, {1.0f - f, f, 0.0f}, 2};
    return false;
  }
  // Both edges are gone by now, so c lies in [1, n - 2] and its two neighbours exist.
  const int c = int(t);
  a.cell[0] = c - 1;
  a.cell[1] = c;
  a.cell[2] = c + 1;
  quadWeights(p - float(c) + 0.5f, a.w);
  a.used = 3;
  return true;
}

// Periodic axis: p is reduced into [0, n] (n itself stays), and the three cells wrap across
// the seam near either border. A non-finite position counts as 0.
inline void quadWrapped(float p, int n, QuadAxis& a) {
  float r = p;
  if (!(p >= 0.0f && double(p) <= double(n))) {
    double d = std::isfinite(p) ? std::fmod(double(p), double(n)) : 0.0;
    if (d < 0.0) d += n;
    r = float(d);
    if (double(r) > double(n)) r = 0.0f;  // rounded past the seam, which is cell 0 again
  }
  // With n = 8, r = 0.25 gives c = 0 and f = 0.75 on cells 7, 0 and 1. r = 8 gives c = 8 and f =
  // 0.5, which wraps to the same cells and weights as r = 0.
  const int c = int(r + 0.5f);  // r >= 0: truncation is the floor
  quadWeights(r - float(c) + 0.5f, a.w);
  a.used = 3;
  if (r < 1.0f || double(r) > double(n - 2)) {
    for (int k = 0; k < 3; ++k) {
      // The C++ remainder keeps the sign of its dividend, so c - 1 = -1 can stay negative and then
      // needs n added. The sum is 64-bit so that c + 1 cannot overflow for a huge axis.
      const int m = int((int64_t(c) - 1 + k) % n);
      a.cell[k] = m < 0 ? m + n : m;
    }
  } else {
    a.cell[0] = c - 1;
    a.cell[1] = c;
    a.cell[2] = c + 1;
  }
}

// ---- cell access ------------------------------------------------------------------------------

template <class Holder>
inline auto denseCells(const Holder* h) {
  // The reader keeps the raw pointer, so the holder's cells must not be freed or resized while it
  // is in use.
  const auto* items = h->values.items;
  return [items](int64_t i) { return items[i]; };
}

// Has the same call form as denseCells, so separable accepts either; its values are scalars even
// for a colour holder.
template <class Holder>
inline auto sparseCells(const Holder* h) {
  void* grid = h->sparseGrid;
  const int32_t slot = h->sparseSlot;
  return [grid, slot](int64_t i) { return ReadVDBvoxel(grid, slot, i); };
}

// w and idx must list the corners in the same order; the weights need not sum to 1, as the
// weighted path divides afterwards.
template <class V, class Cells>
inline V sum8(const float* w, const int64_t* idx, const Cells& cells) {
  V acc;
  setZero(acc);
  for (int k = 0; k < 8; ++k) addWeighted(acc, w[k], cells(idx[k]));
  return acc;
}

// X first along each row, then Y within each plane, then Z.
template <class V, class Cells>
inline V separable(const QuadAxis* a, const int64_t* xs, const int64_t* ys, const int64_t* zs,
                   const Cells& cells) {
  V acc;
  setZero(acc);
  // Three interior axes read 27 cells; one linear edge axis brings that down to 18.
  for (int z = 0; z < a[2].used; ++z) {
    V plane;
    setZero(plane);
    for (int y = 0; y < a[1].used; ++y) {
      V row;
      setZero(row);
      const int64_t base = ys[y] + zs[z];
      for (int x = 0; x < a[0].used; ++x) addWeighted(row, a[0].w[x], cells(base + xs[x]));
      addWeighted(plane, a[1].w[y], row);
    }
    addWeighted(acc, a[2].w[z], plane);
  }
  return acc;
}

// ---- nearest ------------------------------------------------------------------------------------

void nearestImpl(const FloatGridHandle* handles, const Vector& pos, float* out, int count,
                 int plainMask, int weightedMask) {
  const int limit = count < kMaxChannels ? count : kMaxChannels;
  const int mask = plainMask | weightedMask;
  const int first = firstPresent(handles, limit, mask);
  if (first < 0) return;
  const int32_t* n = handles[first].holder->size;
  if (!hasCells(n)) return;
  // One index serves all channels. The 64-bit factors keep the product from overflowing int on
  // large grids.
  const int64_t idx = nearestCell(pos.x, n[0]) +
                      int64_t(n[0]) * (nearestCell(pos.y, n[1]) +
                                       int64_t(n[1]) * nearestCell(pos.z, n[2]));
  for (int i = first; i < limit; ++i) {
    if (!((mask >> i) & 1) || !handles[i].isPresent()) continue;
    const FloatGridHolder* h = handles[i].holder;
    out[i] = h->isSparse() ? ReadVDBvoxel(h->sparseGrid, h->sparseSlot, idx) : h->values.items[idx];
  }
}

// ---- trilinear ----------------------------------------------------------------------------------

template <int Wrap, bool Weighting, class Handle, class Out>
void trilinearImpl(const Handle* handles, const Vector& pos, Out* out, int count, int plainMask,
                   int weightedMask, int weightChannel) {
  const int limit = count < kMaxChannels ? count : kMaxChannels;
  // Mask -1 accepts any channel, so a present grid that was not asked for may still supply the
  // size.
  const int first = firstPresent(handles, limit, -1);
  if (first < 0) return;
  const int32_t* n = handles[first].holder->size;
  if (!hasCells(n)) return;

  const float p[3] = {pos.x, pos.y, pos.z};
  LinearAxis a[3];
  // Fast path for a position inside on all axes: truncation is the floor, c + 1 is a valid cell
  // and wrapping cannot matter. NaN fails these tests and goes to the per-axis functions.
  if (p[0] >= 0.0f && p[0] < float(n[0] - 1) && p[1] >= 0.0f && p[1] < float(n[1] - 1) &&
      p[2] >= 0.0f && p[2] < float(n[2] - 1)) {
    for (int i = 0; i < 3; ++i) {
      int c = int(p[i]);
      a[i] = {c, c + 1, p[i] - float(c)};
    }
  } else {
    for (int i = 0; i < 3; ++i)
      a[i] = ((Wrap >> i) & 1) ? linearWrapped(p[i], n[i]) : linearClamped(p[i], n[i]);
  }

  const int64_t sx = n[0], sxy = int64_t(n[0]) * n[1];
  const int64_t xs[2] = {a[0].lo, a[0].hi};
  const int64_t ys[2] = {a[1].lo * sx, a[1].hi * sx};
  const int64_t zs[2] = {a[2].lo * sxy, a[2].hi * sxy};
  const float wx[2] = {1.0f - a[0].f, a[0].f};
  const float wy[2] = {1.0f - a[1].f, a[1].f};
  const float wz[2] = {1.0f - a[2].f, a[2].f};
  float w[8];
  int64_t idx[8];
  for (int k = 0; k < 8; ++k) {
    // Bit 0 of k picks the x side, bit 1 y and bit 2 z, so k = 5 is upper x, lower y, upper z.
    // Cells and weights share this order.
    w[k] = wx[k & 1] * wy[(k >> 1) & 1] * wz[k >> 2];
    idx[k] = xs[k & 1] + ys[(k >> 1) & 1] + zs[k >> 2];
  }
  const int32_t base[3] = {a[0].lo, a[1].lo, a[2].lo};

  int plain = plainMask;
  int weighted = weightedMask;
  const bool weightPresent = Weighting && weightChannel >= 0 && weightChannel < limit &&
                             handles[weightChannel].isPresent();
  // Without a usable weight channel the weighted channels are read as plain ones, which is also
  // how the colour sampler handles its weightedMask.
  if (!weightPresent) {
    plain |= weighted;
    weighted = 0;
  }

  for (int i = first; i < limit; ++i) {
    if (!((plain >> i) & 1) || !handles[i].isPresent()) continue;
    const auto* h = handles[i].holder;
    if (h->isSparse())
      storeScalar(out[i], SumVDBcube2x2(h->sparseGrid, h->sparseSlot, base, w));
    else
      out[i] = sum8<Out>(w, idx, denseCells(h));
  }
  // Compiled out for colour grids, whose Color cells could not serve as the float weights used
  // below.
  if constexpr (Weighting) {
    if (!weighted) return;
    // Weights times the weight channel at each corner: colour stays where the smoke is.
    const auto* wh = handles[weightChannel].holder;
    float ww[8];
    float s = 0.0f;
    for (int k = 0; k < 8; ++k) {
      const float v = wh->isSparse() ? ReadVDBvoxel(wh->sparseGrid, wh->sparseSlot, idx[k])
                                     : wh->values.items[idx[k]];
      // Two corners of weight 0.5 with weight cells 1 and 0 and values 0.8 and 0.2 give ww = 0.5
      // and 0, s = 0.5 and a result of 0.8, where a plain read gives 0.5.
      ww[k] = w[k] * v;
      s += ww[k];
    }
    // A vanishing sum would make the division blow up, so the result is zero instead; the negated
    // test sends a NaN sum here too.
    if (!(s > 0.000001f)) {
      for (int i = 0; i < limit; ++i)
        if ((weighted >> i) & 1) setZero(out[i]);
      return;
    }
    float wn[8];
    // Normalised weights for the sparse sums; dense channels use ww and divide their total by s.
    for (int k = 0; k < 8; ++k) wn[k] = ww[k] / s;
    for (int i = 0; i < limit; ++i) {
      if (!((weighted >> i) & 1) || !handles[i].isPresent()) continue;
      const auto* h = handles[i].holder;
      if (h->isSparse())
        out[i] = SumVDBcube2x2(h->sparseGrid, h->sparseSlot, base, wn);
      else
        out[i] = sum8<float>(ww, idx, denseCells(h)) / s;
    }
  }
}

// ---- quadratic B-spline -------------------------------------------------------------------------

template <int Wrap, class Handle, class Out>
void quadraticImpl(const Handle* handles, const Vector& pos, Out* out, int count, int plainMask,
                   int weightedMask) {
  const int limit = count < kMaxChannels ? count : kMaxChannels;
  const int first = firstPresent(handles, limit, -1);
  if (first < 0) return;
  const int32_t* n = handles[first].holder->size;
  if (!hasCells(n)) return;

  const float p[3] = {pos.x, pos.y, pos.z};
  QuadAxis a[3];
  bool interior = true;
  for (int i = 0; i < 3; ++i) {
    if ((Wrap >> i) & 1) {
      quadWrapped(p[i], n[i], a[i]);
      interior = false;  // periodic variants always go the separable way
    } else if (!quadClamped(p[i], n[i], a[i])) {
      interior = false;
    }
  }

  const int64_t sx = n[0], sxy = int64_t(n[0]) * n[1];
  const int mask = plainMask | weightedMask;
  // Taken only when no axis wraps and each has three cells inside the grid, so the 27 cells form
  // one block that needs no index checks.
  if (interior) {
    float w27[27];
    // x runs fastest: k = 14 takes x weight 2, y weight 1 and z weight 1. The dense loop below
    // advances k in the same order.
    for (int k = 0; k < 27; ++k) w27[k] = a[0].w[k % 3] * a[1].w[(k / 3) % 3] * a[2].w[k / 9];
    const int32_t centre[3] = {a[0].cell[1], a[1].cell[1], a[2].cell[1]};
    const int64_t corner = (centre[0] - 1) + sx * (centre[1] - 1) + sxy * (centre[2] - 1);
    for (int i = first; i < limit; ++i) {
      if (!((mask >> i) & 1) || !handles[i].isPresent()) continue;
      const auto* h = handles[i].holder;
      if (h->isSparse()) {
        storeScalar(out[i], SumVDBcube3x3(h->sparseGrid, h->sparseSlot, centre, w27, 0.0f));
        continue;
      }
      const auto* cells = h->values.items;
      Out acc;
      setZero(acc);
      int k = 0;
      for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y) {
          const int64_t row = corner + y * sx + z * sxy;
          for (int x = 0; x < 3; ++x, ++k) addWeighted(acc, w27[k], cells[row + x]);
        }
      out[i] = acc;
    }
    return;
  }

  // Offsets are scaled per axis in advance, so a cell index is just the sum of three entries,
  // whether the axis is clamped, at an edge or wrapped.
  int64_t xs[3], ys[3], zs[3];
  for (int k = 0; k < 3; ++k) {
    xs[k] = a[0].cell[k];
    ys[k] = a[1].cell[k] * sx;
    zs[k] = a[2].cell[k] * sxy;
  }
  for (int i = first; i < limit; ++i) {
    if (!((mask >> i) & 1) || !handles[i].isPresent()) continue;
    const auto* h = handles[i].holder;
    if (h->isSparse())
      storeScalar(out[i], separable<float>(a, xs, ys, zs, sparseCells(h)));
    else
      out[i] = separable<Out>(a, xs, ys, zs, denseCells(h));
  }
}

// exchange returns the previous value, so even when several threads pass a bad sampler at once
// just one of them sees false and logs.
std::atomic<bool> g_badSamplerLogged{false};

}  // namespace

// ---- the named samplers -------------------------------------------------------------------------

void sampleChannelsNearest(const FloatGridHandle* h, const Vector& p, float* out, int count,
                           int plainMask, int weightedMask, int) {
  nearestImpl(h, p, out, count, plainMask, weightedMask);
}

// wrap becomes a template argument, with X as 1, Y as 2 and Z as 4, so the axis tests in
// trilinearImpl are settled at compile time.
#define SOL_TRILINEAR(name, wrap)                                                           \
  void name(const FloatGridHandle* h, const Vector& p, float* out, int count, int plainMask, \
            int weightedMask, int weightChannel) {                                         \
    trilinearImpl<wrap, true>(h, p, out, count, plainMask, weightedMask, weightChannel);   \
  }
SOL_TRILINEAR(sampleChannelsTrilinear, 0)
SOL_TRILINEAR(sampleChannelsTrilinearWrapX, 1)
SOL_TRILINEAR(sampleChannelsTrilinearWrapY, 2)
SOL_TRILINEAR(sampleChannelsTrilinearWrapXY, 3)
SOL_TRILINEAR(sampleChannelsTrilinearWrapZ, 4)
SOL_TRILINEAR(sampleChannelsTrilinearWrapXZ, 5)
SOL_TRILINEAR(sampleChannelsTrilinearWrapYZ, 6)
SOL_TRILINEAR(sampleChannelsTrilinearWrapXYZ, 7)
#undef SOL_TRILINEAR

#define SOL_QUADRATIC(name, wrap)                                                           \
  void name(const FloatGridHandle* h, const Vector& p, float* out, int count, int plainMask, \
            int weightedMask, int) {                                                       \
    quadraticImpl<wrap>(h, p, out, count, plainMask, weightedMask);                        \
  }
SOL_QUADRATIC(sampleChannelsQuadratic, 0)
SOL_QUADRATIC(sampleChannelsQuadraticWrapX, 1)
SOL_QUADRATIC(sampleChannelsQuadraticWrapY, 2)
SOL_QUADRATIC(sampleChannelsQuadraticWrapXY, 3)
SOL_QUADRATIC(sampleChannelsQuadraticWrapZ, 4)
SOL_QUADRATIC(sampleChannelsQuadraticWrapXZ, 5)
SOL_QUADRATIC(sampleChannelsQuadraticWrapYZ, 6)
SOL_QUADRATIC(sampleChannelsQuadraticWrapXYZ, 7)
#undef SOL_QUADRATIC

void sampleColorTrilinear(const ColorGridHandle* h, const Vector& p, Color* out, int count,
                          int plainMask, int weightedMask, int) {
  // With Weighting false both masks are read plainly, and -1 stands for no weight channel.
  trilinearImpl<0, false>(h, p, out, count, plainMask, weightedMask, -1);
}

void sampleColorQuadratic(const ColorGridHandle* h, const Vector& p, Color* out, int count,
                          int plainMask, int weightedMask, int) {
  quadraticImpl<0>(h, p, out, count, plainMask, weightedMask);
}

// The order must follow row * 8 + wrap bits: trilinear with X and Z wrapped is 1 * 8 + 5 = 13,
// sampleChannelsTrilinearWrapXZ. The nearest row repeats one function, which clamps whatever the
// wrap bits.
const InterpolationHandler interpolationHandlers[kSamplerRows * kSamplerWrapColumns] = {
    sampleChannelsNearest,         sampleChannelsNearest,         sampleChannelsNearest,
    sampleChannelsNearest,         sampleChannelsNearest,         sampleChannelsNearest,
    sampleChannelsNearest,         sampleChannelsNearest,         sampleChannelsTrilinear,
    sampleChannelsTrilinearWrapX,  sampleChannelsTrilinearWrapY,  sampleChannelsTrilinearWrapXY,
    sampleChannelsTrilinearWrapZ,  sampleChannelsTrilinearWrapXZ, sampleChannelsTrilinearWrapYZ,
    sampleChannelsTrilinearWrapXYZ, sampleChannelsQuadratic,      sampleChannelsQuadraticWrapX,
    sampleChannelsQuadraticWrapY,  sampleChannelsQuadraticWrapXY, sampleChannelsQuadraticWrapZ,
    sampleChannelsQuadraticWrapXZ, sampleChannelsQuadraticWrapYZ, sampleChannelsQuadraticWrapXYZ,
};

InterpolationHandler interpolationHandler(int sampler, int wrapBits) {
  if (sampler < 0 || sampler >= kSamplerRows) {
    if (!g_badSamplerLogged.exchange(true))
      logMessage("[WARNING] Unknown sampler %d, using the quadratic B-spline sampler\n", sampler);
    // Replacing the row before the lookup, and masking the wrap bits to 0..7, keeps the index
    // within the 24 entries.
    sampler = kDefaultSampler;
  }
  return interpolationHandlers[sampler * kSamplerWrapColumns + (wrapBits & 7)];
}
