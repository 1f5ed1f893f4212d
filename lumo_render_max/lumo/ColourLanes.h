// Four-lane colour arithmetic of the per-hit path on SSE, with the bits of the per-lane float
// expressions: loads and stores of the four-float colours and the part max(0, 1 - x) that an
// opacity x lets through.
#pragma once
#include <xmmintrin.h>

namespace ColourLanes {

// The four floats r, g, b, a of an AColor or Color3f.
template <class C>
inline __m128 load(const C& c) {
  static_assert(sizeof(C) == 4 * sizeof(float), "four floats");
  return _mm_loadu_ps(&c.r);
}
template <class C>
inline void store(C& c, __m128 v) {
  static_assert(sizeof(C) == 4 * sizeof(float), "four floats");
  _mm_storeu_ps(&c.r, v);
}

// max(0, 1 - x) per lane; a NaN lane gives 0, as std::max(0.0f, NaN) does.
inline __m128 throughPart(__m128 x) {
  return _mm_max_ps(_mm_sub_ps(_mm_set1_ps(1.0f), x), _mm_setzero_ps());
}

}  // namespace ColourLanes
