// The simulator's packing of decoded particle channels (count particles of `words` 32-bit
// words each, a particle's components together) in the five methods that cache files use:
// 0 raw, 1 zlib, 2 codec interleaved, 3 codec plane by plane, 4 zlib of bit planes.
#pragma once
#include <cstdint>
#include <vector>
#include "SGEncoder.h"

namespace host {

// The component planes: plane[l x count + m] = data[m x words + l].
std::vector<uint32_t> toComponentPlanes(const uint32_t* data, int64_t count, int words);
// The bit planes of method 4: word W x (32 x j + k) + i / 32 holds at bit i mod 32 bit k of
// data[i x words + j], W = ceil(count / 32).
std::vector<uint32_t> toBitPlanes(const uint32_t* data, int64_t count, int words);

// The packed bytes of a channel; codec options apply to methods 2 and 3 (the values are read
// as floats). An unknown method gives the raw bytes.
std::vector<uint8_t> packParticleChannel(int method, const void* data, int64_t count, int words,
                                         const EncodeOptions& codec = EncodeOptions());

}  // namespace host
