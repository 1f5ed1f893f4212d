// The self-illumination sweep. A pyramid of one direction is its axis line, four wedges (the
// half-planes of the two central planes) and four quadrants, each quadrant a descent over its
// diagonal lines with the row and column that start at each. Every line reads the slab before
// it from lines nearer the source, so lines are marched in that order; what a pyramid wrote is
// reset by the written counts once nothing reads it any more.
#include "volume/MTCalcSelfIllumMap.h"

#include <cmath>
#include <cstdlib>

#include "Log.h"
#include "SolAlloc.h"
#include "SolArray.h"
#include "volume/AtomicFloat.h"
#include "volume/FastMath.h"
#include "volume/VolumeShader.h"

using LumoUtils::Color;
using SOLUtils::Job;

namespace {

// Directions in the order the pyramids are spread: march axis, step, cross axes (u, v).
constexpr int kAxis[6] = {0, 1, 2, 0, 1, 2};
// Directions 0 to 2 march towards lower coordinates, 3 to 5 towards higher ones. Direction 4, for
// example, marches along +y with x as u and z as v.
constexpr int kStep[6] = {-1, -1, -1, 1, 1, 1};
// These two tables also size the per-line arrays in WorkStorage::allocate, so they must agree with
// the axes that Pyramid uses.
constexpr int kCrossU[6] = {1, 0, 0, 1, 0, 0};
constexpr int kCrossV[6] = {2, 2, 1, 2, 2, 1};

// The test runs after a job's first source and then once per this many.
constexpr int kSourcesPerAbortTest = 256;

// Gives 0 for a zero offset, which makes the "neighbour towards the source" fall on the line
// itself; its weight is then 0 too.
inline int signOf(int x) { return (x > 0) - (x < 0); }

// The map's colours when its holder is dense and covers the grid; null otherwise.
Color* denseMapCells(const MTCalcSelfIllumMap& sweep) {
  // The count test matters because addLight writes by cell index without a further bounds check.
  const ColorGridHolder* h = sweep.map.holder;
  return h && !h->isSparse() && h->values.items && h->values.count >= sweep.cellCount
             ? h->values.items
             : nullptr;
}

// Several lines can ask the same line to keep marching; the longest request wins.
inline void raiseTo(int32_t& limit, int32_t r) {
  if (limit < r) limit = r;
}

// One source's pyramid in direction D.
template <int D>
struct Pyramid {
  using WorkStorage = MTCalcSelfIllumMap::WorkStorage;
  static constexpr int kTransferEntries = MTCalcSelfIllumMap::kTransferEntries;
  static constexpr int A = kAxis[D];
  static constexpr int S = kStep[D];
  static constexpr int U = kCrossU[D];
  static constexpr int V = kCrossV[D];

  const MTCalcSelfIllumMap& sweep;
  // One float per cell, laid out anew for each direction with the march coordinate running
  // fastest. The six pyramids of a source share this buffer, so each must hand it back holding the
  // initial value.
  float* work;
  // Per line, the step up to which cells under the cut-off do not end the march.
  int32_t* reach;
  // Per line, how many cells resetLine has to restore.
  int32_t* written;
  // The low 12 bits hold the length of the empty run ahead in this direction, 0 for a cell that is
  // not empty; the top four bits are stop flags, one per quadrant.
  const uint16_t* skip;
  const float* extinction;
  Color* mapCells;  // null when the map is not dense
  Color colour;
  float cutoff;     // stoptransp
  // Dividing once here lets the march test w > lightCut in place of w times the sum > cutoff: with
  // a cut-off of 0.01 and a sum of 2 the limit is 0.005. A sum of 0 gives infinity or NaN, which
  // no w exceeds.
  float lightCut;   // stoptransp / the colour's sum
  // The value of a cell not yet reached: -1 in depth mode, where 0 is a valid depth, and 0 in
  // transmittance mode, where it simply carries no light.
  float initial;
  int na, nu, nv;
  int64_t sa, su, sv;
  int aLo, aHi, uLo, uHi, vLo, vHi;
  // Cells stepped through, including the one where a line stops; it feeds the sweep's running
  // total.
  int64_t processed = 0;

