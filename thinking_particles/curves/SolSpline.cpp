// SolSpline: key slopes (plain, periodic, monotone), the Hermite coefficients, evaluation with
// its periodic, clamped and straight continuations, bisection inverse, and the file record.
#include "SolSpline.h"
#include <algorithm>
#include <cmath>
#include "Log.h"
#include "sol_alloc.h"

namespace SOLUtils {

// read and write move the key array as one raw block, so padding or another field size would
// change the file format.
static_assert(sizeof(SolSpline::Key) == 16, "a key record is four f32");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record is written in memory order");

SolSpline::~SolSpline() { release(); }

void SolSpline::release() {
  if (keys && capacity >= 0) lufree(keys);
  // Resetting the fields makes a second release harmless, as when read releases and then calls
  // setCount, which releases again.
  keys = nullptr;
  count = 0;
  capacity = 0;
}

SolSpline::Key* SolSpline::setCount(int32_t n) {
  // The old keys go first, so they are lost even when the new allocation fails. The flags are left
  // alone.
  release();
  if (n <= 0) return nullptr;
  keys = static_cast<Key*>(lumalloc(size_t(n) * sizeof(Key)));
  if (!keys) return nullptr;
  count = capacity = n;
  return keys;
}

float SolSpline::slopeAt(int i) const {
  const int n = count;
  if (n < 1 || !keys || i < 0 || i >= n) return 0.0f;
  if (n == 1) return 1.0f;
  const bool periodic = (flags & kPeriodic) != 0;
  if (!(flags & kMonotone)) {
    // The neighbours wrap around: with 4 keys, key 0 uses keys 1 and 3. Adding n - 1 instead of
    // subtracting 1 keeps the remainder from going negative.
    if (periodic) return (value((i + 1) % n) - value((i + n - 1) % n)) * 0.5f;
    if (i == 0) return value(1) - value(0);
    if (i == n - 1) return value(i) - value(i - 1);
    // Half the difference across both neighbours: the values 0, 1, 4 give key 1 a slope of 2. The
    // end keys above have one neighbour and take that single step.
    return (value(i + 1) - value(i - 1)) * 0.5f;
  }
  if (!periodic) {
    if (i == 0) return value(1) - value(0);
    if (i == n - 1) return value(i) - value(i - 1);
  }
  const float l = value(i) - value((i + n - 1) % n);
  const float r = value((i + 1) % n) - value(i);
  const bool lp = l > 0.0f, rp = r > 0.0f;
  if (lp != rp) return 0.0f;  // a turning key stays flat
  // The step nearer to zero wins: steps of 1 and 3 give 1, and -1 and -3 give -1. A slope no
  // steeper than either neighbouring step keeps the cubic between two keys from overshooting them.
  return lp ? std::min(l, r) : std::max(l, r);
}

// Has to run again after a change to the values or to the slope flags: evaluate reads the stored
// a, b and c, while slopeAt works from the values directly.
void SolSpline::solveCoefficients() {
  const int n = count;
  if (n < 1 || !keys) return;
  if (n == 1) {
    keys[0].a = keys[0].b = keys[0].c = 0.0f;
    return;
  }
  const bool periodic = (flags & kPeriodic) != 0;
  float m0 = slopeAt(0);
  // Segment j runs from key j to key i, and each end slope is carried over as the next start
  // slope, so neighbouring segments meet with equal slope. The pass i == n fills the segment after
  // the last key.
  for (int i = 1; i <= n; ++i) {
    const int k = i % n, j = i - 1;
    float m1 = slopeAt(k);
    float g;
    if (periodic) {
      g = value(k) - value(j);
    } else if (i == n) {  // after the last key the last slope goes on
      // The last key's slope is this same step g, so a = 2g - 2g = 0, b = 3g - 3g = 0 and c = g:
      // the final segment is a straight line.
      g = value(j) - value(j - 1);
      m1 = m0;
    } else {
      g = value(j + 1) - value(j);
    }
    Key& s = keys[j];
    // These solve for value and slope at both ends, with g the rise over the segment. For m0 = m1
    // = 0 and g = 1 they give a = -2, b = 3, c = 0, which is 0.5 at t = 0.5.
    s.a = m0 + m1 - 2.0f * g;
    s.b = 3.0f * g - 2.0f * m0 - m1;
    s.c = m0;
    m0 = m1;
  }
}

float SolSpline::evaluate(float u) const {
  if (count < 1 || !keys) return 0.0f;
  // Answered early because converting NaN to an int index below would be undefined.
  if (std::isnan(u)) return u;
  const float n = float(count), last = float(count - 1);
  if (flags & kPeriodic) {
    u = std::fmod(u, n);  // NaN for an infinite u
    // fmod keeps the sign of u: with 4 keys, -1 stays -1 and becomes 3 here.
    if (u < 0.0f) u += n;
    if (std::isnan(u)) return u;
  }
  if (flags & kClamp) {
    // This also applies after the periodic wrap: with 4 keys, 3.5 is held at 3, so the closing
    // segment is not entered.
    u = std::min(std::max(u, 0.0f), last);
  } else if (!(flags & kPeriodic)) {
    if (u < 0.0f) return keys[0].c * u + keys[0].d;
    if (u >= n) {
      const Key& k = keys[count - 1];
      // Value and slope of the last segment at t = 1, continued as a line, so the curve has no
      // step or kink at u = n.
      return (3.0f * k.a + 2.0f * k.b + k.c) * (u - n) + (k.a + k.b + k.c + k.d);
    }
  }
  // u lies in [0, n]; a reduction that rounds up to n stays in the last segment.
  const int i = u >= last ? count - 1 : std::max(int(u), 0);
  const Key& k = keys[i];
  const float t = u - float(i);
  return ((k.a * t + k.b) * t + k.c) * t + k.d;
}

float SolSpline::inverse(float y) const {
  const int n = count;
  if (n < 1 || !keys) return 0.0f;
  const float first = value(0);
  // A single key has no slope to follow, so the answer only tells on which side of it y lies.
  if (n == 1) return y < first ? -0.001f : y > first ? 0.001f : 0.0f;
  const float last = value(n - 1), end = float(n - 1);
  // The end keys alone decide the direction; equal ends count as increasing.
  const bool increasing = !(first > last);
  const bool clampInverse = (flags & kClampInverse) != 0;
  // Past an end the line through it; a flat or broken end slope answers as the clamped inverse.
  if (increasing ? y < first : y > first) {
    // For the values 2 and 4, y = 0 gives (0 - 2) / 2 = -1, one key before the start.
    const float s = slopeAt(0), u = (y - first) / s;
    return clampInverse || s == 0.0f || !std::isfinite(u) ? -0.001f : u;
  }
  if (increasing ? y > last : y < last) {
    const float s = slopeAt(n - 1), u = (y - last) / s + end;
    return clampInverse || s == 0.0f || !std::isfinite(u) ? end + 0.001f : u;
  }
  float lo = 0.0f, hi = end, m = 0.0f;
  // Halving 24 times narrows the range to end / 2^24, about 0.00006 for 1001 keys, close to what a
  // float can resolve there. evaluate needs the coefficients to be solved by then.
  for (int step = 0; step < 24; ++step) {
    m = (lo + hi) * 0.5f;
    const float t = evaluate(m);
    if (t == y) break;
    const bool raiseLower = increasing ? y > t : !(y > t);
    (raiseLower ? lo : hi) = m;
  }
  return m;
}

int SolSpline::write(FILE* f) const {
  if (!f) return 1;
  const uint32_t n = keys && count > 0 ? uint32_t(count) : 0u;
  const uint32_t head[2] = {n, uint32_t(flags)};
  const bool ok = std::fwrite(head, sizeof(uint32_t), 2, f) == 2 && (n == 0 || std::fwrite(keys, sizeof(Key), n, f) == n);
  const int err = std::ferror(f);
  return err ? err : ok ? 0 : 1;
}

int SolSpline::read(FILE* f) {
  release();
  flags = 0;
  if (!f) return 1;
  uint32_t n = 0, fl = 0;
  if (std::fread(&n, sizeof n, 1, f) != 1) {
    logMessage("[ERROR] SolSpline::read: the record ends inside its header\n");
    return std::ferror(f) ? std::ferror(f) : 1;
  }
  // What the file still holds bounds the count (unknown for a stream that cannot seek).
  long left = -1;
  const long at = std::ftell(f);
  // Measuring moves the file position, so it has to be put back before the flags and keys are
  // read.
  if (at >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    if (std::fseek(f, at, SEEK_SET) != 0) {
      logMessage("[ERROR] SolSpline::read: cannot return to the record\n");
      return 1;
    }
    if (end >= at) left = end - at;
  }
  // Checked before allocating, so a damaged count cannot ask for a huge buffer. The rest of the
  // record is 4 bytes of flags and 16 per key: with 52 bytes left, (52 - 4) / 16 allows 3 keys.
  if (n > kMaxReadCount || (left >= 0 && (left < 4 || uint64_t(left - 4) / sizeof(Key) < n))) {
    logMessage("[ERROR] SolSpline::read: refusing %u keys (more than the file holds or %u)\n", n, kMaxReadCount);
    return 1;
  }
  if (n > 0 && !setCount(int32_t(n))) {
    logMessage("[ERROR] SolSpline::read: cannot allocate %u keys\n", n);
    return 1;
  }
  if (std::fread(&fl, sizeof fl, 1, f) != 1 || (n > 0 && std::fread(keys, sizeof(Key), n, f) != n)) {
    release();
    logMessage("[ERROR] SolSpline::read: the record ends inside its keys\n");
    return std::ferror(f) ? std::ferror(f) : 1;
  }
  // Stored last because release does not reset the flags; a read that fails earlier leaves them 0.
  flags = int32_t(fl);
  return std::ferror(f);
}

}  // namespace SOLUtils
