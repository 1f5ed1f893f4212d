// Preparing the displacement of a volume shader: the texture levels in their order, and the four
// spectral passes of the smoothed surface fields (inside test, surface distance and gradient,
// low-pass smoothing in the process-wide cosine spectrum, normalisation).
#include <cmath>
#include <cstdio>
#include <mutex>

#include <lumo/VectorMath.h>

#include "Log.h"
#include "volume/CosineTransform.h"
#include "volume/StoredCells.h"
#include "volume/UnitVector.h"
#include "volume/VolumeShader.h"

using LumoUtils::Vector;

namespace {

// The one spectrum of the process, made on first use. The lock keeps two shaders' smoothing
// passes apart.
struct SharedSpectrum {
  std::mutex lock;
  SOLUtils::CosSpectrum<3> spectrum;
};

SharedSpectrum& sharedSpectrum() {
  static SharedSpectrum shared;
  return shared;
}

const int64_t kProgressEvery = 10000;

void freeFields(VolumeShader& shader) {
  shader.displacementOffsets.clearAndFree();
  shader.displacementDirections.clearAndFree();
}

Vector divided(const Vector& v, float a) { return Vector(v.x / a, v.y / a, v.z / a); }

float& component(Vector& v, int c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }

}  // namespace

bool VolumeShader::calcDisplacementChannels(bool progressStarted) {
  if (!(flags & VolumeFlag::kSurfaceTexture)) {
    for (int id : {TextureId::kDisplacement0, TextureId::kDisplacement1})
      if (hasTexture(id) && calcDisplacement(id, false, progressStarted)) return true;
  }
  if (hasTexture(TextureId::kDisplacement)) {
    if (calcDisplacement(TextureId::kDisplacement, true, progressStarted)) return true;
    flags |= VolumeFlag::kDisplaced;
    return false;
  }
  freeFields(*this);
  return false;
}