  Pyramid(const MTCalcSelfIllumMap& s, WorkStorage& w, Color* cells, const Color& c, float sum)
      : sweep(s),
        work(w.workValues),
        reach(w.reachLimits[D]),
        written(w.writtenCounts[D]),
        skip(s.skipMaps[D]),
        extinction(s.extinction),
        mapCells(cells),
        colour(c),
        cutoff(s.shader ? s.shader->renderParams.stoptransp : 0.0f),
        lightCut(cutoff / sum),
        initial(w.initial),
        na(s.reducedSize[A]),
        nu(s.reducedSize[U]),
        nv(s.reducedSize[V]),
        sa(s.strides[A]),
        su(s.strides[U]),
        sv(s.strides[V]),
        aLo(s.boxMin[A]),
        aHi(s.boxMax[A]),
        uLo(s.boxMin[U]),
        uHi(s.boxMax[U]),
        vLo(s.boxMin[V]),
        vHi(s.boxMax[V]) {}

  int line(int u, int v) const { return v * nu + u; }
  // Consecutive cells of a line are adjacent in the working buffer, so marchLine moves all its
  // working indices by S per step.
  int64_t workIndex(int a, int u, int v) const { return int64_t(line(u, v)) * na + a; }
  // Addresses the grid arrays (extinction, skip map, light map) through the sweep's strides, in a
  // different order from the working buffer.
  int64_t cellIndex(int a, int u, int v) const { return a * sa + u * su + v * sv; }
  bool inA(int a) const { return a >= aLo && a <= aHi; }
  bool inU(int u) const { return u >= uLo && u <= uHi; }
  bool inV(int v) const { return v >= vLo && v <= vHi; }
  bool inCross(int u, int v) const { return inU(u) && inV(v); }

  // Some line from (u, v) outward along the side (0: u, 1: v) in the sign's direction, up to
  // the box's end, has a reach limit above 0.
  template <int Side, int Sign>
  bool aliveOutward(int u, int v) const {
    // The scan includes the starting line itself. It reads the limits and not what the lines have
    // carried, so a dark line does not end a wedge while one farther out is still asked for.
    if (Side == 0) {
      for (int q = u; Sign > 0 ? q <= uHi : q >= uLo; q += Sign)
        if (q >= 0 && q < nu && reach[line(q, v)] > 0) return true;
    } else {
      for (int q = v; Sign > 0 ? q <= vHi : q >= vLo; q += Sign)
        if (q >= 0 && q < nv && reach[line(u, q)] > 0) return true;
    }
    return false;
  }

  // The divisor of a cell's light: k alone, k times the distance, or k times the squared distance.
  // At offset (2, 2, 0) with k = 2 the last is 2 x 8 = 16.
  float falloff(float j2M, float path, int k) const {
    if (sweep.falloffKind == 1) return path * float(k);
    if (sweep.falloffKind == 2) return float(k) * j2M;
    return float(k);
  }

  // In empty cells the falloff is moved onto the threshold, so no division is needed: value / path
  // > lightCut becomes value > lightCut x path. The sharing factor k is left out here.
  float emptyCut(float j2M, float path) const {
    if (sweep.falloffKind == 1) return lightCut * path;
    if (sweep.falloffKind == 2) return lightCut * j2M;
    return lightCut;
  }

  // Light of different sources reaches the same cells from different jobs at once.
  void addLight(int64_t cell, const Color& c) {
    // Without dense cells the march still runs and keeps its counts, but stores no light.
    if (!mapCells) return;
    // While the sums are active the map itself stays unchanged; doParallelJob moves the totals
    // into it at the end.
    if (sweep.lightSums.active()) {
      sweep.lightSums.add(cell, c);
      return;
    }
    // The three components are separate atomic additions, so a concurrent reader could see a
    // colour with some of them still to come.
    volumeatomic::add(&mapCells[cell].r, c.r);
    volumeatomic::add(&mapCells[cell].g, c.g);
    volumeatomic::add(&mapCells[cell].b, c.b);
  }

  // The transfer table entry, its slope and the fraction t for a working value's scaled depth
  // (0 for no depth); false, and the line stops, where the depth is not finite or reaches the
  // table's end.
  bool transferEntry(float g, const Color*& entry, const Color*& slope, float& t) const {
    // The test for 0 keeps an infinite depth scale from turning zero depth into NaN.
    float x = g == 0.0f ? 0.0f : g * sweep.depthScale;
    // Written as a negated comparison so that NaN is rejected along with depths past the table.
    if (!(x < float(kTransferEntries))) return false;
    if (x < 0) x = 0;
    // A scaled depth of 3.25 picks entry 3 with t = 0.25, and the slope leads to entry 4.
    const int i = int(x);
    t = x - float(i);
    entry = &sweep.transferTable[i];
    slope = &sweep.transferSlopes[i];
    return true;
  }

