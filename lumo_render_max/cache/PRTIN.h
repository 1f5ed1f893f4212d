// The bit-plane layout of particle channels packed with method 4 and the parallel pass that
// rebuilds interleaved words from it. Plane word W x (32 x j + k) + i / 32 holds, at bit
// i mod 32, bit k of component j of particle i, with W = ceil(count / 32).
// Thread contract: one thread drives the pass; its jobs write disjoint particles.
#pragma once
#include <cstdint>
#include "SolParallel.h"

class PRTIN : public SOLUtils::SolParallel {
 public:
  PRTIN(uint32_t* data, const uint32_t* planes, int64_t count, int words, int channel)
      : data(data), planes(planes), count(count), words(words), channel(channel) {}

  const char* getName() override { return "MT PRTIN"; }
  void doParallelJob(SOLUtils::Job*) override {}
  // Rebuilds every particle, one contiguous range per job; false when the jobs or their
  // procedure could not be made (data is then incomplete).
  bool run();

  // ceil(count / 32), the plane words per bit of one component; 0 for count <= 0.
  static int64_t planeWords(int64_t count);
  // Bytes of the bit-plane buffer: planeWords x words x 128; -1 when it does not fit in 63 bits.
  static int64_t bufferBytes(int64_t count, int words);
  // Writes out[i x words + j] for the particles i in [begin, end) of count.
  static void rebuild(uint32_t* out, const uint32_t* planes, int64_t count, int words, int64_t begin,
                      int64_t end);

  uint32_t* data;
  const uint32_t* planes;
  int64_t count;
  int words;
  int channel;

 private:
  static void rebuildJob(PRTIN* pass, SOLUtils::Job* job);
};

