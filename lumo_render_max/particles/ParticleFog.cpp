// Fog splatting: the fog grid sized over the gathered particles' box with the volume part set
// up to render it, and every gathered particle splatted into the grid as a thin spherical
// shell, smeared along its motion with motion blur.
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include <lumo/ProgressCallback.h>

#include "Log.h"
#include "ParticleShaderCommon.h"
#include "volume/ISolGridLightCache.h"
#include "volume/PassProgress.h"
#include "volume/VolumeShader.h"

using LumoUtils::Transform;
using LumoUtils::Vector;
using SOLUtils::SolArray;

namespace {

constexpr float kLn2 = 0.6931472f;
// Beyond this radius in voxels float cannot place a shell within a voxel.
constexpr float kMaxShellRadius = 4194304.0f;
// Motion steps walked one by one before the first that reaches the grid.
constexpr double kSteppedMotion = 1048576.0;

bool finite3(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Applies the three axis rows without the translation, which suits motion vectors; positions have
// the offset added by the caller.
Vector linear(const Transform& t, const Vector& v) {
  const Vector* f = t.m.f;
  return Vector(f[0].x * v.x + f[1].x * v.y + f[2].x * v.z, f[0].y * v.x + f[1].y * v.y + f[2].y * v.z,
                f[0].z * v.x + f[1].z * v.y + f[2].z * v.z);
}

// Same layout as the source: three axis rows, then the translation as the fourth row.
void toTransform34(const Transform& t, ParticleShaderCommon::Transform34& out) {
  for (int r = 0; r < 3; ++r) {
    out.m[r][0] = t.m.f[r].x;
    out.m[r][1] = t.m.f[r].y;
    out.m[r][2] = t.m.f[r].z;
  }
  out.m[3][0] = t.offs.x;
  out.m[3][1] = t.offs.y;
  out.m[3][2] = t.offs.z;
}

// Clips trunc(lo)..trunc(hi) to 0..n-1; false when nothing is left.
bool clipRange(float lo, float hi, int n, int& from, int& to) {
  // Truncation goes towards zero, so -0.7..2.9 becomes 0..2. Working in double lets far-off values
  // be clipped before they are converted to int, and a NaN bound fails the comparison below.
  const double a = std::trunc(double(lo)), b = std::trunc(double(hi));
  if (!(a <= b) || b < 0.0 || a > double(n - 1)) return false;
  from = a < 0.0 ? 0 : int(a);
  to = b > double(n - 1) ? n - 1 : int(b);
  return true;
}

// The dense fog grid being filled and its running range.
struct FogSplat {
  float* cells;
  int size[3];
  // Both start at 0, so the reported range always includes 0.
  float min = 0.0f, max = 0.0f;

  void add(int64_t i, float value) {
    const float v = cells[i] += value;
    if (v < min) min = v;
    if (v > max) max = v;
  }

  // Whether some voxel of the grid can lie within 2 voxels of the shell of radius D around g.
  bool reaches(const Vector& g, float D) const {
    const float* c = &g.x;
    // Squared distances from g to the nearest and the farthest point of the box of voxel centres.
    // The shell misses the grid when even the nearest lies beyond D + 2, or when even the farthest
    // lies within D - 2. For 10 voxels a side, g at 4.5 on each axis and D 20, the farthest is
    // 60.75 against 324, so the grid sits wholly in the hollow.
    double near2 = 0.0, far2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double lo = -double(c[a]), hi = double(size[a] - 1) - double(c[a]);
      const double n = lo > 0.0 ? lo : (hi < 0.0 ? -hi : 0.0);
      const double f = std::fmax(std::fabs(lo), std::fabs(hi));
      near2 += n * n;
      far2 += f * f;
    }
    const double outer = double(D) + 2.0, inner = double(D) - 2.0;
    return near2 <= outer * outer && (inner <= 0.0 || far2 >= inner * inner);
  }

  // One shell of radius D around g: every voxel of the cube trunc(g - D)..trunc(g + D) inside
  // the grid whose distance from the shell e is below 1 gains (1 - e) * amount. Per row only
  // the stretch that can lie within 2 voxels of the shell is visited.
  void shell(const Vector& g, float D, float amount) {
    int lo[3], hi[3];
    const float* c = &g.x;
    // A cube that misses the grid on one axis touches no voxel at all.
    for (int a = 0; a < 3; ++a)
      if (!clipRange(c[a] - D, c[a] + D, size[a], lo[a], hi[a])) return;
    const double outer = double(D) + 2.0, inner = double(D) - 2.0;
    for (int z = lo[2]; z <= hi[2]; ++z) {
      const float dz = float(z) - g.z;
      for (int y = lo[1]; y <= hi[1]; ++y) {
        const float dy = float(y) - g.y;
        const float dyz2 = dy * dy + dz * dz;
        const double o2 = outer * outer - double(dyz2);
        // The whole row passes farther than D + 2 from the centre.
        if (o2 < 0.0) continue;
        const double o = std::sqrt(o2);
        // Half the chord that the outer sphere cuts from this row bounds the stretch; the clipped
        // cube limits it further.
        int from = std::ceil(double(g.x) - o) > double(lo[0]) ? int(std::ceil(double(g.x) - o)) : lo[0];
        int to = std::floor(double(g.x) + o) < double(hi[0]) ? int(std::floor(double(g.x) + o)) : hi[0];
        // The hollow inside the shell, when there is one on this row.
        int gapFrom = to + 1, gapTo = to;
        if (inner > 0.0 && inner * inner - double(dyz2) > 0.0) {
          // Voxels closer to the centre than D - 2 cannot gain anything. On a row through the
          // centre with g.x 10 and D 6, b is 4 and voxels 7 to 13 are skipped.
          const double b = std::sqrt(inner * inner - double(dyz2));
          gapFrom = int(std::floor(double(g.x) - b)) + 1;
          gapTo = int(std::ceil(double(g.x) + b)) - 1;
        }
        // Cells run along x first, then y, then z; the 64-bit product keeps large grids from
        // overflowing int.
        const int64_t row = (int64_t(z) * size[1] + y) * size[0];
        for (int x = from; x <= to; ++x) {
          if (x >= gapFrom && x <= gapTo) {
            // The loop's increment then moves to the first voxel after the hollow.
            x = gapTo;
            continue;
          }
          const float dx = float(x) - g.x;
          // A voxel at distance 3.4 from the centre of a shell of radius 3 has e 0.4 and gains 0.6
          // of the amount. The 2-voxel margins used for skipping are wider than this 1-voxel
          // reach, which leaves room for rounding.
          const float e = std::fabs(std::sqrt(dx * dx + dyz2) - D);
          if (e < 1.0f) add(row + x, (1.0f - e) * amount);
        }
      }
    }
  }
};

}  // namespace

