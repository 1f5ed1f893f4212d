// Fuzz target: setupFogGrid over a decoded box and voxel size, then buildFog with decoded
// particles and motion settings. A refused grid must fail; a grid that fits must fill with a
// range that holds every cell, and never touch memory outside it.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FogInput.h"
#include "particles/ParticleShaderCommon.h"
#include "volume/VolumeShader.h"

using LumoUtils::Vector;

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Copies the bytes instead of casting the pointer, since the floats start one byte into the input
// and are unaligned. The caller must have checked that float i lies inside the input.
float at(const uint8_t* data, size_t i) {
  float f;
  std::memcpy(&f, data + 4 * i, 4);
  return f;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fogfuzz;
  // The flag byte and eleven floats take 45 bytes; anything shorter ends here, so the header reads
  // below stay in bounds.
  if (size < kHeaderBytes) return 0;
  const bool moblur = (data[0] & 1) != 0;
  const uint8_t* h = data + 1;
  float boxMin[3] = {at(h, 0), at(h, 1), at(h, 2)};
  float boxMax[3] = {at(h, 3), at(h, 4), at(h, 5)};
  const float voxel = at(h, 6), multiplier = at(h, 7);

  VolumeShader vs;
  vs.flags &= ~VolumeFlag::kLightCache;
  ParticleShaderCommon shader(nullptr);
  shader.setupFogGrid(&vs, "fuzz", boxMin, boxMax, voxel, 0.79999995f);
  vs.renderParams.moblur = moblur ? 1 : 0;
  vs.renderParams.mbmult = at(h, 8);
  vs.renderParams.shutterLength = at(h, 9);
  vs.renderParams.shutterCentre = at(h, 10);
  // The product is taken in double, so large grid sizes can't overflow it.
  const double cells = double(vs.gridSize[0]) * vs.gridSize[1] * vs.gridSize[2];
  // Only an accepted grid is skipped for its size. A refused one goes on, because buildFog must
  // then report failure.
  if (shader.fogRefusedCells == 0.0 && cells > kMaxCells) return 0;

  SOLUtils::SolArray<Vector, int64_t> positions, velocities;
  SOLUtils::SolArray<float, int64_t> sizes;
  const uint8_t* p = h + 4 * kHeaderFloats;
  // The division drops a trailing partial particle: 60 bytes after the header give two particles
  // and four unused bytes.
  size_t n = (size - kHeaderBytes) / (4 * kParticleFloats);
  if (n > kMaxParticles) n = kMaxParticles;
  for (size_t i = 0; i < n; ++i, p += 4 * kParticleFloats) {
    positions.appendItem(Vector(at(p, 0), at(p, 1), at(p, 2)));
    sizes.appendItem(at(p, 3));
    velocities.appendItem(Vector(at(p, 4), at(p, 5), at(p, 6)));
  }
  const bool ok = shader.buildFog(&vs, "fuzz", voxel, multiplier, positions, velocities, sizes,
                                  nullptr, false, -1);
  if (shader.fogRefusedCells != 0.0) {
    check(!ok && !shader.fogGrid.isPresent());
    return 0;
  }
  check(ok && shader.fogGrid.isPresent());
  const auto& values = shader.fogGrid.holder->values;
  check(double(values.count) == cells);
  const float lo = shader.fogGrid.min, hi = shader.fogGrid.max;
  check(lo <= 0.0f && hi >= 0.0f);
  for (int64_t i = 0; i < values.count; ++i) {
    const float v = values.items[i];
    // The negated comparisons let a NaN cell pass, while a NaN bound already fails the range check
    // above.
    check(!(v < lo) && !(v > hi));
  }
  return 0;
}
