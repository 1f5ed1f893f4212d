// The cosine spectrum: sizes, line transforms, the FFT against a plain DFT, the two filters,
// rejected sizes and storage that cannot be had.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <lumo/lumalloc.h>
#include <random>
#include <vector>

#include "volume/CosineTransform.h"

using SOLUtils::CosSpectrum;

TEST(CosineTransform, SizesBitsStridesAndTotal) {
  CosSpectrum<3> s;
  // 5 pads up to 8 and 3 to 4, while 1 stays 1 and needs no bits. Each stride is the product of
  // the sizes before it, giving 1, 8 and 32, and the total is 8 x 4 x 1.
  const int32_t dims[3] = {5, 3, 1};
  std::vector<float> samples(15, 1.0f);
  s.forward(samples.data(), dims, 1);
  EXPECT_EQ(s.size[0], 8);
  EXPECT_EQ(s.size[1], 4);
  EXPECT_EQ(s.size[2], 1);
  EXPECT_EQ(s.bits[0], 3);
  EXPECT_EQ(s.bits[1], 2);
  EXPECT_EQ(s.bits[2], 0);
  EXPECT_EQ(s.stride[0], 1);
  EXPECT_EQ(s.stride[1], 8);
  EXPECT_EQ(s.stride[2], 32);
  EXPECT_EQ(s.total, 32);
  EXPECT_STREQ(s.getName(), "CosSpectrum<N>");
}

TEST(CosineTransform, LineTransforms) {
  CosSpectrum<3> s;
  const int32_t pair[3] = {2, 1, 1};
  const float ab[2] = {3, 7};
  s.forward(ab, pair, 1);
  EXPECT_NEAR(s.data[0], (3 + 7) / 2.0f, 1e-6f);
  EXPECT_NEAR(s.data[1], (3 - 7) / 4.0f, 1e-6f);
  // Setting the coefficients by hand checks the inverse without leaning on forward: 2 and 5 must
  // give 12 and 2.
  s.data[0] = 2;  // A
  s.data[1] = 5;  // B
  float out[2];
  s.inverse(out, pair, 1);
  EXPECT_NEAR(out[0], 2 + 2 * 5, 1e-5f);
  EXPECT_NEAR(out[1], 2, 1e-5f);

  // A constant field, and an axis of one sample, come back as they were.
  const int32_t dims[3] = {6, 1, 3};
  std::vector<float> c(18, 4.5f), back(18, 0.0f);
  s.forward(c.data(), dims, 1);
  s.inverse(back.data(), dims, 1);
  for (float v : back) EXPECT_NEAR(v, 4.5f, 1e-5f);
  // A sample step: every second value of the input and output.
  std::vector<float> strided(36, -1.0f), out2(36, 0.0f);
  // The odd entries keep their -1, so a transform that ignored the step of 2 would mix them in and
  // miss 4.5.
  for (int i = 0; i < 18; ++i) strided[size_t(2 * i)] = 4.5f;
  s.forward(strided.data(), dims, 2);
  s.inverse(out2.data(), dims, 2);
  for (int i = 0; i < 18; ++i) EXPECT_NEAR(out2[size_t(2 * i)], 4.5f, 1e-5f);
}

TEST(CosineTransform, FftRadix2EqualsAPlainDft) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1, 1);
  // Lengths run from 1 to 64; bits 0 is the edge case in which the single value must come back
  // unchanged.
  for (int bits = 0; bits <= 6; ++bits) {
    const int n = 1 << bits;
    for (int sign : {1, -1}) {
      std::vector<float> data(size_t(2 * n));
      for (float& v : data) v = u(rng);
      std::vector<std::complex<double>> want(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (int m = 0; m < n; ++m)
          sum += std::complex<double>(data[size_t(2 * m)], data[size_t(2 * m + 1)]) *
                 std::polar(1.0, sign * 2 * M_PI * m * k / n);
        // The division by n belongs to sign 1 alone. Sign -1 returns the plain sum, whose rounding
        // error grows with the length, hence the tolerance scaled by n below.
        want[size_t(k)] = sign == 1 ? sum / double(n) : sum;
      }
      // The FFT overwrites its interleaved real and imaginary input, so the reference sums have to
      // be finished before this call.
      SOLUtils::fftRadix2(data.data(), bits, sign);
      const double tol = sign == 1 ? 1e-5 : 1e-5 * n;
      for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(data[size_t(2 * k)], want[size_t(k)].real(), tol) << n << " " << sign << " " << k;
        EXPECT_NEAR(data[size_t(2 * k + 1)], want[size_t(k)].imag(), tol) << n << " " << sign << " " << k;
      }
    }
  }
}