  // Marches one line from its first cell (pa, pu, pv) at offset (da, du, dv) from the source.
  // Returns the step of the last cell that passed the cut-off (0: none); writtenOut = cells
  // processed.
  template <bool Depth>
  int marchLine(int limit, int pa, int pu, int pv, int da, int du, int dv, int32_t& writtenOut) {
    // j is the slab's distance from the source along the march axis; uu and vv are the sideways
    // distances, neither of which may exceed j, or weights would turn negative.
    int64_t j = std::abs(da);
    const int64_t uu = std::abs(du), vv = std::abs(dv);
    const float m = float(du * du + dv * dv);
    // Bilinear weights, times j squared, of the point where the straight path from the source
    // crosses the previous slab. For j = 4, uu = 1, vv = 2 they are 6, 2, 6 and 2, which add up to
    // 16.
    int64_t w0 = (j - uu) * (j - vv), wu = uu * (j - vv), wv = (j - uu) * vv;
    const int64_t wuv = uu * vv;
    // Quadrant lines take the flag of their sign pair; axis and wedge lines get 0, so the stop
    // flags never end them.
    const uint16_t stopFlag =
        du != 0 && dv != 0 ? uint16_t(du > 0 ? (dv > 0 ? 0x1000 : 0x4000) : (dv > 0 ? 0x2000 : 0x8000))
                           : uint16_t(0);

    int64_t wi = workIndex(pa, pu, pv);
    // The three other sources lie one slab back and one line nearer the source in u, in v, and in
    // both. Their lines must already have been marched.
    int64_t bu = workIndex(pa - S, pu - signOf(du), pv);
    int64_t bv = workIndex(pa - S, pu, pv - signOf(dv));
    int64_t buv = workIndex(pa - S, pu - signOf(du), pv - signOf(dv));
    int64_t cell = cellIndex(pa, pu, pv);
    // h carries the previous value of this same line. On the first cell of a wedge or quadrant
    // line nothing was written there, but its weight is 0 because uu or vv equals j.
    float h = work[wi - S];
    int a = pa;
    int steps = 0, reachStep = 0;
    bool stopped = false;

    while (!stopped && inA(a)) {
      // Empty cells are still interpolated and stepped one by one, since outer lines read their
      // values; a run saves the extinction and the light addition.
      int run = skip[cell] & 0xFFF;
      const bool empty = run != 0;
      if (!empty) run = 1;
      // Cuts the run at the box: marching upwards from 7 with a box end of 9 leaves 3 cells, so a
      // run of 12 becomes 3.
      const int left = S > 0 ? aHi - a + 1 : a - aLo + 1;
      if (run > left) run = left;
      for (int q = 0; q < run; ++q) {
        // Counted before the cell can stop the line, so a value stored just before a break is
        // still covered by the written count. A counted but unwritten cell is harmless to reset.
        ++steps;
        const float j2 = float(j * j);
        const float j2M = j2 + m;
        const float path = std::sqrt(j2M);
        float value;
        if (Depth) {
          // The weighted mean of the sources that hold a depth (unwritten ones are -1).
          float num = 0, den = 0;
          auto take = [&](int64_t weight, float v) {
            if (v != -1.0f) {
              num += float(weight) * v;
              den += float(weight);
            }
          };
          take(w0, h);
          take(wu, work[bu]);
          take(wv, work[bv]);
          take(wuv, work[buv]);
          // Also catches the case where the sources that do hold a depth all have weight 0, which
          // would divide by zero.
          if (!(den > 0)) {  // nothing nearer the source carries light here
            stopped = true;
            break;
          }
          value = num / den;
        } else {
          // The weights always add up to j squared, so unreached sources count as darkness here,
          // whereas depth mode averages over the reached ones alone.
          value = (float(w0) * h + float(wu) * work[bu] + float(wv) * work[bv] +
                   float(wuv) * work[buv]) / j2;
        }

        if (!empty) {
          const float e = extinction[cell];
          // The number of pyramids that share this cell: 1 inside, 2 where one sideways distance
          // equals j, 3 where both do. At offset (2, 2, 0) both the x and the y pyramid reach the
          // cell, and each gives half.
          const int k = 1 + (uu == j) + (vv == j);
          const float f = falloff(j2M, path, k);
          if (Depth) {
            // path / j is the length of the path inside one slab: at offset (4, 3, 0) it is 5 / 4
            // = 1.25. Depth grows by the share of light lost over that length, so a negative
            // extinction value adds between 0 and 1.
            if (e != 0.0f) value += 1.0f - std::exp(path * e / float(j));
            // Stored before the tests, because the neighbouring lines of the next slab may read
            // even the cell where this line ends.
            work[wi] = value;
            const Color *e, *sl;
            float t;
            if (!transferEntry(value, e, sl, t)) {
              stopped = true;
              break;
            }
            const Color& e0 = *e;
            const Color light((e0.r + t * sl->r) / f * colour.r, (e0.g + t * sl->g) / f * colour.g,
                              (e0.b + t * sl->b) / f * colour.b);
            // A lit cell extends the reach. A dark one ends the line only beyond the limit: with
            // limit 5, darkness at step 4 is passed over and at step 6 it stops the march.
            if (light.r + light.g + light.b > cutoff) {
              addLight(cell, light);
              reachStep = steps;
            } else if (steps > limit) {
              stopped = true;
              break;
            }
          } else {
            // Transmittance mode multiplies by the slab's factor instead of adding to a depth; the
            // exponent is the same.
            if (e != 0.0f) value *= std::exp(path * e / float(j));
            work[wi] = value;
            // The working value keeps the undivided transmittance; falloff applies to the
            // deposited light alone, otherwise it would compound from slab to slab.
            const float w = value / f;
            if (w > lightCut) {
              addLight(cell, Color(w * colour.r, w * colour.g, w * colour.b));
              reachStep = steps;
            } else if (steps > limit) {
              stopped = true;
              break;
            }
          }
        } else {
          const float cut = emptyCut(j2M, path);
          if (Depth) {
            work[wi] = value;
            const Color *e0, *sl;
            float t;
            if (!transferEntry(value, e0, sl, t)) {
              stopped = true;
              break;
            }
            // Interpolates the sum of the three channels at once, since an empty cell needs the
            // threshold test but no colour.
            const float carried = (e0->r + e0->g + e0->b) + t * (sl->r + sl->g + sl->b);
            if (carried > cut) {
              reachStep = steps;
            } else if (steps > limit) {
              stopped = true;
              break;
            }
            if (skip[cell] & stopFlag) {
              stopped = true;
              break;
            }
          } else {
            if (value > cut) {
              reachStep = steps;
            } else if (steps > limit) {
              stopped = true;
              break;
            }
            // A stop flag ends the line before the store below, so the cell keeps its initial 0
            // and passes no light on.
            if (skip[cell] & stopFlag) {
              stopped = true;
              break;
            }
            work[wi] = value;
          }
        }

        h = value;
        // Moves the weights to j + 1 without multiplying them out again. From 6, 2, 6, 2 at j = 4
        // they become 12, 3, 8, 2, which add up to 25; the fourth never changes.
        w0 += 2 * j + 1 - uu - vv;
        wu += uu;
        wv += vv;
        ++j;
        cell += S * sa;
        wi += S;
        bu += S;
        bv += S;
        buv += S;
        a += S;
      }
    }
    processed += steps;
    // Counts steps taken, while the return value is the last lit step, so it can be larger than
    // the reach.
    writtenOut = steps;
    return reachStep;
  }

