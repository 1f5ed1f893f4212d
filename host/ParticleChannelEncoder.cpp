// Particle channel packing for tests, benchmarks and the demo's cache writer.
#include "ParticleChannelEncoder.h"
#include <cstring>

namespace host {

// Turns a channel of particle words into the bytes of one storage method. packParticleChannel
// picks the method, and for two of them it first regroups the words, by component or by bit
// position, before the codec or zlib sees them. The regrouping only moves bits and loses nothing,
// while the codec methods are as exact as their options.
std::vector<uint32_t> toComponentPlanes(const uint32_t* data, int64_t count, int words) {
  std::vector<uint32_t> planes(size_t(count) * size_t(words));
  for (int l = 0; l < words; ++l)
    for (int64_t m = 0; m < count; ++m) planes[size_t(l * count + m)] = data[m * words + l];
  return planes;
}

std::vector<uint32_t> toBitPlanes(const uint32_t* data, int64_t count, int words) {
  const int64_t w = (count + 31) / 32;
  std::vector<uint32_t> planes(size_t(w) * size_t(words) * 32, 0);
  for (int64_t i = 0; i < count; ++i)
    for (int j = 0; j < words; ++j) {
      const uint32_t v = data[i * words + j];
      // With 40 particles of one word, w is 2, and bit 3 of particle 33 lands in word 2 x 3 + 1 =
      // 7 at bit 1. Bits past the last particle stay 0.
      for (int k = 0; k < 32; ++k)
        if ((v >> k) & 1u) planes[size_t(w * (32 * j + k) + i / 32)] |= 1u << (i % 32);
    }
  return planes;
}

std::vector<uint8_t> packParticleChannel(int method, const void* data, int64_t count, int words,
                                         const EncodeOptions& codec) {
  const size_t bytes = size_t(count) * size_t(words) * 4;
  const uint8_t* raw = static_cast<const uint8_t*>(data);
  const uint32_t* values = static_cast<const uint32_t*>(data);
  switch (method) {
    case 1:
      return zipBytes(raw, bytes);
    case 2:
      return encodeChannel(static_cast<const float*>(data), count * words, codec);
    case 3: {
      const std::vector<uint32_t> planes = toComponentPlanes(values, count, words);
      std::vector<float> asFloats(planes.size());
      // Copying bytes keeps each bit pattern, where a cast would convert the integer to a float
      // value.
      if (!planes.empty()) std::memcpy(asFloats.data(), planes.data(), planes.size() * 4);
      return encodeChannel(asFloats.data(), int64_t(asFloats.size()), codec);
    }
    case 4: {
      const std::vector<uint32_t> planes = toBitPlanes(values, count, words);
      return zipBytes(planes.data(), planes.size() * 4);
    }
    default:
      return std::vector<uint8_t>(raw, raw + bytes);
  }
}

}  // namespace host