bool VolumeShader::calcDisplacement(int textureId, bool keepForSampling, bool progressStarted) {
  switch (renderParams.displ2d) {
    case 0:
      freeFields(*this);
      if (!keepForSampling) bakeDisplacedChannels(textureId);
      return false;
    case 2:
      calcVectorDisplacementMap(textureId);
      if (keepForSampling) {
        flags |= VolumeFlag::kDisplaced;
        return false;
      }
      bakeDisplacedChannels(textureId);
      freeFields(*this);
      return false;
    case 3:
      if (keepForSampling) {
        flags |= VolumeFlag::kDisplaced;
        return false;
      }
      bakeDisplacedChannels(textureId);
      return false;
    default:
      break;
  }

  struct Cell {
    uint8_t boundary = 0;     // grid faces the cell lies on: -x, -y, -z, +x, +y, +z
    uint8_t openFaces = 0x3F; // bits 0 to 2 cleared when an x, y or z neighbour is inside
    uint8_t inside = 0;
    float amount = 0.0f;      // closeness to the surface, 0 to 1
    float direction[3] = {0.0f, 0.0f, 0.0f};
  };

  const int level = textureId - 4;
  auto begin = [&](int pass) {
    char text[64];
    std::snprintf(text, sizeof text, "Calculating displacement (level %d), pass %d", level, pass);
    setProgressText(text);
    if (!progressStarted) startProgress();
  };
  // Pass 1 begins before anything can fail, so every way out has a progress to end.
  begin(1);
  flags &= ~uint32_t(VolumeFlag::kDisplaced);

  const int64_t n = cellCount();
  if (n < 0) {
    logMessage("[ERROR] Displacement: the grid of %d x %d x %d cells is too large\n", gridSize[0],
               gridSize[1], gridSize[2]);
    endProgress();
    return false;
  }
  // True when the user aborted; the progress is then ended.
  auto aborted = [&](int64_t done) {
    if (!setProgress(done, n)) return false;
    endProgress();
    return true;
  };

  // Pass 1: the inside test.
  FloatGridHandle textureSurface;
  const bool fromTexture =
      (flags & VolumeFlag::kSurfaceTexture) && textureSurface.allocate(gridSize, false);
  if ((flags & VolumeFlag::kSurfaceTexture) && !fromTexture) {
    logMessage("[ERROR] Displacement: no memory for the surface texture grid, the surface "
               "channel is used\n");
    textureSurface.release();
  }
  const StoredCells surface(fromTexture ? textureSurface : renderChannels[kSlotSurface],
                            gridSize, n);
  if (!surface.present()) {
    endProgress();
    return false;
  }
  SOLUtils::SolArray<Cell, int64_t> cells;
  if (!cells.setSize(n, nullptr, true)) {
    logMessage("[ERROR] Displacement: no memory for %.0f cells\n", double(n));
    endProgress();
    return false;
  }

  const int X = gridSize[0], Y = gridSize[1], Z = gridSize[2];
  const int64_t stride[3] = {1, int64_t(X), int64_t(X) * Y};
  // Face neighbour side (-x, -y, -z, +x, +y, +z) of cell i; the cell itself across a grid face.
  auto neighbour = [&](int64_t i, uint8_t boundary, int side) {
    if (boundary & (1 << side)) return i;
    return side < 3 ? i - stride[side] : i + stride[side - 3];
  };
  const float L = renderParams.surflevel;
  float* surfaceCells = fromTexture ? textureSurface.holder->values.items : nullptr;
  int64_t insideCells = 0;
  {
    int64_t i = 0;
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x, ++i) {
          if (i % kProgressEvery == 0 && aborted(i / 4)) return true;
          if (surfaceCells) {
            const Vector p{float(x), float(y), float(z)};
            Vector tc;
            getTexCoords(tc, p, renderParams.sampler);
            const LumoUtils::AColor t = SampleTexture(TextureId::kSurface, tc, p);
            surfaceCells[i] = (t.r + t.g + t.b) * 0.33333334f;
          }
          Cell& c = cells[i];
          c.boundary = uint8_t((x == 0 ? 1 : 0) | (y == 0 ? 2 : 0) | (z == 0 ? 4 : 0) |
                               (x == X - 1 ? 8 : 0) | (y == Y - 1 ? 16 : 0) |
                               (z == Z - 1 ? 32 : 0));
          if (!(surface(i) > L)) continue;
          c.inside = 1;
          for (int side = 0; side < 6; ++side)
            cells[neighbour(i, c.boundary, side)].openFaces &= uint8_t(~(1 << (side % 3)));
          ++insideCells;
        }
  }
  if (insideCells == 0) {
    endProgress();
    return false;
  }

  // Pass 2: the distance to the crossing and the face-neighbour gradient.
  freeFields(*this);
  begin(2);
  SOLUtils::SolArray<float, int64_t, 1> working;
  const Vector zero(0.0f, 0.0f, 0.0f);
  if (!displacementOffsets.setSize(n, &zero, true) ||
      !displacementDirections.setSize(n, &zero, true) || !working.setSize(n, nullptr, true)) {
    logMessage("[ERROR] Displacement: no memory for the surface fields of %.0f cells\n",
               double(n));
    freeFields(*this);
    endProgress();
    return false;
  }
  Vector* offsets = displacementOffsets.items;
  Vector* directions = displacementDirections.items;
  {
    int64_t j = 0;
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x, ++j) {
          if (j % kProgressEvery == 0 && aborted(j / 4 + n / 4)) return true;
          Cell& c = cells[j];
          if (!c.inside && c.openFaces == 0x3F) continue;
          const float vj = surface(j);
          for (int side = 0; side < 6; ++side) {
            const int64_t m = neighbour(j, c.boundary, side);
            const float vm = surface(m);
            if (cells[m].inside != c.inside) {
              const float u = (vm - L) / (vm - vj);
              if (u > c.amount) c.amount = u;
            }
            c.direction[side % 3] += side < 3 ? vm : -vm;
          }
          const Vector d(c.direction[0], c.direction[1], c.direction[2]);
          const float dd = dot(d, d);
          // Values that are not finite give no direction, so they never reach the spectrum.
          if (dd > 0.0f && std::isfinite(dd)) {
            directions[j] = d * (c.amount / std::sqrt(dd));
            offsets[j] = Vector(float(x), float(y), float(z)) * c.amount;
          }
        }
  }

  // Passes 3 and 4 own the shared spectrum.
  SharedSpectrum& shared = sharedSpectrum();
  std::unique_lock<std::mutex> spectrumLock(shared.lock, std::defer_lock);
  SOLUtils::CosSpectrum<3>& spectrum = shared.spectrum;
  // Low-pass filters working in place; false when the spectrum's storage, a line buffer or its
  // jobs could not be had (a pass without jobs is marked aborted and transforms nothing).
  auto smooth = [&]() {
    spectrum.transformFailed.store(0);
    spectrum.forward(working.items, gridSize, 1);
    if (spectrum.total <= 0 || !spectrum.data || spectrum.abortFlag.load()) return false;
    if (keepForSampling)
      spectrum.lowPassExponential(2.0f);
    else
      spectrum.lowPassTable();
    spectrum.inverse(working.items, gridSize, 1);
    return spectrum.transformFailed.load() == 0 && spectrum.abortFlag.load() == 0;
  };
  auto smoothingFailed = [&]() {
    logMessage("[ERROR] Displacement: no memory for the spectrum of %d x %d x %d cells\n", X, Y,
               Z);
    freeFields(*this);
    endProgress();
    return false;
  };

  // Pass 3: the weighted fields through the low-pass filter, one component at a time.
  begin(3);
  spectrumLock.lock();
  {
    int w = 0;
    for (Vector* field : {offsets, directions})
      for (int comp = 0; comp < 3; ++comp) {
        for (int64_t i = 0; i < n; ++i) working[i] = component(field[i], comp);
        if (!smooth()) return smoothingFailed();
        for (int64_t i = 0; i < n; ++i) component(field[i], comp) = working[i];
        ++w;
        if (aborted(n * w / 24 + n / 2)) return true;
      }
  }

  // Pass 4: divided by the filtered amount.
  begin(4);
  for (int64_t i = 0; i < n; ++i) working[i] = cells[i].amount;
  if (!smooth()) return smoothingFailed();
  spectrumLock.unlock();
  for (int64_t l = 0; l < n; ++l) {
    if (l % kProgressEvery == 0 && aborted(n * 3 / 4 + l / 4)) return true;
    const float a = working[l];
    if (a > 1e-6f) {
      directions[l] = unitOrZero(divided(directions[l], a));
      offsets[l] = divided(offsets[l], a);
    } else {
      directions[l] = zero;
      offsets[l] = zero;
    }
  }
  endProgress();
  working.clearAndFree();
  cells.clearAndFree();
  textureSurface.release();
  if (keepForSampling)
    flags |= VolumeFlag::kDisplaced;
  else
    bakeDisplacedChannels(textureId);
  return false;
}
