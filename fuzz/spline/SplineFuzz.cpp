// Fuzz target: SolSpline::read of the input as a memory file; a record that reads is written back
// byte for byte, then solved, evaluated and inverted over a sweep that includes NaN and infinities.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>
#include "SolSpline.h"

using SOLUtils::SolSpline;

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Parameters and values around a spline of n keys.
std::vector<float> sweep(int n) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> u = {std::numeric_limits<float>::quiet_NaN(), -inf, inf, -1e30f, 1e30f, -1e-30f, 1e-30f,
                          -1, 0, 0.5f, float(n - 1), float(n), float(n) + 0.5f, float(n - 1) + 1e-7f};
  const int steps = n < 256 ? 4 * n : 1024;
  for (int i = 0; i <= steps; ++i) u.push_back(float(n) * float(i) / float(steps ? steps : 1) - 0.25f);
  return u;
}

void exercise(SolSpline& s) {
  for (float u : sweep(s.count)) {
    (void)s.evaluate(u);
    const float r = s.inverse(u);
    // Past the ends the clamped answers replace a flat or broken slope; inside, a bisection point.
    check(std::isfinite(r));
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> copy(data, data + size);
  FILE* f = fmemopen(copy.data(), copy.size(), "rb");
  if (!f) return 0;
  SolSpline s;
  const int r = s.read(f);
  std::fclose(f);
  if (r != 0) {
    check(s.count == 0 && s.keys == nullptr);
    return 0;
  }
  const size_t bytes = 8 + 16 * size_t(s.count);
  check(s.count >= 0 && bytes <= size);

  std::vector<uint8_t> out(bytes + 1);  // room for fmemopen's terminator
  FILE* m = fmemopen(out.data(), out.size(), "wb");
  if (m) {
    check(s.write(m) == 0);
    std::fclose(m);
    check(std::memcmp(out.data(), data, bytes) == 0);
  }
  exercise(s);  // with the coefficients as stored
  s.solveCoefficients();
  exercise(s);
  return 0;
}
