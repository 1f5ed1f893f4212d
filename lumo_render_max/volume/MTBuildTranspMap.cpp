// Cell ranges over the clamped 8- or 27-cell neighbourhood (sparse channels through volgate's
// block extremes) and the skip rule over ramp-index spans. A span of a ramp is tested through
// counts of non-zero entries, so a cell costs the same whatever its span.
#include "volume/MTBuildTranspMap.h"

#include <algorithm>
#include <atomic>

#include "cache/VolgateForwarding.h"
#include "sol_alloc.h"
#include "volume/RampIndex.h"
#include "volume/VolumeShader.h"

using SOLUtils::Job;

namespace {

enum : int { kNoRemap = 0x10000 };
constexpr float kNoMin = 3.4028235e38f, kNoMax = -3.4028235e38f;

int clampIndex(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Minimum and maximum of one channel over the neighbourhood; [0, 0] for an absent channel.
void channelRange(const FloatGridHandle& h, const int32_t size[3], int x, int y, int z,
                  bool quadratic, float& lo, float& hi) {
  if (!h.isPresent()) {
    lo = hi = 0.0f;
    return;
  }
  const FloatGridHolder* g = h.holder;
  if (g->isSparse()) {
    const int32_t cell[3] = {x, y, z};
    lo = kNoMin;
    hi = kNoMax;
    if (quadratic)
      MinMaxVDBcube3x3(g->sparseGrid, g->sparseSlot, cell, &lo, &hi);
    else
      MinMaxVDBcube2x2(g->sparseGrid, g->sparseSlot, cell, &lo, &hi);
    return;
  }
  const int from = quadratic ? -1 : 0, to = 1;
  int xs[3], ys[3], zs[3];
  int count = 0;
  for (int d = from; d <= to; ++d, ++count) {
    xs[count] = clampIndex(x + d, size[0]);
    ys[count] = clampIndex(y + d, size[1]);
    zs[count] = clampIndex(z + d, size[2]);
  }
  const float* cells = g->values.items;
  const int64_t cellCount = g->values.count;
  float mn = kNoMin, mx = kNoMax;
  for (int k = 0; k < count; ++k)
    for (int j = 0; j < count; ++j) {
      const int64_t row = int64_t(size[0]) * (ys[j] + int64_t(size[1]) * zs[k]);
      for (int i = 0; i < count; ++i) {
        const int64_t at = row + xs[i];
        if (at >= cellCount) continue;  // a holder smaller than the grid reads nothing more
        const float v = cells[at];
        if (v < mn) mn = v;
        if (v > mx) mx = v;
      }
    }
  lo = mn;
  hi = mx;
}

// value x scale + offset for both extremes, kept in order.
void remap(const VolumeShader::ChannelRemap& r, float& lo, float& hi) {
  float a = lo * r.scale + r.offset, b = hi * r.scale + r.offset;
  if (a > b) std::swap(a, b);
  lo = a;
  hi = b;
}

// Per ramp, counts[i] = the entries before i that are not zero (for colours: whose r + g + b
// is not zero); a span [a, b] is clear when counts[b + 1] == counts[a].
class RampSpans {
 public:
  explicit RampSpans(const VolumeShader& s) {
    counts = static_cast<int32_t*>(lumalloc(sizeof(int32_t) * 3 * (kRampEntries + 1)));
    if (!counts) return;
    fill(0, [&](int i) { return s.opacityRamp && s.opacityRamp[i] != 0.0f; });
    fill(1, [&](int i) { return s.emissionOpacityRamp && s.emissionOpacityRamp[i] != 0.0f; });
    fill(2, [&](int i) {
      if (!s.emissionRamp) return false;
      const LumoUtils::Color& c = s.emissionRamp[i];
      return c.r + c.g + c.b != 0.0f;
    });
  }
  ~RampSpans() { lufree(counts); }
  RampSpans(const RampSpans&) = delete;
  RampSpans& operator=(const RampSpans&) = delete;

  // Whether every entry from idx(lo) to idx(hi) of ramp k counts as zero.
  template <class NonZero>
  bool clear(int k, float lo, float hi, NonZero nonZero) const {
    const int a = rampIndex(lo), b = rampIndex(hi);
    if (a > b) return true;
    if (counts) {
      const int32_t* c = counts + k * (kRampEntries + 1);
      return c[b + 1] == c[a];
    }
    for (int i = a; i <= b; ++i)
      if (nonZero(i)) return false;
    return true;
  }

 private:
  template <class NonZero>
  void fill(int k, NonZero nonZero) {
    int32_t* c = counts + k * (kRampEntries + 1);
    c[0] = 0;
    for (int i = 0; i < kRampEntries; ++i) c[i + 1] = c[i] + (nonZero(i) ? 1 : 0);
  }

  int32_t* counts = nullptr;
};

bool skippable(const VolumeShader& s, const RampSpans& spans,
               const MTBuildTranspMap::CellRange& c) {
  const float* opacity = s.opacityRamp;
  const float* emissionOpacity = s.emissionOpacityRamp;
  const LumoUtils::Color* emission = s.emissionRamp;

  bool smokeClear;
  if (opacity)
    smokeClear = spans.clear(0, c.opacityMin, c.opacityMax,
                             [&](int i) { return opacity[i] != 0.0f; });
  else
    smokeClear = (!(c.opacityMin > 0.0f) && !(c.opacityMax > 0.0f)) ||
                 s.renderParams.smoketransp == 0.0f;

  const bool colourClear = c.rgbMin[0] + c.rgbMin[1] + c.rgbMin[2] == 0.0f &&
                           c.rgbMax[0] + c.rgbMax[1] + c.rgbMax[2] == 0.0f;
  const bool emissionOn = (s.flags & VolumeFlag::kEmission) != 0;
  const int fireMode = s.renderParams.fire_opacity_mode;

  if (emissionOn && fireMode == 2) {
    if (emissionOpacity)
      return spans.clear(1, c.emissionMin, c.emissionMax,
                         [&](int i) { return emissionOpacity[i] != 0.0f; }) &&
             smokeClear;
    return colourClear;
  }
  if (!smokeClear) return false;
  if (emissionOn && fireMode == 1) {
    if (emission)
      return spans.clear(2, c.emissionMin, c.emissionMax, [&](int i) {
        return emission[i].r + emission[i].g + emission[i].b != 0.0f;
      });
    return colourClear;
  }
  return true;
}

}  // namespace

void MTBuildTranspMap::cellRange(const VolumeShader& s, int x, int y, int z, int request,
                                 CellRange& out) {
  const int32_t* size = s.gridSize;
  const bool quadratic = s.renderParams.sampler == 2;
  float* slots[7][2] = {{&out.emissionMin, &out.emissionMax},
                        {&out.diffuseMin, &out.diffuseMax},
                        {&out.opacityMin, &out.opacityMax},
                        {nullptr, nullptr},
                        {&out.rgbMin[0], &out.rgbMax[0]},
                        {&out.rgbMin[1], &out.rgbMax[1]},
                        {&out.rgbMin[2], &out.rgbMax[2]}};
  for (int c = 0; c < 7; ++c) {
    if (!slots[c][0]) continue;
    float& lo = *slots[c][0];
    float& hi = *slots[c][1];
    if (request & (1 << c))
      channelRange(s.renderChannels[c], size, x, y, z, quadratic, lo, hi);
    else
      lo = hi = 0.0f;
  }
  if (!(request & kNoRemap)) {
    remap(s.channelRemap[0], out.emissionMin, out.emissionMax);
    remap(s.channelRemap[1], out.diffuseMin, out.diffuseMax);
    remap(s.channelRemap[2], out.opacityMin, out.opacityMax);
  }
}

void MTBuildTranspMap::doParallelJob(Job* job) {
  VolumeShader& s = *shader;
  int r = s.renderParams.shadingRequest;
  if ((s.flags & VolumeFlag::kDiffuse) ||
      ((s.flags & VolumeFlag::kEmission) && s.renderParams.fire_opacity_mode == 0))
    r |= 1 << VolumeShader::kSlotOpacity;
  if (!(s.flags & VolumeFlag::kGridBound) || r == 0) return;

  SOLUtils::SolBitMap& map = s.TransparencyBitMap;
  const int64_t X = s.gridSize[0], Y = s.gridSize[1];
  const int64_t n = X * Y * s.gridSize[2];
  const int64_t T = threadCount > 0 ? threadCount : 1;
  const RampSpans spans(s);
  int64_t done = 0;
  for (int64_t i = job->index; i < n; i += T, ++done) {
    if (done % 4096 == 0 && isAborted()) break;
    const int x = int(i % X), y = int(i / X % Y), z = int(i / (X * Y));
    CellRange c;
    cellRange(s, x, y, z, r, c);
    // The cell's bit is cleared and, when it can be skipped, set: both in one hold of its lock.
    map.assignBit(i, skippable(s, spans, c));
    if (job->index == 0)
      progressCounter.store(int(i < INT32_MAX ? i : INT32_MAX), std::memory_order_relaxed);
  }
}