TEST(CosineTransform, FilterTablePassesItsControlPointsWithOneZeroCrossing) {
  const struct {
    int r;
    float v;
  } points[] = {{0, 1},           {1, 0.999681f},       {16, 0.950496f},  {32, 0.842418f},
              {64, 0.563111f},  {96, 0.305376f},      {128, 0.127709f}, {160, 0.0345702f},
              {192, 0.00184315f}, {197, 0.000110445f}, {198, -0.000162681f}, {215, -0.00204823f},
              {255, -0.00000455916f}, {256, 0}};
  const float* t = SOLUtils::cosSpectrumFilterTable;
  for (const auto& p : points) EXPECT_NEAR(t[p.r], p.v, 1e-7f) << p.r;
  int crossings = 0, minAt = 0;
  for (int r = 1; r <= 255; ++r) {
    // An entry counts as positive or not positive. The one change falls between 197 and 198, and
    // the closing 0 at 256 could not add another after the negative 255.
    if ((t[r - 1] > 0) != (t[r] > 0)) ++crossings;
    if (t[r] < t[minAt]) minAt = r;
  }
  EXPECT_EQ(crossings, 1);
  EXPECT_EQ(minAt, 215);
  for (int r = 1; r <= 215; ++r) EXPECT_LE(t[r], t[r - 1]) << r;
  for (int r = 216; r <= 256; ++r) EXPECT_GE(t[r], t[r - 1]) << r;
}

TEST(CosineTransform, LowPassFilters) {
  CosSpectrum<3> s;
  const int32_t dims[3] = {8, 8, 4};
  // A null sample pointer still sets the sizes and gets the storage, which lets the test fill the
  // coefficients itself.
  s.forward(nullptr, dims, 1);
  ASSERT_EQ(s.total, 256);
  auto radial = [&](int64_t i) {
    // The flat index is split with x fastest, and each frequency is half the index over the size.
    // For i = 77 the cell is (5, 1, 1), with frequencies 0.3125, 0.0625 and 0.125.
    const double f0 = 0.5 * double(i % 8) / 8, f1 = 0.5 * double(i / 8 % 8) / 8, f2 = 0.5 * double(i / 64) / 4;
    return f0 * f0 + f1 * f1 + f2 * f2;
  };
  for (int64_t i = 0; i < s.total; ++i) s.data[i] = 1;
  s.lowPassTable();
  EXPECT_EQ(s.data[0], 1.0f);  // zero frequency kept
  for (int64_t i = 0; i < s.total; ++i) {
    // radial gives a squared radius, so 0.25 means radius 0.5; from there outwards the table must
    // leave exact zeros.
    if (radial(i) < 0.25) continue;
    EXPECT_EQ(s.data[i], 0.0f) << i;
  }
  for (int64_t i = 0; i < s.total; ++i) s.data[i] = 1;
  s.lowPassExponential(2);
  const double d = std::pow(0.15915495 / 2, 2);
  EXPECT_NEAR(d, 0.0063325744, 1e-9);
  // At i = 1, F^2 is 0.0625^2 = 0.00390625, so the gain is 0.00633 / 0.01024, about 0.62.
  for (int64_t i = 0; i < s.total; ++i) EXPECT_NEAR(s.data[i], d / (radial(i) + d), 1e-6) << i;
  // Where F^2 equals d the value halves: (0.125, 0, 0) has F^2 0.015625, (1/16, 0, 0) 0.0039.
  EXPECT_NEAR(d / (d + d), 0.5, 1e-12);
}

TEST(CosineTransform, RejectedSizesAndStorageThatCannotBeHad) {
  CosSpectrum<3> s;
  const int32_t good[3] = {4, 4, 4};
  std::vector<float> ones(64, 1.0f), out(64, 7.0f);
  for (const int32_t bad : {0, 1 << 30}) {
    // A valid spectrum comes first, so the rejected call has to drop existing storage, not just
    // decline to create some.
    s.forward(ones.data(), good, 1);
    ASSERT_EQ(s.total, 64);
    const int32_t dims[3] = {4, bad, 4};
    s.forward(ones.data(), dims, 1);
    EXPECT_EQ(s.total, 0);
    EXPECT_EQ(s.data, nullptr);
    s.inverse(out.data(), good, 1);
    for (float v : out) EXPECT_EQ(v, 0.0f);
  }
  // 1100 x 1100 x 600 pads to 2^32 values: the indices are 64-bit, and storage capped below that
  // is refused without a write.
  const int32_t big[3] = {1100, 1100, 600};
  lumostub::failAllocationsFrom(size_t(1) << 30);
  // The vector holds only 64 samples, so the refusal must come before any sample is read for this
  // size.
  s.forward(ones.data(), big, 1);
  lumostub::resetAllocationHooks();
  // Sizes and strides keep their computed values after the failure; only total and data show that
  // there is no spectrum.
  EXPECT_EQ(s.stride[2] * s.size[2], int64_t(1) << 32);
  EXPECT_EQ(s.total, 0);
  EXPECT_EQ(s.data, nullptr);
}

TEST(CosineTransform, ALineBufferThatCannotBeHadLeavesItsLinesAndMarksTheFailure) {
  CosSpectrum<3> s;
  const int32_t dims[3] = {16, 2, 2};
  std::vector<float> ramp(64);
  for (int i = 0; i < 64; ++i) ramp[size_t(i)] = float(i);
  s.forward(nullptr, dims, 1);
  for (int i = 0; i < 64; ++i) s.data[i] = ramp[size_t(i)];
  s.initThreads(1);
  s.splitRange(1);
  // The hook goes in after the spectrum and thread setup, so the failing allocations are those
  // made inside transform.
  lumostub::failAllocationsFrom(1);
  s.transform(1);
  lumostub::resetAllocationHooks();
  EXPECT_EQ(s.transformFailed.load(), 1);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(s.data[i], ramp[size_t(i)]);
}