// Must run before buildFog, which takes the grid size, the transform and fogRefusedCells from
// here. The caller's box is changed in place.
void ParticleShaderCommon::setupFogGrid(VolumeShader* volumeShader, const char* name,
                                        float boxMin[3], float boxMax[3], float voxelSize,
                                        float marchStep) {
  (void)name;
  fogVoxelSize = voxelSize;
  fogRefusedCells = 0.0;
  // Nothing gathered: a box at the origin.
  if (!(boxMin[0] <= boxMax[0] && boxMin[1] <= boxMax[1] && boxMin[2] <= boxMax[2]))
    for (int a = 0; a < 3; ++a) boxMin[a] = boxMax[a] = 0.0f;
  // One world unit is added on each axis, so that a flat or empty box still has an extent to
  // divide into cells.
  for (int a = 0; a < 3; ++a) boxMax[a] += 1.0f;

  bool usable = std::isfinite(voxelSize) && voxelSize > 0.0f;
  int res[3] = {0, 0, 0};
  float cell[3] = {1.0f, 1.0f, 1.0f};
  double cells = 1.0;
  for (int a = 0; a < 3 && usable; ++a) {
    const float x = (boxMax[a] - boxMin[a]) * (1.0f / voxelSize);
    // One voxel more than the extent needs, after which the cells are fitted to the box: extent 10
    // with voxel size 0.5 gives 21 voxels of about 0.476.
    const double r = double(std::ceil(x)) + 1.0;
    // Multiplied before the check, so that a refused grid can still report how many cells it asked
    // for.
    cells *= r;
    // The negated test also catches a NaN extent, and the limit keeps the conversion to int in
    // range.
    if (!(x >= 0.0f && r <= double(INT_MAX))) {
      usable = false;
      break;
    }
    res[a] = int(r);
    cell[a] = (boxMax[a] - boxMin[a]) / float(res[a]);
    if (!(cell[a] > 0.0f && std::isfinite(1.0f / cell[a]))) usable = false;
  }
  int64_t bytes = 0;
  // Each product is checked, so the byte count of an accepted grid fits in 64 bits.
  if (usable && (__builtin_mul_overflow(int64_t(res[0]), int64_t(res[1]), &bytes) ||
                 __builtin_mul_overflow(bytes, int64_t(res[2]), &bytes) ||
                 __builtin_mul_overflow(bytes, int64_t(sizeof(float)), &bytes)))
    usable = false;
  if (!usable) {
    // Any nonzero value tells buildFog to refuse. Infinity stands in when no meaningful count
    // exists.
    fogRefusedCells = std::isfinite(voxelSize) && voxelSize > 0.0f && std::isfinite(cells) && cells > 0.0
                          ? cells
                          : INFINITY;
    res[0] = res[1] = res[2] = 0;
  }
  volumeShader->setGridSize(res);

  volumeShader->flags &= ~VolumeFlag::kIdentityTransforms;
  volumeShader->flags |= VolumeFlag::kDiffuse;
  if (liquidShader && (volumeShader->flags & VolumeFlag::kNotGeometry))
    volumeShader->flags |= VolumeFlag::kAtmosphere;
  else
    volumeShader->flags &= ~VolumeFlag::kAtmosphere;
  VolumeRenderParams& rp = volumeShader->renderParams;
  rp.rendstep = marchStep;
  rp.rendshadstep = 3.0f;
  // Negative on purpose of the arithmetic in buildFog: the sign cancels there against the leading
  // minus of each particle's amount.
  rp.smoketransp = -kLn2;
  rp.skiptransp = 0.001f;

  Transform w = VolumeShader::identityTransform();
  if (usable) {
    // Maps a world point to (p - boxMin) / cell: with boxMin 2 and cell 0.5, a point at 3 lands on
    // grid coordinate 2. An unusable grid keeps the identity.
    const float inv[3] = {1.0f / cell[0], 1.0f / cell[1], 1.0f / cell[2]};
    w.m.f[0] = Vector(inv[0], 0.0f, 0.0f);
    w.m.f[1] = Vector(0.0f, inv[1], 0.0f);
    w.m.f[2] = Vector(0.0f, 0.0f, inv[2]);
    w.offs = Vector(-boxMin[0] * inv[0], -boxMin[1] * inv[1], -boxMin[2] * inv[2]);
  }
  // Scaling without the translation.
  Transform scaleOnly = w;
  scaleOnly.offs = Vector(0.0f, 0.0f, 0.0f);
  volumeShader->setTransforms(w, w, scaleOnly);
  toTransform34(w, fogTransforms.transforms[0]);
  toTransform34(w, fogTransforms.transforms[1]);
  toTransform34(scaleOnly, fogTransforms.transforms[2]);
  fogTransforms.value = voxelSize;
}