  // Picks the mode at run time for the axis and the wedges; quadrants carry it as a template
  // argument.
  int marchLineByMode(int limit, int pa, int pu, int pv, int da, int du, int dv, int32_t& out) {
    return sweep.depthMode ? marchLine<true>(limit, pa, pu, pv, da, du, dv, out)
                           : marchLine<false>(limit, pa, pu, pv, da, du, dv, out);
  }

  // Sets count working values of a line back to the initial value, from march coordinate
  // firstA on in the march direction; the line's reach limit and written count become 0.
  void resetLine(int u, int v, int firstA) {
    // A line that was never marched has a count of 0, so no values are touched and clearing its
    // limit is all that happens.
    const int l = line(u, v);
    const int count = written[l];
    float* p = work + int64_t(l) * na;
    for (int q = 0, a = firstA; q < count && a >= 0 && a < na; ++q, a += S) p[a] = initial;
    reach[l] = 0;
    written[l] = 0;
  }

  // A row of lines outward along the side (0: u, 1: v) in the sign's direction, from the line
  // of first cell (pa, pu, pv); the number of lines marched.
  template <int Side, int Sign>
  int sweepWedge(int pa, int pu, int pv, int da, int du, int dv) {
    // Each further line starts one slab farther on, because the pyramid widens by one cell per
    // slab. The sideways offset therefore keeps pace with da, and the first cell lies on the
    // pyramid's face.
    int count = 0;
    for (;;) {
      const int l = line(pu, pv);
      const int r = marchLineByMode(reach[l], pa, pu, pv, da, du, dv, written[l]);
      ++count;
      // A line that lit nothing still has to be followed while a limit farther out is above 0.
      if (r == 0 && !aliveOutward<Side, Sign>(pu, pv)) return count;
      const int na_ = pa + S;
      const int nu_ = Side == 0 ? pu + Sign : pu;
      const int nv_ = Side == 1 ? pv + Sign : pv;
      if (!inA(na_) || (Side == 0 ? !inU(nu_) : !inV(nv_))) return count;
      if (Side == 0) {
        // A wedge in a central plane borders quadrants on both sides, so its reach goes to both; a
        // row or column inside a quadrant passes it on only away from the axis.
        if (dv == 0) {
          if (inCross(nu_, pv + 1)) raiseTo(reach[line(nu_, pv + 1)], r);
          if (inCross(nu_, pv - 1)) raiseTo(reach[line(nu_, pv - 1)], r);
        } else if (inCross(nu_, pv + signOf(dv))) {
          raiseTo(reach[line(nu_, pv + signOf(dv))], r);
        }
      } else {
        if (du == 0) {
          if (inCross(pu + 1, nv_)) raiseTo(reach[line(pu + 1, nv_)], r);
          if (inCross(pu - 1, nv_)) raiseTo(reach[line(pu - 1, nv_)], r);
        } else if (inCross(pu + signOf(du), nv_)) {
          raiseTo(reach[line(pu + signOf(du), nv_)], r);
        }
      }
      // The next line reads this one as its side source, so it must not stop on darkness earlier
      // than this one's last lit step. Steps count from each line's own first cell.
      raiseTo(reach[line(nu_, nv_)], r);
      pa = na_;
      pu = nu_;
      pv = nv_;
      da += S;
      if (Side == 0) du += Sign; else dv += Sign;
    }
  }

