// Speed from velocity, cell by cell: sqrt(vx^2 + vy^2 + vz^2), reading sparse channels through
// volgate.
#include "cache/MTBuildScalarSpeedFromVelocity.h"

#include <cmath>

#include "cache/VolgateForwarding.h"

namespace {

inline float cellValue(const FloatGridHolder* h, int64_t i) {
  return h->isSparse() ? ReadVDBvoxel(h->sparseGrid, h->sparseSlot, i) : h->values.items[i];
}

}  // namespace

MTBuildScalarSpeedFromVelocity::MTBuildScalarSpeedFromVelocity(
    const FloatGridHandle* const v[3], FloatGridHandle& speed, int64_t cells)
    : velocity{v[0], v[1], v[2]}, speed(speed), cells(cells) {}

bool MTBuildScalarSpeedFromVelocity::run() {
  if (cells < 0 || !speed.isPresent() || speed.holder->isSparse() ||
      speed.holder->values.count < cells)
    return false;
  for (const FloatGridHandle* h : velocity) {
    if (!h || !h->isPresent()) return false;
    if (!h->holder->isSparse() && h->holder->values.count < cells) return false;
  }
  buildRange(0, cells);
  return true;
}

void MTBuildScalarSpeedFromVelocity::buildRange(int64_t start, int64_t end) {
  const FloatGridHolder* x = velocity[0]->holder;
  const FloatGridHolder* y = velocity[1]->holder;
  const FloatGridHolder* z = velocity[2]->holder;
  float* out = speed.holder->values.items;
  for (int64_t i = start; i < end; ++i) {
    const float vx = cellValue(x, i), vy = cellValue(y, i), vz = cellValue(z, i);
    out[i] = std::sqrt(vx * vx + vy * vy + vz * vz);
  }
}
