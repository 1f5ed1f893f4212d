// Decoder of the grid channel codec: a stream of independent blocks (raw floats, constants or
// quantised entropy-coded values) decoded into a caller's float array, one block per call of
// decodeBlock. N = 1 blocks are flat runs; N = 3 blocks are boxes with delta coding per axis.
// The blocks of a stream are dealt round-robin to the jobs of one parallel pass.
// Thread contract: one decompress at a time per object (the owner serialises calls).
#pragma once
#include <atomic>
#include <cstdint>
#include "SolArray.h"
#include "SolParallel.h"

struct BitDecoder;

template <int N>
class SGCompressor : public SOLUtils::SolParallel {
 public:
  // One block of the current stream.
  struct Zone {
    const uint8_t* cursor;  // next unread byte of the block
    float* output;          // first output value of the block
    int64_t consumed;       // bytes read from the block's first byte
    int64_t limit;          // the block's extent in the input, in bytes
    int64_t capacity;       // the block's room in the output, in floats
  };

  SGCompressor();
  ~SGCompressor() override;
  SGCompressor(const SGCompressor&) = delete;
  SGCompressor& operator=(const SGCompressor&) = delete;

  // Decodes the stream in input[0, inputBytes) into output[0, outputCapacity); output values no
  // block writes are 0. Returns 0 decoded, 1 the pass did not run, 2 invalid data, 3 out of memory.
  int64_t decompress(const void* input, int64_t inputBytes, float* output, int64_t outputCapacity);
  // Decodes one block with the work array of the given row; zeroes what it did not write.
  // Returns 0, 2 or 3.
  int decodeBlock(Zone& zone, int row);
  // Job parameter 1: the job decodes blocks index, index + jobs, ... until one fails.
  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "SGCompressor"; }

 private:
  int decodeBody(Zone& zone, int row, int64_t& written);
  int decodeQuantised(Zone& zone, int row, int64_t& written);
  void decodeBlocksOfJob(int index, int jobCount);
  bool sizeWorkArrays(int count);
  // Frees what only one call needs: work arrays, zones and the jobs with their pool threads.
  void releaseWork();

  // 0 while the pass succeeds; the first failure is kept. Blocks decoded tell whether all ran.
  std::atomic<int64_t> resultCode{1};
  std::atomic<int64_t> decodedBlocks{0};
  const uint8_t* input = nullptr;
  int64_t consumed = 0;
  SOLUtils::SolArray<Zone> zones;
  SOLUtils::SolArray<SOLUtils::SolArray<int>> work;  // entry j belongs to the job with index j
};

// Decodes n symbols into values: a symbol s >= 0 is the value s + blockBase, s < 0 repeats the
// previous value -s times. Returns 0, or 2 for a read past the stream or a leading repeat.
int DecodeAndExpand(BitDecoder& decoder, int32_t* values, int64_t n, int32_t blockBase);

extern template class SGCompressor<1>;
extern template class SGCompressor<3>;
