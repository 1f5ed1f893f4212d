// The cosine spectrum of a 3D field: each axis zero-extended to a power of two, a mirrored complex
// FFT along each axis on the thread pool, and two radial low-pass filters.
// Thread contract: one thread drives a spectrum; its transform jobs own disjoint lines.
#pragma once
#include <atomic>
#include <cstdint>

#include "SolParallel.h"

namespace SOLUtils {

template <int N>
class Spectrum;

template <>
class Spectrum<3> : public SolParallel {
 public:
  explicit Spectrum(LumoUtils::ThreadManager* manager = nullptr) : SolParallel(manager) {}

  void doParallelJob(Job*) override {}
  // One name for the job whatever the dimension count.
  const char* getName() override { return "Spectrum<N>"; }
  virtual float get(int64_t index) = 0;
  virtual void set(int64_t index, float value) = 0;
  // Storage for total values, all 0; false when it cannot be had (total is then 0).
  virtual bool allocate() = 0;

  // Sizes the spectrum for dims, loads sample k from samples[k x step] (x fastest) into the low
  // corner and transforms it. A dimension of 0 or of 2^30 and more, or storage that cannot be
  // had, leaves total 0 and nothing stored.
  void forward(const float* samples, const int32_t dims[3], int64_t step);
  // Transforms back and writes the dims region to out[k x step] (0 outside the spectrum).
  void inverse(float* out, const int32_t dims[3], int64_t step);
  // Along x, then y, then z; direction +1 forward, -1 inverse.
  void transform(int direction);

  int64_t total = 0;
  int32_t size[3] = {0, 0, 0};
  int32_t bits[3] = {0, 0, 0};
  int64_t stride[3] = {1, 0, 0};
};

template <int N>
class CosSpectrum;

template <>
class CosSpectrum<3> : public Spectrum<3> {
 public:
  explicit CosSpectrum(LumoUtils::ThreadManager* manager = nullptr) : Spectrum<3>(manager) {}
  ~CosSpectrum() override;

  void doParallelJob(Job* job) override;
  // One name for the job whatever the dimension count.
  const char* getName() override { return "CosSpectrum<N>"; }
  float get(int64_t index) override { return data[index]; }
  void set(int64_t index, float value) override { data[index] = value; }
  bool allocate() override;

  // value x d / (F^2 + d), d = (1 / (2 pi x))^2; F the radial frequency in cycles per cell.
  void lowPassExponential(float x);
  // value x the table response at r = 512 F; 0 from r = 256 on.
  void lowPassTable();

  float* data = nullptr;
  // Set when a transform job could not have its line buffer (its lines were left as they were).
  std::atomic<int> transformFailed{0};
};

// In-place complex FFT of 2^bits (re, im) pairs: sign +1 gives (1/N) sum x_m e^(+2 pi i mk/N),
// sign -1 gives sum x_m e^(-2 pi i mk/N).
void fftRadix2(float* data, int bits, int sign);

// The radial response of lowPassTable at r = 0..256 (r = 512 cycles per cell).
extern const float* const cosSpectrumFilterTable;

}  // namespace SOLUtils