  // One quadrant from the diagonal line of first cell (pa, pu, pv) on.
  template <bool Depth, int SU, int SV>
  void sweepQuadrant(int pa, int pu, int pv, int da, int du, int dv) {
    // The order is fixed: this diagonal line, its row, its column, then the next diagonal, which
    // reads this diagonal and the first lines of that row and column.
    const int l = line(pu, pv);
    const int r = marchLine<Depth>(reach[l], pa, pu, pv, da, du, dv, written[l]);
    // Taken before the limits are raised by r below, so the decision rests on what earlier lines
    // requested.
    const bool rowAlive = aliveOutward<0, SU>(pu, pv);
    const bool columnAlive = aliveOutward<1, SV>(pu, pv);
    int rowCount = 0, columnCount = 0;
    if (inA(pa + S)) {
      const bool moreU = SU > 0 ? pu < uHi : pu > uLo;
      const bool moreV = SV > 0 ? pv < vHi : pv > vLo;
      if (rowAlive && moreU) {
        raiseTo(reach[line(pu + SU, pv)], r);
        rowCount = sweepWedge<0, SU>(pa + S, pu + SU, pv, da + S, du + SU, dv);
      }
      if (columnAlive && moreV) {
        raiseTo(reach[line(pu, pv + SV)], r);
        columnCount = sweepWedge<1, SV>(pa + S, pu, pv + SV, da + S, du, dv + SV);
      }
      if ((rowAlive || columnAlive || reach[l] > 0) && moreU && moreV) {
        raiseTo(reach[line(pu + SU, pv + SV)], r);
        // Recursion goes one level deeper per diagonal line, so its depth is bounded by the
        // smallest extent of the box left in the three directions.
        sweepQuadrant<Depth, SU, SV>(pa + S, pu + SU, pv + SV, da + S, du + SU, dv + SV);
      }
    }
    // Resetting waits until the recursion has returned, since the next level reads these lines. k
    // = 0 is the diagonal line; line k began k slabs farther on. The second loop meets the
    // diagonal again with a count of 0.
    for (int k = 0; k <= rowCount; ++k) resetLine(pu + SU * k, pv, pa + S * k);
    for (int k = 0; k <= columnCount; ++k) resetLine(pu, pv + SV * k, pa + S * k);
  }

