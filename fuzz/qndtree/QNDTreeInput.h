// The input layout of qnd_tree_fuzz: a build method and a ray count, the rays (origin,
// direction, tmin, tmax as int16 / 64), then boxes (minimum as int16 / 64, sizes as uint8 / 64).
#pragma once
#include <cstddef>

namespace qndfuzz {
constexpr size_t kHeaderBytes = 2;
constexpr size_t kRayBytes = 16;
constexpr size_t kBoxBytes = 9;
constexpr int kMaxRays = 8;
constexpr int kMaxBoxes = 300;
}  // namespace qndfuzz
