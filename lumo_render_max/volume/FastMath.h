// The fast transcendental functions of the shading path: an exponential good to about 1e-4
// relative error, computed as 2^(x log2 e) from a rational fit of 2^frac placed into a float's
// exponent bits, and the Cephes single-precision logarithm and exponential on four SSE lanes.
#pragma once
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include <lumo/AColor.h>

// e^x. At or below -126 ln 2 every argument gives the same tiny value just above 2^-126, never
// 0; from about 88.72 on, where the fit leaves the float range, FLT_MAX; NaN gives the tiny
// value.
inline float fastExp(float x) {
  const float y = x * 1.442695f;
  const float k = y >= 0.0f ? 0.0f : 1.0f;  // NaN takes 1
  const float c = y >= -126.0f ? y : -126.0f;
  // trunc(c) without a library call; from 2^23 on every float is whole.
  const float whole = c < 8388608.0f ? float(int32_t(c)) : c;
  const float z = c - whole + k;
  const float q = 27.728024f / (4.8425255f - z);
  float m = 1.4901291f * z;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__("" : "+x"(m));  // the product stays apart: no fused multiply-add changes the bits
#endif
  const float r = ((q + c) + 121.274055f) - m;
  // From r = 255 on the bits would be an infinity, a NaN or out of the integer range.
  if (!(r < 255.0f)) return FLT_MAX;
  const int32_t bits = int32_t(r * 8388608.0f);
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// ln of each lane; a lane that is not greater than 0 (or NaN) gives 0.
inline LumoUtils::AColor fastLog(const LumoUtils::AColor& v) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 x = _mm_setr_ps(v.r, v.g, v.b, v.a);
  const __m128 valid = _mm_cmpgt_ps(x, _mm_setzero_ps());  // false for NaN
  // Below the smallest normal (and NaN) becomes the smallest normal.
  x = _mm_max_ps(x, _mm_set1_ps(FLT_MIN));

  // x = m 2^e with m in [0.5, 1).
  const __m128i bits = _mm_castps_si128(x);
  const __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0x7f));
  x = _mm_or_ps(_mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(~0x7f800000))), half);
  __m128 e = _mm_add_ps(_mm_cvtepi32_ps(exponent), one);

  // m below sqrt(1/2): 2m - 1 with the exponent one lower, else m - 1.
  const __m128 low = _mm_cmplt_ps(x, _mm_set1_ps(0.70710677f));
  const __m128 add = _mm_and_ps(x, low);
  x = _mm_sub_ps(x, one);
  e = _mm_sub_ps(e, _mm_and_ps(one, low));
  x = _mm_add_ps(x, add);

  const __m128 z = _mm_mul_ps(x, x);
  __m128 y = _mm_set1_ps(7.0376836292e-2f);
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(-1.1514610310e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.1676998740e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(-1.2420140846e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.4249322787e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(-1.6668057665e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(2.0000714765e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(-2.4999993993e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(3.3333331174e-1f));
  y = _mm_mul_ps(_mm_mul_ps(y, x), z);

  // ln 2 split in two: 0.693359375 - 2.12194440e-4.
  y = _mm_add_ps(y, _mm_mul_ps(e, _mm_set1_ps(-2.12194440e-4f)));
  y = _mm_sub_ps(y, _mm_mul_ps(z, half));
  x = _mm_add_ps(x, y);
  x = _mm_add_ps(x, _mm_mul_ps(e, _mm_set1_ps(0.693359375f)));
  x = _mm_and_ps(x, valid);

  alignas(16) float out[4];
  _mm_store_ps(out, x);
  return LumoUtils::AColor(out[0], out[1], out[2], out[3]);
}

// e^x of each lane by the Cephes single-precision polynomial; arguments clamped to
// +-88.3762626647949 (below about -87.68 the result is 0).
inline LumoUtils::AColor cephesExp(const LumoUtils::AColor& v) {
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 x = _mm_setr_ps(v.r, v.g, v.b, v.a);
  x = _mm_min_ps(x, _mm_set1_ps(88.3762626647949f));
  x = _mm_max_ps(x, _mm_set1_ps(-88.3762626647949f));

  // n = floor(x log2 e + 0.5), by truncation corrected for negative values.
  __m128 fx = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)), _mm_set1_ps(0.5f));
  __m128 n = _mm_cvtepi32_ps(_mm_cvttps_epi32(fx));
  n = _mm_sub_ps(n, _mm_and_ps(_mm_cmpgt_ps(n, fx), one));

  // x - n ln 2, with ln 2 split in two.
  x = _mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(0.693359375f)));
  x = _mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(-2.12194440e-4f)));

  const __m128 z = _mm_mul_ps(x, x);
  __m128 y = _mm_set1_ps(1.9875691500e-4f);
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.3981999507e-3f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(8.3334519073e-3f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(4.1665795894e-2f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.6666665459e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(5.0000001201e-1f));
  y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, z), x), one);

  // 2^n from the exponent bits; n + 127 is in [0, 255].
  const __m128i e = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(0x7f)), 23);
  y = _mm_mul_ps(y, _mm_castsi128_ps(e));

  alignas(16) float out[4];
  _mm_store_ps(out, y);
  return LumoUtils::AColor(out[0], out[1], out[2], out[3]);
}