  // Starts the four quadrants one line off both central planes. They read the wedges and the axis
  // line, so spread must have marched those first.
  template <bool Depth>
  void quadrants(int pa, int pu, int pv) {
    if (pu < uHi) {
      if (pv < vHi) sweepQuadrant<Depth, 1, 1>(pa, pu + 1, pv + 1, S, 1, 1);
      if (pv > vLo) sweepQuadrant<Depth, 1, -1>(pa, pu + 1, pv - 1, S, 1, -1);
    }
    if (pu > uLo) {
      if (pv < vHi) sweepQuadrant<Depth, -1, 1>(pa, pu - 1, pv + 1, S, -1, 1);
      if (pv > vLo) sweepQuadrant<Depth, -1, -1>(pa, pu - 1, pv - 1, S, -1, -1);
    }
  }

  void spread(const Vec3i& p) {
    const int pa = p[A], pu = p[U], pv = p[V];
    const int64_t source = cellIndex(pa, pu, pv);
    // Light leaving the source crosses half of its own cell. An extinction value of -0.2 gives
    // exp(-0.1), about 0.905, or a depth of 0.095. This only seeds the march; no light is added to
    // the source cell here.
    const float half = std::exp(0.5f * extinction[source]);
    work[workIndex(pa, pu, pv)] = sweep.depthMode ? 1.0f - half : half;

    const int axis = line(pu, pv);
    int r = 0;
    // The axis has no neighbour asking for more, so with limit 0 it stops at its first dark cell.
    if (inA(pa + S)) r = marchLineByMode(0, pa + S, pu, pv, S, 0, 0, written[axis]);
    // The axis is reset from the source cell and not from the first marched cell, so the count
    // must be one larger than the steps.
    written[axis] += 1;  // the source cell

    for (int dv = -1; dv <= 1; ++dv)
      for (int du = -1; du <= 1; ++du)
        if (inCross(pu + du, pv + dv)) reach[line(pu + du, pv + dv)] = r;

    if (inA(pa + S)) {
      if (pu < uHi) sweepWedge<0, 1>(pa + S, pu + 1, pv, S, 1, 0);
      if (pu > uLo) sweepWedge<0, -1>(pa + S, pu - 1, pv, S, -1, 0);
      if (pv < vHi) sweepWedge<1, 1>(pa + S, pu, pv + 1, S, 0, 1);
      if (pv > vLo) sweepWedge<1, -1>(pa + S, pu, pv - 1, S, 0, -1);
      // The mode is constant over a sweep, so it is chosen once here and not per quadrant line.
      if (sweep.depthMode)
        quadrants<true>(pa + S, pu, pv);
      else
        quadrants<false>(pa + S, pu, pv);
    }

    // The central planes are read by all four quadrants, so they are restored last. Left-over
    // values would be taken for light by the next pyramid, which lays the same buffer out
    // differently.
    for (int u = 0; u < nu; ++u) resetLine(u, pv, pa + S * std::abs(u - pu));
    for (int v = 0; v < nv; ++v) resetLine(pu, v, pa + S * std::abs(v - pv));
  }
};

// One instantiation per direction makes the axis and step compile-time constants inside the march
// loop.
template <int D>
int64_t spreadIn(const MTCalcSelfIllumMap& sweep, MTCalcSelfIllumMap::WorkStorage& work,
                 Color* cells, const Color& colour, float sum, const Vec3i& position) {
  Pyramid<D> pyramid(sweep, work, cells, colour, sum);
  pyramid.spread(position);
  return pyramid.processed;
}

}  // namespace

MTCalcSelfIllumMap::~MTCalcSelfIllumMap() { map.release(); }