// Returns false only when the grid is refused or cannot be allocated. After an abort it still
// installs the particles splatted so far and returns true.
bool ParticleShaderCommon::buildFog(VolumeShader* volumeShader, const char* name,
                                    float voxelSize, float multiplier,
                                    const SolArray<Vector, int64_t>& positions,
                                    const SolArray<Vector, int64_t>& velocities,
                                    const SolArray<float, int64_t>& sizes,
                                    LumoUtils::ProgressCallback* progress, bool buildSkipMap,
                                    int skipMapArgument) {
  const char* nm = name ? name : "";
  const int64_t count = positions.count;
  char text[1024];
  std::snprintf(text, sizeof text, "Particle Shader %s - Fog Voxel Size:%f Particles:%d", nm,
                double(voxelSize), progressTotal(count));
  logMessage("[INFO] %s\n", text);
  if (progress) progress->info("%s", text);

  const int* size = volumeShader->gridSize;
  // The previous grid is given up first, so both need not fit in memory together.
  fogGrid.release();
  // A refused size never reaches the allocation; its recorded cell count feeds the message below
  // instead.
  if (fogRefusedCells != 0.0 || !fogGrid.allocate(size, true)) {
    const double cells =
        fogRefusedCells != 0.0 ? fogRefusedCells : double(size[0]) * double(size[1]) * double(size[2]);
    fogGrid.release();
    std::snprintf(text, sizeof text,
                  "Particle Shader %s - Insufficient Memory! Trying to allocate %.1fMB, Fog disabled.",
                  nm, cells * 4.0 / 1048576.0);
    logMessage("[ERROR] %s\n", text);
    if (progress) progress->error("%s", text);
    return false;
  }
  if (progress) {
    std::snprintf(text, sizeof text, "Particle Shader %s - Building Fog (%dx%dx%d voxels)", nm,
                  size[0], size[1], size[2]);
    progress->setTitle(text);
    progress->setTotal(progressTotal(count));
    progress->setProgress(0);
  }

  const VolumeRenderParams& rp = volumeShader->renderParams;
  const float s = 1.0f / rp.smoketransp;
  Transform w;
  volumeShader->getWorldToGrid(0.0f, w);
  const bool moblur = rp.moblur != 0;
  FogSplat splat{fogGrid.holder->values.items, {size[0], size[1], size[2]}};
  bool aborted = false;
  for (int64_t j = 0; j < count && !aborted; ++j) {
    const Vector p = positions.items[j];
    // A particle without a size gets NaN and is rejected below; one without a velocity counts as
    // standing still.
    const float r = j < sizes.count ? sizes.items[j] : NAN;
    const Vector v = j < velocities.count ? velocities.items[j] : Vector(0.0f, 0.0f, 0.0f);
    const float D = r / voxelSize;
    // The amount grows with the radius in voxels and levels off: D 1 gives half of the full amount
    // and D 3 gives 0.9. With multiplier 1 and s at -1 / ln 2, D 1 comes to about 0.72.
    float amount = -(D * D) / (D * D + 1.0f) * s * multiplier;
    Vector g = linear(w, p);
    g = Vector(g.x + w.offs.x, g.y + w.offs.y, g.z + w.offs.z);
    Vector step(0.0f, 0.0f, 0.0f);
    double n = 1.0;
    // Velocities are checked only when they are used, so a bad one does not remove a particle
    // while motion blur is off.
    bool usable = finite3(p) && std::isfinite(r) && (!moblur || finite3(v)) &&
                  std::fabs(D) < kMaxShellRadius && std::isfinite(amount);
    if (usable && moblur) {
      const float m = rp.mbmult, d = rp.shutterLength;
      const Vector L = linear(w, Vector(v.x * d * m, v.y * d * m, v.z * d * m));
      const float length = std::sqrt(L.x * L.x + L.y * L.y + L.z * L.z);
      // About one step for each voxel of motion: a length of 3.2 gives 4 steps of 0.8.
      n = std::ceil(double(length));
      // Covers a particle at rest, whose length is 0, and a NaN length, which is rejected below.
      if (!(n >= 1.0)) n = 1.0;
      step = Vector(float(L.x / n), float(L.y / n), float(L.z / n));
      // Offset from the particle's position to the start of its motion, half a shutter before
      // shutterCentre.
      const float back = m * (rp.shutterCentre - 0.5f * d);
      const Vector o = linear(w, Vector(v.x * back, v.y * back, v.z * back));
      g = Vector(g.x + o.x, g.y + o.y, g.z + o.z);
      // The amount is shared among the steps, so a longer smear is fainter.
      amount = float(amount / n);
      usable = std::isfinite(length) && finite3(step) && finite3(g);
    }
    usable = usable && finite3(g);
    // The motion steps whose cube can reach the grid: at most span of them in a row.
    double first = 0.0, last = n - 1.0, span = INFINITY;
    const float* gc = &g.x;
    const float* sc = &step.x;
    for (int a = 0; a < 3 && usable; ++a) {
      const double lo = -double(D) - 2.0, hi = double(size[a]) + double(D) + 1.0;
      // Without motion along this axis the centre is in reach for every step or for none.
      if (sc[a] == 0.0f) {
        usable = gc[a] >= lo && gc[a] <= hi;
        continue;
      }
      // Solves for the steps at which the centre enters and leaves the reach on this axis. With D
      // 2 and size 9 the reach is -4 to 12; starting at -14 with step 0.5 gives steps 20 to 52. A
      // negative step yields them reversed, hence the swap.
      double k0 = (lo - gc[a]) / sc[a], k1 = (hi - gc[a]) / sc[a];
      if (k0 > k1) std::swap(k0, k1);
      // The range is the overlap of all three axes; floor and ceil only widen it, so no step in
      // reach is lost.
      first = std::fmax(first, std::floor(k0));
      last = std::fmin(last, std::ceil(k1));
      // The crossing itself takes (hi - lo) / step steps, 32 in that example, and the 3 extra
      // allow for rounding at both ends.
      span = std::fmin(span, (hi - lo) / std::fabs(double(sc[a])) + 3.0);
    }
    // Falls below 1 when the axes are never in reach together, and then nothing is splatted.
    const double steps = std::fmin(last - first + 1.0, span);
    if (usable && steps >= 1.0) {
      // Short motions step from the start as they are; long ones jump to the first step.
      int64_t walk = int64_t(first);
      if (first > kSteppedMotion) {
        g = Vector(float(g.x + first * step.x), float(g.y + first * step.y),
                   float(g.z + first * step.z));
        // After the jump g already stands at the first step, so no leading steps remain to be
        // walked.
        walk = 0;
      }
      const int64_t end = walk + int64_t(steps);
      for (int64_t k = 0; k < end; ++k) {
        // Steps before walk only advance g by repeated addition, without touching the grid.
        if (k >= walk && splat.reaches(g, D)) splat.shell(g, D, amount);
        g = Vector(g.x + step.x, g.y + step.y, g.z + step.z);
      }
    }
    if (progress && j % 100 == 0) {
      progress->setProgress(int(j < INT_MAX ? j : INT_MAX));
      progress->update();
      if (progress->getAbort()) aborted = true;
    }
  }

  fogGrid.holder->min = fogGrid.min = splat.min;
  fogGrid.holder->max = fogGrid.max = splat.max;
  // The finished grid becomes the opacity channel of the volume part, with the remap set to the
  // plain 0..1 pair.
  volumeShader->setChannel(nullptr, VolumeShader::kSlotOpacity, fogGrid);
  volumeShader->channelRemap[VolumeShader::kSlotOpacity] = {0.0f, 1.0f};
  // The motion is already smeared into the grid; leaving this on would blur the fog a second time.
  volumeShader->renderParams.moblur = 0;
  if (buildSkipMap && !aborted) volumeShader->buildTransparencyMap(skipMapArgument);
  // Failing to get the light cache is not fatal: the flag is cleared and the fog is kept without
  // it.
  if ((volumeShader->flags & VolumeFlag::kLightCache) && volumeShader->lightCache &&
      !volumeShader->lightCache->allocateGridLightCache(volumeShader, volumeShader->gridSize)) {
    volumeShader->flags &= ~VolumeFlag::kLightCache;
    logMessage("[WARNING] Particle Shader %s - Insufficient Memory for Volume Light Cache! Fog "
               "Light Cache disabled.\n",
               nm);
  }
  if (progress) progress->end();
  return true;
}
