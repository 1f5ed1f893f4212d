// The input layout of fog_fuzz, shared with its seeder: a flag byte (bit 0 motion blur), eleven
// floats (box minimum and maximum, voxel size, multiplier, mbmult, shutter length and centre),
// then particles of seven floats each (position, size, velocity).
#pragma once
#include <cstddef>

namespace fogfuzz {
constexpr size_t kHeaderFloats = 11;
constexpr size_t kParticleFloats = 7;
constexpr size_t kHeaderBytes = 1 + 4 * kHeaderFloats;
constexpr size_t kMaxParticles = 256;
// Grids above this many cells are not filled (refused ones still are asked for).
constexpr double kMaxCells = 262144.0;
}  // namespace fogfuzz