// Prepares one job's private buffers. On failure it returns false and keeps whatever it did
// obtain, so release has to be called either way.
bool MTCalcSelfIllumMap::WorkStorage::allocate(const MTCalcSelfIllumMap& sweep) {
  initial = sweep.depthMode ? -1.0f : 0.0f;
  bool good = SOLUtils::newArray(workValues, uint64_t(sweep.cellCount));
  if (good)
    for (int64_t i = 0; i < sweep.cellCount; ++i) workValues[i] = initial;
  for (int d = 0; d < 6; ++d) {
    const uint64_t lines =
        uint64_t(sweep.reducedSize[kCrossU[d]]) * uint64_t(sweep.reducedSize[kCrossV[d]]);
    // At least one element is requested, so that an empty cross-section is not mistaken for a
    // failed allocation. The zeroed arrays are the resting state that resetLine returns to.
    reachLimits[d] = static_cast<int32_t*>(lucalloc(lines ? lines : 1, sizeof(int32_t)));
    writtenCounts[d] = static_cast<int32_t*>(lucalloc(lines ? lines : 1, sizeof(int32_t)));
    good = good && reachLimits[d] && writtenCounts[d];
  }
  return good;
}

// Pointers are nulled after freeing, so a second call cannot free the same block twice.
void MTCalcSelfIllumMap::WorkStorage::release() {
  delete[] workValues;
  workValues = nullptr;
  for (int d = 0; d < 6; ++d) {
    lufree(reachLimits[d]);
    lufree(writtenCounts[d]);
    reachLimits[d] = writtenCounts[d] = nullptr;
  }
}

void MTCalcSelfIllumMap::spreadFromSource(WorkStorage& work, const Color& colour,
                                          const Vec3i& position) {
  Color* cells = denseMapCells(*this);
  const float sum = colour.r + colour.g + colour.b;
  // C++ leaves the order of these six calls open. That does not matter, because each pyramid uses
  // its own limits and counts and restores the shared working values before it returns.
  const int64_t processed = spreadIn<0>(*this, work, cells, colour, sum, position) +
                            spreadIn<1>(*this, work, cells, colour, sum, position) +
                            spreadIn<2>(*this, work, cells, colour, sum, position) +
                            spreadIn<3>(*this, work, cells, colour, sum, position) +
                            spreadIn<4>(*this, work, cells, colour, sum, position) +
                            spreadIn<5>(*this, work, cells, colour, sum, position);
  processedCells.fetch_add(processed, std::memory_order_relaxed);
}

namespace {
template <int D>
int marchOneLine(const MTCalcSelfIllumMap& sweep, bool depth, const Color& colour,
                 float* workValues, int limit, const int first[3], const int offset[3],
                 int32_t& written) {
  // marchLine itself touches neither limits nor written counts, so the working values are all this
  // workspace needs. They must follow the direction's own layout, with the source-side neighbours
  // filled in.
  MTCalcSelfIllumMap::WorkStorage work;
  work.workValues = workValues;
  Pyramid<D> pyramid(sweep, work, denseMapCells(sweep), colour, colour.r + colour.g + colour.b);
  return depth ? pyramid.template marchLine<true>(limit, first[0], first[1], first[2], offset[0],
                                                  offset[1], offset[2], written)
               : pyramid.template marchLine<false>(limit, first[0], first[1], first[2], offset[0],
                                                   offset[1], offset[2], written);
}
}  // namespace

// Marches a single line outside a sweep. first and offset are in (march, u, v) order, not (x, y,
// z); an unknown direction returns 0 with nothing written.
int MTCalcSelfIllumMap::marchLine(int direction, bool depth, const Color& colour,
                                  float* workValues, int limit, const int first[3],
                                  const int offset[3], int32_t& written) {
  written = 0;
  switch (direction) {
    case 0: return marchOneLine<0>(*this, depth, colour, workValues, limit, first, offset, written);
    case 1: return marchOneLine<1>(*this, depth, colour, workValues, limit, first, offset, written);
    case 2: return marchOneLine<2>(*this, depth, colour, workValues, limit, first, offset, written);
    case 3: return marchOneLine<3>(*this, depth, colour, workValues, limit, first, offset, written);
    case 4: return marchOneLine<4>(*this, depth, colour, workValues, limit, first, offset, written);
    case 5: return marchOneLine<5>(*this, depth, colour, workValues, limit, first, offset, written);
    default: return 0;
  }
}

