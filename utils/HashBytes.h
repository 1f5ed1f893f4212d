// hashBytes: a small 32-bit hash of a byte buffer, used to seed random sequences.
#pragma once
#include <cstdint>

namespace SOLUtils {

// Reads *seed (unless noSeed), hashes length bytes of data and writes the hash to *seed.
void hashBytes(uint32_t* seed, const void* data, int length, int noSeed);

}  // namespace SOLUtils
