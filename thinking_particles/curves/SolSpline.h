// SolSpline: a one-dimensional cubic Hermite spline over equally spaced keys (key i at u = i),
// its evaluation and inversion, and its little-endian file record.
// Thread contract: none; a spline belongs to one thread at a time.
#pragma once
#include <cstdint>
#include <cstdio>

namespace SOLUtils {

class SolSpline {
 public:
  // Segment i: ((a t + b) t + c) t + d with t = u - i; d is the value of key i.
  struct Key {
    float a, b, c, d;
  };

  enum : int32_t {
    kPeriodic = 1,      // the key after the last is the first
    kMonotone = 2,      // slopes limited so that the curve does not overshoot
    kClamp = 4,         // parameters held in [0, count - 1]
    kClampInverse = 8,  // out-of-range values give a parameter just outside the range
  };

  // A record count above this is refused by read.
  static constexpr uint32_t kMaxReadCount = 1u << 20;

  Key* keys = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;  // negative: keys is a borrowed buffer, never freed here
  int32_t flags = 0;

  SolSpline() = default;
  SolSpline(const SolSpline&) = delete;
  SolSpline& operator=(const SolSpline&) = delete;
  virtual ~SolSpline();

  // Frees the old keys and allocates n records (contents unset); count = capacity = n. Answers
  // the buffer, null (and count 0) for n <= 0 or when the allocation fails.
  Key* setCount(int32_t n);
  float slopeAt(int i) const;
  // Fills a, b and c of every segment from the values d and the slopes.
  void solveCoefficients();
  float evaluate(float u) const;
  // The parameter whose value is y, for a monotone spline.
  float inverse(float y) const;
  // The record: u32 count, u32 flags, count x {a, b, c, d} f32. Both answer nonzero on failure;
  // a failed read leaves the spline empty.
  int write(FILE* f) const;
  int read(FILE* f);

 private:
  void release();
  float value(int i) const { return keys[i].d; }
};

}  // namespace SOLUtils
