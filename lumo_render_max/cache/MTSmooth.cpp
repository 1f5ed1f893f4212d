// The smoothing passes: gradient (every n-th interior slice per job), then per iteration a
// count, the blur into packed per-job slots and the write-back over the same slice ranges
// (in parallel for dense cells). A blur pass that was cut short leaves slots unfilled, so
// nothing of it is written back.
#include "cache/MTSmooth.h"

#include <cmath>

#include "Log.h"
#include "PerfTimer.h"
#include "cache/FrameTransform.h"
#include "cache/SmoothingAddNoiseFunc.h"
#include "cache/SolvaneFrameData.h"

using SOLUtils::Job;

namespace {

constexpr float kGradientScale = 0.03608439f;

// 3x3x3 kernels, weight k at offset (k % 3 - 1, k / 3 % 3 - 1, k / 9 - 1).
struct Kernels {
  // Index k splits into base-3 digits x, y, z. For k = 5 the digits are (2, 1, 0), offset (1, 0,
  // -1): blur is 1 x 2 x 1 x 0.5 = 1, an edge, and sobel[0] is 1 x 2 x 1 = 2.
  float blur[27];  // 0.5 corners, 1 edges, 2 faces, 4 centre: sum 32
  float sobel[3][27];
  Kernels() {
    const float side[3] = {1, 2, 1};
    for (int k = 0; k < 27; ++k) {
      const int d[3] = {k % 3, k / 3 % 3, k / 9};
      blur[k] = side[d[0]] * side[d[1]] * side[d[2]] * 0.5f;
      for (int a = 0; a < 3; ++a)
        sobel[a][k] = float(d[a] - 1) * side[d[(a + 1) % 3]] * side[d[(a + 2) % 3]];
    }
  }
};

// Built on the first call; the language makes that initialisation happen once even when several
// jobs arrive together, and afterwards the tables are only read.
const Kernels& kernels() {
  static const Kernels k;
  return k;
}

// The handle and its holder each carry a range, so both are reset; a range taken from the old
// cells would no longer hold after smoothing.
void clearRange(FloatGridHandle& h) {
  h.min = gridNoRangeMin(0.0f);
  h.max = gridNoRangeMax(0.0f);
  if (h.holder) {
    h.holder->min = h.min;
    h.holder->max = h.max;
  }
}

}  // namespace

// True means the passes were started, not that every iteration finished: an abort or a failed
// results allocation ends the loop early, and the iterations already written back stay in the
// channel.
bool MTSmooth::run(int iterations, FloatGridHandle& channel, const int32_t resolution[3],
                   const float gridToSim[12], float threshold, float second, float noise) {
  PerfTimer timer;
  if (!channel.isPresent()) return false;
  GridChannelProxy<float> proxy(channel.holder, resolution);
  if (!proxy.valid()) return false;
  // Points at a local of this call, so the exits below set it back to null before returning.
  proxy_ = &proxy;
  threshold_ = threshold;
  second_ = second;

  initThreads(jobCount);
  const int64_t cells = proxy.cellCount();
  // The job arrays are sized by threadCount, so initThreads has to come first. Allocating before
  // the noise step means a failure here returns with the cells unchanged.
  if (!gradient.setSize(cells, nullptr, true) || !jobStart_.setSize(threadCount, nullptr, true) ||
      !jobCount_.setSize(threadCount, nullptr, true) || !jobFilled_.setSize(threadCount, nullptr, true)) {
    logMessage("[ERROR] Grid Smooth: out of memory for %lld cells\n", (long long)cells);
    gradient.clearAndFree();
    proxy_ = nullptr;
    return false;
  }

  // Noise goes in before the gradient pass, so the gradients that select cells already include it.
  // It is applied even to grids too thin to have interior cells.
  if (noise > 0.00001f) {
    GridChannelProxy<float>::ParallelIter<SmoothingAddNoiseFunc> iter(
        proxy, SmoothingAddNoiseFunc(noise, gridToSim), threadManager);
    iter.run(jobCount);
  }

  const int32_t* n = proxy.size();
  const bool interior = n[0] >= 3 && n[1] >= 3 && n[2] >= 3;
  if (interior) {
    runJobs(GradientPass, nullptr);
    // Count, blur and write-back all rely on this one split of the interior slices; splitting
    // again between them would detach the slots from their cells. With n[2] = 10 it covers 8
    // slices, z = 1 to 8.
    splitRange(n[2] - 2);
    t_ = threshold_;
    for (int it = 0; it < iterations; ++it) {
      runJobs(CountPass, nullptr);
      int64_t total = 0;
      for (int j = 0; j < threadCount; ++j) {
        // Running sum that gives each job its own stretch of results_: counts 5, 0, 7 give starts
        // 0, 5, 5 and a total of 12.
        jobStart_.items[j] = total;
        jobFilled_.items[j] = 0;
        total += jobCount_.items[j];
      }
      if (!results_.setSize(total, nullptr, true)) {
        logMessage("[ERROR] Grid Smooth: out of memory for %lld cells\n", (long long)total);
        break;
      }
      runJobs(BlurPass, nullptr);
      const bool aborted = isAborted() != 0;
      bool complete = true;
      // A job stopped early has filled fewer slots than it counted. An abort noticed only after
      // the last slices leaves the counts equal, so that iteration is still written back before
      // the loop ends.
      for (int j = 0; j < threadCount; ++j) complete = complete && jobFilled_.items[j] == jobCount_.items[j];
      if (complete) {
        // A sparse write may add voxels to volgate's tree, which must not happen beside other
        // writes: sparse results go back from this thread, job after job (cell order).
        if (proxy.isSparse())
          for (Job* j = jobs; j; j = j->next) writeBack(j);
        else
          runJobs(WriteBackPass, nullptr);
      }
      if (aborted || !complete) break;
      // The gradient is not recomputed, so a positive threshold selects the same cells or fewer
      // each time: 0.1, then 0.12, then 0.144.
      t_ *= 1.2f;
    }
  }

  gradient.clearAndFree();
  results_.clearAndFree();
  proxy_ = nullptr;
  clearRange(channel);
  logMessage("Grid Smooth: %f\n", double(timer.elapsed(PerfTimer::kMicroseconds)) * 1e-6);
  return true;
}

