// Bit-plane rebuild: each group of 32 particles is one 32 x 32 bit transpose per component;
// jobs whose ranges split a group each write only their own particles of it.
#include "cache/PRTIN.h"
#include <new>

using SOLUtils::Job;

namespace {
// Transposes a 32 x 32 bit matrix: afterwards bit c of m[r] is what bit r of m[c] was.
void transpose32(uint32_t m[32]) {
  static const uint32_t masks[5] = {0x0000FFFFu, 0x00FF00FFu, 0x0F0F0F0Fu, 0x33333333u, 0x55555555u};
  int j = 16;
  for (int level = 0; level < 5; ++level, j >>= 1) {
    const uint32_t mask = masks[level];
    for (int r = 0; r < 32; ++r) {
      if (r & j) continue;
      const uint32_t t = ((m[r] >> j) ^ m[r + j]) & mask;
      m[r] ^= t << j;
      m[r + j] ^= t;
    }
  }
}
}  // namespace

int64_t PRTIN::planeWords(int64_t count) { return count > 0 ? (count + 31) / 32 : 0; }

int64_t PRTIN::bufferBytes(int64_t count, int words) {
  if (words < 0) return -1;
  const int64_t w = planeWords(count);
  int64_t bytes = 0;
  if (__builtin_mul_overflow(w, int64_t(words) * 128, &bytes)) return -1;
  return bytes;
}

void PRTIN::rebuild(uint32_t* out, const uint32_t* planes, int64_t count, int words, int64_t begin, int64_t end) {
  if (begin < 0) begin = 0;
  if (end > count) end = count;
  if (begin >= end || words <= 0) return;
  const int64_t w = planeWords(count);
  uint32_t m[32];
  for (int64_t group = begin / 32; group * 32 < end; ++group) {
    const int64_t first = group * 32;
    const int64_t from = begin > first ? begin : first;
    const int64_t to = end < first + 32 ? end : first + 32;
    for (int j = 0; j < words; ++j) {
      const uint32_t* bits = planes + w * 32 * j + group;
      for (int k = 0; k < 32; ++k) m[k] = bits[w * k];
      transpose32(m);
      for (int64_t i = from; i < to; ++i) out[i * words + j] = m[i - first];
    }
  }
}

void PRTIN::rebuildJob(PRTIN* pass, Job* job) {
  rebuild(pass->data, pass->planes, pass->count, pass->words, job->start, job->end);
}

bool PRTIN::run() {
  splitRange(count);
  if (!jobs) return false;  // the split covers [0, count) whenever there is a job
  auto* holder = new (std::nothrow) SOLUtils::TMTJobProcHolder<PRTIN>(this, &PRTIN::rebuildJob);
  if (!holder) return false;
  setJobProc(holder);
  runJobProc(nullptr);
  return true;
}
