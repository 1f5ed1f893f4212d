// A plain reference of the transparency skip map for tests: per cell the extremes over the
// clamped neighbourhood, read straight from the dense channels, and the skip rule with every
// ramp entry of the span looked at. Also the helper that runs the parallel body alone, without
// the pass's size conditions, on a chosen number of threads.
#pragma once
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <vector>

#include "volume/MTBuildTranspMap.h"
#include "volume/RampIndex.h"
#include "volume/VolumeShader.h"

namespace vstest {

// Cell i of the reference map: true when the cell can be skipped.
inline std::vector<bool> referenceSkipMap(const VolumeShader& s) {
  const int X = s.gridSize[0], Y = s.gridSize[1], Z = s.gridSize[2];
  std::vector<bool> skip(size_t(X) * Y * Z, false);
  int r = s.renderParams.shadingRequest;
  const int mode = s.renderParams.fire_opacity_mode;
  const bool emissionOn = (s.flags & VolumeFlag::kEmission) != 0;
  if ((s.flags & VolumeFlag::kDiffuse) || (emissionOn && mode == 0)) r |= 4;
  if (!(s.flags & VolumeFlag::kGridBound) || r == 0) return skip;
  const int reach = s.renderParams.sampler == 2 ? 1 : 0;
  auto clampTo = [](int v, int n) { return std::min(std::max(v, 0), n - 1); };
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) {
        float lo[7], hi[7];
        for (int c = 0; c < 7; ++c) {
          lo[c] = hi[c] = 0.0f;
          if (c == 3 || !(r & (1 << c)) || !s.renderChannels[c].isPresent()) continue;
          const float* v = s.renderChannels[c].holder->values.items;
          lo[c] = FLT_MAX;
          hi[c] = -FLT_MAX;
          for (int dz = -reach; dz <= 1; ++dz)
            for (int dy = -reach; dy <= 1; ++dy)
              for (int dx = -reach; dx <= 1; ++dx) {
                const float f = v[clampTo(x + dx, X) +
                                  int64_t(X) * (clampTo(y + dy, Y) + int64_t(Y) * clampTo(z + dz, Z))];
                lo[c] = std::min(lo[c], f);
                hi[c] = std::max(hi[c], f);
              }
        }
        if (!(r & 0x10000))
          for (int c = 0; c < 3; ++c) {
            const VolumeShader::ChannelRemap& m = s.channelRemap[c];
            const float a = lo[c] * m.scale + m.offset, b = hi[c] * m.scale + m.offset;
            lo[c] = std::min(a, b);
            hi[c] = std::max(a, b);
          }
        auto spanClear = [&](float a, float b, auto nonZero) {
          for (int i = rampIndex(a); i <= rampIndex(b); ++i)
            if (nonZero(i)) return false;
          return true;
        };
        const bool smoke =
            s.opacityRamp ? spanClear(lo[2], hi[2], [&](int i) { return s.opacityRamp[i] != 0.0f; })
                          : ((lo[2] <= 0.0f && hi[2] <= 0.0f) || s.renderParams.smoketransp == 0.0f);
        const bool colour = lo[4] + lo[5] + lo[6] == 0.0f && hi[4] + hi[5] + hi[6] == 0.0f;
        bool result;
        if (emissionOn && mode == 2) {
          result = s.emissionOpacityRamp
                       ? spanClear(lo[0], hi[0],
                                   [&](int i) { return s.emissionOpacityRamp[i] != 0.0f; }) &&
                             smoke
                       : colour;
        } else if (!smoke) {
          result = false;
        } else if (emissionOn && mode == 1) {
          result = s.emissionRamp ? spanClear(lo[0], hi[0],
                                              [&](int i) {
                                                const LumoUtils::Color& e = s.emissionRamp[i];
                                                return e.r + e.g + e.b != 0.0f;
                                              })
                                  : colour;
        } else {
          result = true;
        }
        skip[size_t(x + int64_t(X) * (y + int64_t(Y) * z))] = result;
      }
  return skip;
}

// Sizes the shader's map and runs the parallel body on `threads` jobs (-1 the default);
// prefilled sets every bit first, so that a lost clear shows.
inline void runSkipMapJobs(VolumeShader& s, int threads, bool prefilled = false) {
  const int64_t n = int64_t(s.gridSize[0]) * s.gridSize[1] * s.gridSize[2];
  s.TransparencyBitMap.init(n);
  if (prefilled)
    for (int64_t w = 0; w < s.TransparencyBitMap.words.count; ++w) s.TransparencyBitMap.words.items[w] = -1;
  MTBuildTranspMap pass(&s);
  pass.initThreads(threads);
  pass.splitRange(n);
  pass.runJobs(0, nullptr);
}

inline std::vector<bool> mapBits(const VolumeShader& s) {
  std::vector<bool> bits(size_t(s.TransparencyBitMap.bitCount));
  for (int64_t i = 0; i < s.TransparencyBitMap.bitCount; ++i)
    bits[size_t(i)] = s.TransparencyBitMap.testBit(i);
  return bits;
}

}  // namespace vstest