void MTSmooth::doParallelJob(Job* job) {
  switch (job->param) {
    case GradientPass: gradientSlices(job); break;
    case CountPass: countCells(job); break;
    case BlurPass: blurCells(job); break;
    case WriteBackPass: writeBack(job); break;
  }
}

// Slices are dealt out by job index and need no splitRange: with 4 threads job 1 takes z = 2, 6,
// 10 and so on. Staying off the border keeps every 3x3x3 neighbourhood inside the grid.
void MTSmooth::gradientSlices(Job* job) {
  const Kernels& k = kernels();
  const int32_t* n = proxy_->size();
  for (int32_t z = 1 + job->index; z < n[2] - 1; z += threadCount)
    for (int32_t y = 1; y < n[1] - 1; ++y)
      for (int32_t x = 1; x < n[0] - 1; ++x) {
        const int32_t cell[3] = {x, y, z};
        const float gx = proxy_->sum3x3(cell, k.sobel[0], 0.0f);
        const float gy = proxy_->sum3x3(cell, k.sobel[1], 0.0f);
        const float gz = proxy_->sum3x3(cell, k.sobel[2], 0.0f);
        gradient.items[proxy_->index(x, y, z)] = kGradientScale * std::sqrt(gx * gx + gy * gy + gz * gz);
      }
}

// The job's slices of the interior: [1 + start, 1 + end).
void MTSmooth::countCells(Job* job) {
  const int32_t* n = proxy_->size();
  int64_t count = 0;
  for (int64_t z = 1 + job->start; z < 1 + job->end; ++z)
    for (int64_t y = 1; y < n[1] - 1; ++y) {
      const float* g = gradient.items + proxy_->index(0, y, z);
      // This test must agree with those in blurCells and writeBack, since it sizes their slots. A
      // NaN gradient fails it in all three.
      for (int64_t x = 1; x < n[0] - 1; ++x) count += g[x] >= t_;
    }
  jobCount_.items[job->index] = count;
}

// Results go to slots rather than into the channel, so neighbours, including those in another
// job's slices, are still read with their values from before this iteration.
void MTSmooth::blurCells(Job* job) {
  const Kernels& k = kernels();
  const int32_t* n = proxy_->size();
  const int64_t first = jobStart_.items[job->index];
  int64_t slot = first;
  int slices = 0;
  for (int64_t z = 1 + job->start; z < 1 + job->end; ++z) {
    for (int64_t y = 1; y < n[1] - 1; ++y)
      for (int64_t x = 1; x < n[0] - 1; ++x) {
        const int64_t i = proxy_->index(x, y, z);
        const float g = gradient.items[i];
        if (!(g >= t_)) continue;
        const int32_t cell[3] = {int32_t(x), int32_t(y), int32_t(z)};
        float s = proxy_->sum3x3(cell, k.blur, second_) / 32.0f;
        // The blur fades in from the threshold up to twice it: with t_ = 0.1, a gradient of 0.15
        // gives b = 0.5, half old value and half blur. Tiny thresholds skip the division and take
        // the full blur.
        if (t_ >= 0.0001f) {
          float b = (g - t_) / t_;
          b = b < 0.0f ? 0.0f : b > 1.0f ? 1.0f : b;
          s = (1.0f - b) * proxy_->read(i) + b * s;
        }
        results_.items[slot++] = s;
      }
    // Updated before the abort check, so the count is right however the loop ends.
    jobFilled_.items[job->index] = slot - first;
    ++slices;
    if (job->index == 0) progressCounter.store(slices);
    if (isAborted()) break;
  }
}

// Visits cells in the same order and with the same test as blurCells, which is how slot finds its
// cell again; gradient and t_ must not change in between.
void MTSmooth::writeBack(Job* job) {
  const int32_t* n = proxy_->size();
  int64_t slot = jobStart_.items[job->index];
  for (int64_t z = 1 + job->start; z < 1 + job->end; ++z)
    for (int64_t y = 1; y < n[1] - 1; ++y)
      for (int64_t x = 1; x < n[0] - 1; ++x) {
        const int64_t i = proxy_->index(x, y, z);
        if (gradient.items[i] >= t_) proxy_->write(i, results_.items[slot++]);
      }
}

// Works channel by channel with one MTSmooth. Absent channels are skipped, and a run that fails
// does not stop the ones after it.
void smoothFrameChannels(SolvaneFrameData* frame, int32_t mask, const float params[3][26]) {
  if (!frame || !mask) return;
  float gridToSim[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  invertFrameTransform(frame->transform, gridToSim);  // a singular transform keeps identity
  MTSmooth smooth;
  for (int c = 0; c < GridFileChannels; ++c) {
    if (!(mask & (1 << c))) continue;
    FloatGridHandle& h = frame->getChannel(c);
    if (!h.isPresent()) continue;
    smooth.run(3, h, frame->resolution, gridToSim, params[0][c], params[1][c], params[2][c]);
    // Other handles of the same storage forget their range too.
    for (FloatGridHandle& other : frame->channels)
      if (other.holder == h.holder) clearRange(other);
    for (FloatGridHandle& other : frame->fileChannels)
      if (other.holder == h.holder) clearRange(other);
  }
}
