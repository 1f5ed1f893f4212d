// The cosine spectrum: the forward line transform mirrors a line about n - 1/2, the inverse about
// n, each a complex FFT of length 2n. Indices are 64-bit: padded grids may hold 2^32 values.
#include "volume/CosineTransform.h"

#include <cmath>
#include <utility>

#include "SolAlloc.h"
#include "sol_alloc.h"

namespace SOLUtils {

namespace {

// Control points of the response at r; between them a monotone cubic, so the curve is smooth,
// crosses zero once (between 197 and 198) and has its minimum at 215.
struct ControlPoint {
  int r;
  double value;
};
const ControlPoint kPoints[] = {{0, 1},           {1, 0.999681},       {16, 0.950496},
                          {32, 0.842418},   {64, 0.563111},      {96, 0.305376},
                          {128, 0.127709},  {160, 0.0345702},    {192, 0.00184315},
                          {197, 0.000110445}, {198, -0.000162681}, {215, -0.00204823},
                          {255, -0.00000455916}, {256, 0}};

struct FilterTable {
  float values[257];
  FilterTable() {
    const int points = int(sizeof kPoints / sizeof kPoints[0]);
    double slope[points - 1], tangent[points];
    for (int i = 0; i + 1 < points; ++i)
      slope[i] = (kPoints[i + 1].value - kPoints[i].value) / double(kPoints[i + 1].r - kPoints[i].r);
    // The two end points have a slope on one side only and take it as their tangent.
    tangent[0] = slope[0];
    tangent[points - 1] = slope[points - 2];
    for (int i = 1; i + 1 < points; ++i) {
      // Where the slope changes sign, as at 215, a zero tangent keeps the extremum on the control
      // point instead of letting the curve overshoot it.
      if (slope[i - 1] * slope[i] <= 0) {
        tangent[i] = 0;
      } else {  // weighted harmonic mean (Fritsch-Butland)
        const double h0 = kPoints[i].r - kPoints[i - 1].r, h1 = kPoints[i + 1].r - kPoints[i].r;
        const double w0 = 2 * h1 + h0, w1 = h1 + 2 * h0;
        // This mean stays within three times the smaller of the two slopes, which keeps each piece
        // monotone.
        tangent[i] = (w0 + w1) / (w0 / slope[i - 1] + w1 / slope[i]);
      }
    }
    for (int i = 0; i + 1 < points; ++i) {
      const double h = kPoints[i + 1].r - kPoints[i].r;
      // Both ends are included, so a shared control point is written twice with the same value,
      // and entry 256 gets filled.
      for (int r = kPoints[i].r; r <= kPoints[i + 1].r; ++r) {
        const double t = (r - kPoints[i].r) / h, t2 = t * t, t3 = t2 * t;
        values[r] = float((2 * t3 - 3 * t2 + 1) * kPoints[i].value + (t3 - 2 * t2 + t) * h * tangent[i] +
                          (-2 * t3 + 3 * t2) * kPoints[i + 1].value + (t3 - t2) * h * tangent[i + 1]);
      }
    }
  }
};

const FilterTable kFilterTable;

}  // namespace

const float* const cosSpectrumFilterTable = kFilterTable.values;

void fftRadix2(float* data, int bits, int sign) {
  const int64_t n = int64_t(1) << bits;
  float* d = data;
  for (int64_t i = 0, j = 0; i < n; ++i) {
    // Swapping only when i < j exchanges each pair once; a second swap would undo the first.
    if (i < j) {
      std::swap(d[2 * i], d[2 * j]);
      std::swap(d[2 * i + 1], d[2 * j + 1]);
    }
    // Adds one to j with the carry running from the top bit down, so j is i bit-reversed: for n =
    // 8 it goes 0, 4, 2, 6, 1. The k >= 1 test ends the carry after the last index.
    int64_t k = n / 2;
    while (k >= 1 && j >= k) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
  for (int64_t h = 1; h < n; h *= 2) {
    const float theta = float(sign) * 3.1415925f / float(h);
    const float c = std::cos(theta), s = std::sin(theta);
    // The twiddle factor is rotated by theta per k instead of calling cos and sin each time; at h
    // = 4 one step is a quarter of pi.
    float wr = 1, wi = 0;
    for (int64_t k = 0; k < h; ++k) {
      for (int64_t i = k; i < n; i += 2 * h) {
        float* a = d + 2 * i;
        float* b = d + 2 * (i + h);
        const float tr = wr * b[0] - wi * b[1], ti = wr * b[1] + wi * b[0];
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
      const float nr = wr * c - wi * s;
      wi = wr * s + wi * c;
      wr = nr;
    }
  }
  if (sign == 1) {
    const float scale = 1.0f / float(n);
    for (int64_t i = 0; i < 2 * n; ++i) d[i] *= scale;
  }
}

void Spectrum<3>::forward(const float* samples, const int32_t dims[3], int64_t step) {
  total = 0;
  int32_t newSize[3], newBits[3];
  for (int i = 0; i < 3; ++i) {
    // Below 2^30 the padded size still fits an int32_t and b never passes 30.
    if (dims[i] <= 0 || dims[i] >= (1 << 30)) {
      allocate();  // with total 0: frees what was held
      return;
    }
    int b = 0;
    while ((int64_t(1) << b) < dims[i]) ++b;
    newBits[i] = b;
    newSize[i] = 1 << b;
  }
  // Sizes are stored only after all three dimensions have passed, so a rejected call leaves the
  // old ones; total = 0 is what marks the spectrum empty.
  for (int i = 0; i < 3; ++i) {
    size[i] = newSize[i];
    bits[i] = newBits[i];
  }
  stride[0] = 1;
  stride[1] = size[0];
  stride[2] = int64_t(size[0]) * size[1];
  total = stride[2] * size[2];
  if (!allocate()) {
    total = 0;
    return;
  }
  // Without samples the spectrum stays sized and zero, and no transform runs.
  if (!samples) return;
  // k counts the unpadded samples, while set() takes padded indices: a dimension of 100 gets size
  // 128, and the cells beyond 100 keep the zeros from allocate().
  int64_t k = 0;
  for (int z = 0; z < dims[2]; ++z)
    for (int y = 0; y < dims[1]; ++y)
      for (int x = 0; x < dims[0]; ++x, ++k) set(x * stride[0] + y * stride[1] + z * stride[2], samples[k * step]);
  transform(1);
}

void Spectrum<3>::inverse(float* out, const int32_t dims[3], int64_t step) {
  // Works in place, so the spectrum values are gone afterwards.
  transform(-1);
  int64_t k = 0;
  for (int z = 0; z < dims[2]; ++z)
    for (int y = 0; y < dims[1]; ++y)
      for (int x = 0; x < dims[0]; ++x, ++k)
        out[k * step] = total > 0 && x < size[0] && y < size[1] && z < size[2]
                            ? get(x * stride[0] + y * stride[1] + z * stride[2])
                            : 0.0f;
}

void Spectrum<3>::transform(int direction) {
  if (total <= 0) return;
  initThreads(-1);
  for (int i = 0; i < 3; ++i) {
    // One work item per line: 128 x 64 x 32 has 2048 lines along x.
    splitRange(total / size[i]);
    // The axis sits in the low 16 bits and the direction above them: -65536 + 2 unpacks to axis 2
    // and, through the signed shift, direction -1.
    runJobs(direction * 65536 + i, nullptr);
  }
}

CosSpectrum<3>::~CosSpectrum() { lufree(data); }

bool CosSpectrum<3>::allocate() {
  // The old storage goes first, so after a failure data is null and the jobs and filters return
  // early.
  lufree(data);
  data = nullptr;
  if (total <= 0) return total == 0;
  if (uint64_t(total) > SIZE_MAX / sizeof(float)) return false;
  data = static_cast<float*>(lucalloc(size_t(total), sizeof(float)));
  return data != nullptr;
}

void CosSpectrum<3>::doParallelJob(Job* job) {
  if (!data) return;
  const int a = job->param & 0xFFFF;
  const int direction = job->param >> 16;
  const int64_t n = size[a];
  const int a1 = (a + 1) % 3, a2 = (a + 2) % 3;
  // Larger than the 2n pairs of the FFT, because the inverse mirrors j = 0 to pair 2n, just past
  // the transformed range.
  float* buf = static_cast<float*>(lumalloc(size_t(2 * n + 2) * 2 * sizeof(float)));
  if (!buf) {
    transformFailed.store(1);
    return;
  }
  const int m = direction == 1 ? 1 : 0;
  for (int64_t l = job->start; l < job->end; ++l) {
    // l counts lines with axis a1 running fastest, so different l never share a cell and the jobs
    // need no locking.
    float* x = data + stride[a1] * (l % size[a1]) + stride[a2] * ((l / size[a1]) % size[a2]);
    // Pair n is the one the inverse's mirror does not reach; it would otherwise hold the previous
    // line's result. The forward mirror overwrites it.
    buf[2 * n] = buf[2 * n + 1] = 0;
    for (int64_t j = 0; j < n; ++j) {
      const float v = x[j * stride[a]];
      buf[2 * j] = v;
      buf[2 * j + 1] = 0;
      const int64_t mirror = 2 * n - m - j;
      buf[2 * mirror] = v;
      buf[2 * mirror + 1] = 0;
    }
    fftRadix2(buf, bits[a] + 1, direction);
    for (int64_t j = 0; j < n; ++j) x[j * stride[a]] = buf[2 * j];
  }
  lufree(buf);
}

namespace {
// F^2 of the spectrum value at index i.
inline float radialSquared(const int32_t size[3], const int32_t bits[3], int64_t i) {
  const int64_t k0 = i & (size[0] - 1), k1 = (i >> bits[0]) & (size[1] - 1),
                k2 = (i >> (bits[0] + bits[1])) & (size[2] - 1);
  // Bin k of a mirrored line of length 2n is k / 2n cycles per cell, hence the 0.5; each axis
  // stays below 0.5.
  const float f0 = 0.5f * float(k0) / float(size[0]), f1 = 0.5f * float(k1) / float(size[1]),
              f2 = 0.5f * float(k2) / float(size[2]);
  return f0 * f0 + f1 * f1 + f2 * f2;
}
}  // namespace

void CosSpectrum<3>::lowPassExponential(float x) {
  if (!data) return;
  // With x = 1, d is about 0.0253, so F = 0.25 is scaled by about 0.29 while the constant term
  // keeps its value.
  const float e = 0.15915495f / x;
  const float d = e * e;
  for (int64_t i = 0; i < total; ++i) data[i] *= d / (radialSquared(size, bits, i) + d);
}

void CosSpectrum<3>::lowPassTable() {
  if (!data) return;
  for (int64_t i = 0; i < total; ++i) {
    const float r = 512.0f * std::sqrt(radialSquared(size, bits, i));
    const int h = int(r);
    // Along one axis r stays below 256 (k = 16 of 128 gives r = 32), but diagonal frequencies go
    // beyond it. The test also keeps h + 1 inside the table.
    if (h >= 256) {
      data[i] = 0;
      continue;
    }
    const float t = r - float(h);
    data[i] *= (1 - t) * cosSpectrumFilterTable[h] + t * cosSpectrumFilterTable[h + 1];
  }
}

}  // namespace SOLUtils
