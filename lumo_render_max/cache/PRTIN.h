// The bit-plane layout of particle channels packed with method 4 and its rebuild into
// interleaved words. Plane word W x (32 x j + k) + i / 32 holds, at bit i mod 32, bit k of
// component j of particle i, with W = ceil(count / 32).
#pragma once
#include <cstdint>

namespace PRTIN {

// ceil(count / 32), the plane words per bit of one component; 0 for count <= 0.
int64_t planeWords(int64_t count);
// Bytes of the bit-plane buffer: planeWords x words x 128; -1 when it does not fit in 63 bits.
int64_t bufferBytes(int64_t count, int words);
// Writes out[i x words + j] for the particles i in [begin, end) of count.
void rebuild(uint32_t* out, const uint32_t* planes, int64_t count, int words, int64_t begin, int64_t end);

}  // namespace PRTIN
