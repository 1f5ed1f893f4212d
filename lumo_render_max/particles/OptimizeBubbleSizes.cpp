// The marking and intersection passes of bubble-size optimisation and their leaf functors.
#include "OptimizeBubbleSizes.h"

#include <algorithm>
#include <climits>
#include <cmath>

using LumoUtils::Vector;

namespace {
float distance2(const Vector& a, const Vector& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}
}  // namespace

// The query sphere only marks others, never itself. A mark is a single relaxed store of 1, so
// several threads may mark the same sphere without harm.
void PTreeFuncMarkFullyEnclosed::visit(const int32_t* items, int count, int query, float) {
  const PRT& si = spheres.items[query];
  const float ri = si.radius;
  for (int k = 0; k < count; ++k) {
    const int j = items[k];
    if (j == query) continue;
    PRT& sj = spheres.items[j];
    if (OptimizeBubbleSizes::isMarked(sj)) continue;
    const float rj = sj.radius;
    // Only the larger sphere may mark, or the lower index among equals, so two identical spheres
    // can't remove each other.
    if (rj > ri || (rj == ri && j < query)) continue;
    const float d2 = distance2(si.position, sj.position);
    // The squared test spares the root for far centres. With ri = 5 and d = 3, a radius of 2 is
    // enclosed (touching inside counts) and 2.5 is not.
    if (d2 > ri * ri || ri < std::sqrt(d2) + rj) continue;
    sj.state.store(1, std::memory_order_relaxed);
  }
}

void PTreeFuncShrinkIntersecting::visit(const int32_t* items, int count, int query, float radius) {
  PRT& si = spheres.items[query];
  const float ri = si.radius;
  for (int k = 0; k < count; ++k) {
    const int j = items[k];
    if (j == query) continue;
    PRT& sj = spheres.items[j];
    const float rj = sj.radius;
    // The larger sphere handles the pair, or the lower index among equals; without this a pair
    // would be summed twice.
    if (ri < rj || (ri == rj && j < query)) continue;
    const float d2 = distance2(si.position, sj.position);
    if (d2 > radius * radius) continue;
    const float d = std::sqrt(d2);
    // Skips separate and enclosed spheres. Since ri >= rj here, a distance of 0 always ends at
    // this test, which keeps the division by d below from meeting 0.
    if (d > ri + rj || ri >= rj + d) continue;
    // Law of cosines at the query's centre. For ri = rj = 5 and d = 6, cosA is 0.6, the circle's
    // plane lies at b = 3 and its squared radius w is 16.
    const float cosA = (rj * rj - ri * ri - d2) / (-2.0f * ri * d);
    const float b = std::fmax(ri * cosA, 0.0f);
    const float w = std::fmax(1.0f - cosA * cosA, 0.0f) * ri * ri;
    // One lock is released before the other is taken, so two threads working on the same spheres
    // can't deadlock.
    si.acquire();
    si.light.r += w;
    si.light.g += b * w;
    si.release();
    sj.acquire();
    sj.light.r += w;
    sj.light.g += (d - b) * w;
    sj.release();
  }
}

void OptimizeBubbleSizes::doParallelJob(SOLUtils::Job* job) {
  const int n = spheres.count;
  // A step of at least 1 keeps the loop moving when no thread count is set. With 4 threads, job 1
  // takes spheres 1, 5, 9 and so on.
  const int step = threadCount > 0 ? threadCount : 1;
  const bool marking = job->param == kMarkEnclosed;
  PTreeFuncMarkFullyEnclosed mark(spheres);
  PTreeFuncShrinkIntersecting shrink(spheres);
  int visited = 0;
  for (int64_t i = job->index; i < n; i += step) {
    const PRT& s = spheres.items[i];
    if (isMarked(s)) continue;
    if (marking) {
      tree.walk(s.position, s.radius, int(i), mark);
      if (job->index == 0) progressCounter.store(int(i));
    } else {
      tree.walk(s.position, 1.2f * s.radius, int(i), shrink);
      // The second pass reports n + i, so progress runs on from the first pass; the sum is made in
      // 64 bits and capped to fit an int. Only job 0 reports.
      if (job->index == 0) progressCounter.store(int(std::min<int64_t>(int64_t(n) + i, INT_MAX)));
    }
    if (++visited % kAbortInterval == 0 && isAborted()) return;
  }
}
