// Velocity paths splatted back to their cells. The path points are t = shutterStart + k x step;
// only the k whose point lies in (-2, size) on every axis are visited (a point outside writes
// nothing), so the work per cell is bounded by the grid however fast the cell moves.
#include "volume/MTSplatVelPaths.h"

#include <cmath>

#include "volume/AtomicFloat.h"
#include "volume/GridSplats.h"
#include "volume/VolumeShader.h"

using SOLUtils::Job;

void MTSplatVelPaths::splatPath(int x, int y, int z, const float v[3], const int32_t size[3]) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const float at[3] = {float(x), float(y), float(z)};
  if (len <= 1e-6f) {
    volumeatomic::add(&weights[x + int64_t(size[0]) * (y + int64_t(size[1]) * z)], 1.0f);
    return;
  }
  if (shutterStart > shutterEnd) return;
  float step = std::fmin(shutterEnd - shutterStart - 1e-6f, 1.0f / len);
  if (step < 1e-6f) step = 1e-6f;

  // The span of k whose point may lie inside, widened by one each side; each point is tested.
  double lo = 0, hi = std::floor((double(shutterEnd) - shutterStart) / step) + 1;
  for (int a = 0; a < 3; ++a) {
    if (v[a] == 0) continue;
    double t0 = (-2.0 - at[a]) / v[a], t1 = (double(size[a]) - at[a]) / v[a];
    if (t0 > t1) std::swap(t0, t1);
    lo = std::fmax(lo, std::floor((t0 - shutterStart) / step) - 1);
    hi = std::fmin(hi, std::ceil((t1 - shutterStart) / step) + 1);
  }
  for (double k = lo; k <= hi; k += 1) {
    const float t = shutterStart + float(k) * step;
    if (t > shutterEnd) break;
    if (t < shutterStart) continue;
    const LumoUtils::Vector p(at[0] + v[0] * t, at[1] + v[1] * t, at[2] + v[2] * t);
    if (!(p.x > -2 && p.x < size[0] && p.y > -2 && p.y < size[1] && p.z > -2 && p.z < size[2]))
      continue;
    splatColourWeighted(offsets, size, p, LumoUtils::Color(-v[0] * t, -v[1] * t, -v[2] * t), weights,
                        true);
  }
}

void MTSplatVelPaths::doParallelJob(Job* job) {
  int32_t size[3];
  shader->getGridSize(size);
  const float perFrame = shader->renderParams.frameDuration;
  const int64_t sx = size[0], sxy = int64_t(size[0]) * size[1];
  for (int64_t cell = job->start; cell < job->end; ++cell) {
    const int x = int(cell % sx), y = int(cell / sx % size[1]), z = int(cell / sxy);
    const LumoUtils::Vector g = shader->getVelocity(LumoUtils::Vector(float(x), float(y), float(z)));
    const float v[3] = {g.x * perFrame, g.y * perFrame, g.z * perFrame};
    if (std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])) splatPath(x, y, z, v, size);
    if (cell % 4096 == 0) {
      if (isAborted()) return;
      progressCounter.fetch_add(4095);
    }
  }
}