// A source's light in one cell is at most its largest component (transmittance and falloff
// never raise it), and each of its six pyramids lights a cell once.
void MTCalcSelfIllumMap::prepareLightSums() {
  lightSums.release();
  // Without a dense map or any source the sums stay inactive.
  if (!denseMapCells(*this) || sourceCount <= 0) return;
  double largest = 0;
  for (int32_t e = 0; e < sourceCount; ++e) {
    const Color& c = sourceColors[e];
    largest = std::fmax(largest, std::fmax(std::fabs(double(c.r)),
                                           std::fmax(std::fabs(double(c.g)), std::fabs(double(c.b)))));
  }
  // The last argument bounds the additions per cell: 1000 sources allow up to 6000. The warning is
  // held back when the largest component is zero or not finite, where memory need not be the
  // reason for the refusal.
  if (!lightSums.reset(cellCount, largest, 6.0 * double(sourceCount)) && std::isfinite(largest) &&
      largest > 0)
    logMessage("[WARNING] Self-illumination: no memory for the exact sums of %.0f cells; adding "
               "into the map directly\n",
               double(cellCount));
}

void MTCalcSelfIllumMap::doParallelJob(Job* job) {
  WorkStorage work;
  // A job that fails here must still reach the barrier, or the others would wait for it; the flag
  // then makes all of them leave together.
  if (!work.allocate(*this)) ok.store(0);
  // Done by one job before the barrier, so that the sums are ready before any job adds light.
  if (job->index == 0) prepareLightSums();
  if (jobBarrier() || !ok.load()) {
    work.release();
    if (job->index == 0) lightSums.release();
    return;
  }
  const int jobs = threadCount > 0 ? threadCount : 1;
  int finished = 0;
  // Sources are dealt out in turn: with 4 jobs, job 1 takes 1, 5, 9 and so on.
  for (int e = job->index; e < sourceCount; e += jobs) {
    spreadFromSource(work, sourceColors[e], sourcePositions[e]);
    if (job->index == 0) progressCounter.exchange(e);
    // An abort only leaves the loop. The job still passes both barriers below, which its peers are
    // waiting at.
    if (finished % kSourcesPerAbortTest == 0 && isAborted()) break;
    ++finished;
  }
  work.release();
  // Every source has been spread: each job moves its share of the sums into the map.
  jobBarrier();
  // The shares are adjacent and leave no gap: 10 cells over 4 jobs split at 0, 2, 5, 7 and 10. No
  // two jobs write the same map cell, so this step needs no atomics.
  if (Color* cells = denseMapCells(*this))
    lightSums.addInto(cells, cellCount * job->index / jobs, cellCount * (job->index + 1) / jobs);
  // Job 0 may free the sums only after the last job has finished reading them.
  jobBarrier();
  if (job->index == 0) lightSums.release();
}

// Tabulates, per channel, how much light is left at scaled depth m. It has to run before a
// depth-mode sweep, and again whenever the scattering colour changes.
void MTCalcSelfIllumMap::fillTransferTable(const LumoUtils::Color& scattering) {
  const float channel[3] = {scattering.r, scattering.g, scattering.b};
  for (int m = 0; m < kTransferEntries; ++m) {
    float e[3];
    for (int k = 0; k < 3; ++k) {
      const float c = channel[k];
      if (m == 0) {
        e[k] = 1;
      } else if (c > 0.99f) {
        // The limit of the general formula as c approaches 1, where its numerator and denominator
        // both go to 0.
        e[k] = 1.0f / float(m + 1);
      } else {
        const float x = float(m) * (1 - c);
        // For c = 0.5 and m = 2, x is 1 and the entry is 0.5 / (2.718 - 0.5), about 0.225. From x
        // = 12 on the result would be below 0.00001 and is set to 0.
        e[k] = x >= 12 ? 0.0f : (1 - c) / (fastExp(x) - c);
      }
    }
    transferTable[m] = LumoUtils::Color(e[0], e[1], e[2]);
  }
  // Slopes are differences of neighbouring entries, so they can be formed only once the whole
  // table is filled.
  for (int m = 0; m + 1 < kTransferEntries; ++m) {
    const LumoUtils::Color& a = transferTable[m];
    const LumoUtils::Color& b = transferTable[m + 1];
    transferSlopes[m] = LumoUtils::Color(b.r - a.r, b.g - a.g, b.b - a.b);
  }
  // The last entry has no successor; slope 0 holds it constant up to the table's end, where
  // transferEntry stops the line.
  transferSlopes[kTransferEntries - 1] = LumoUtils::Color(0.0f);
}
