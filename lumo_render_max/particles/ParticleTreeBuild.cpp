// buildParticleTree: the point tree with the mean point spacing as the march steps (mode 3),
// or the sphere tree, moving with the spheres under motion blur (modes 0 to 2).
#include <cmath>

#include "Log.h"
#include "ParticleRandom.h"
#include "ParticleShaderCommon.h"
#include "volume/VolumeShader.h"

using LumoUtils::Box;
using LumoUtils::Vector;
using SOLUtils::SolKDTree;

namespace {
constexpr int kSpacingSamples = 1000;

// Takes six floats, the minimum corner first and then the maximum. Doubles keep the squares of
// large extents from overflowing.
double diagonal(const float* box) {
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double e = double(box[3 + k]) - double(box[k]);
    d2 += e * e;
  }
  return std::sqrt(d2);
}

Box boxOf(const float* b) { return Box(Vector(b[0], b[1], b[2]), Vector(b[3], b[4], b[5])); }

// The mean distance from 1000 sampled points to their nearest other point, and how many of
// them had one closer than 0.001.
double meanSpacing(const PointTree& tree, int n, int& bad) {
  // A fixed seed makes the same points give the same step in each build.
  uint32_t seed = 16941351u;
  double sum = 0.0;
  bad = 0;
  for (int s = 0; s < kSpacingSamples; ++s) {
    const uint32_t s1 = lcg(seed), s2 = lcg(s1);
    seed = s2;
    const uint32_t v = (s2 & 0xFFFF0000u) | (s1 >> 16);
    // n must not be 0 here. A point may be drawn more than once, so sets smaller than the sample
    // count work too.
    const int index = int(v % uint32_t(n));
    // Without the skip each point would find itself at distance 0.
    SolKDTree::Skip self(index);
    SolKDTree::PT nearest;
    if (tree.findNearest(tree.getPoint(index), &nearest, 1, 1e17f, &self) < 1) continue;
    const double d = std::sqrt(double(nearest.d2));
    sum += d;
    if (d < 0.001) ++bad;
  }
  return sum / kSpacingSamples;
}
}  // namespace

// Mode 3 builds the point tree and derives box, steps and light slots from it; the other modes
// build the sphere tree and take its box. A failed or aborted build returns before the shader's
// box, steps and transforms are touched.
void ParticleShaderCommon::buildParticleTree(VolumeShader* shader) {
  logMessage("#build tree %x mode:%d\n", unsigned(uintptr_t(this)), mode);
  if (!shader) {
    logMessage("[ERROR] ParticleShaderCommon::buildParticleTree without a volume shader\n");
    return;
  }
  shader->renderParams.particleVelocities = 1;
  pointLightCache.clear();
  for (int i = 0; i < 2; ++i) {
    marchSteps[i].store(0, std::memory_order_relaxed);
    collectedPoints[i].store(0, std::memory_order_relaxed);
    marchCycles[i].store(0, std::memory_order_relaxed);
  }

  if (mode == 3) {
    const int n = points.count;
    logMessage("#point tree n:%d\n", n);
    if (n <= 0) return;
    if (!pointTree.build(n, false, true, ptSizeExtra == 0.0f)) {
      outOfMemory.store(1);
      logMessage("ParticleShaderCommon::buildParticleTree 1 out of memory\n");
      return;
    }
    // An abort is the answer of PointTree::progress, not a lack of memory, so outOfMemory stays as
    // it is.
    if (pointTree.isAborted()) {
      logMessage("#point tree aborted \n");
      return;
    }
    const float* tb = pointTree.root.box;
    // Each side moves out by a thousandth of the diagonal: 0.2 for a diagonal of 200. Points on
    // the tree's border thus lie inside the grid box.
    const float pad = float(0.001 * diagonal(tb));
    shader->gridBox = Box(Vector(tb[0] - pad, tb[1] - pad, tb[2] - pad),
                          Vector(tb[3] + pad, tb[4] + pad, tb[5] + pad));
    int bad = 0;
    double step = 1.0;
    // A single point has no neighbour to measure, so its step stays 1.
    if (n >= 2) {
      step = meanSpacing(pointTree, n, bad);
      // Coincident points give no spacing: a thousandth of the padded box's diagonal, or 1.
      if (!(step > 0.0) || !std::isfinite(step)) {
        const Box& g = shader->gridBox;
        const float gb[6] = {g.pmin.x, g.pmin.y, g.pmin.z, g.pmax.x, g.pmax.y, g.pmax.z};
        step = 0.001 * diagonal(gb);
        // The check is made on the float because the render parameters store one: a tiny positive
        // double could become 0 there and give a march step of no length.
        if (!(float(step) > 0.0f) || !std::isfinite(float(step))) step = 1.0;
      }
    }
    shader->renderParams.rendstep = float(step);
    // The second step is twice the first: a mean spacing of 0.25 gives 0.25 and 0.5.
    shader->renderParams.rendshadstep = float(2.0 * step);
    logMessage("# point mode spec. n:%d step:%f badprt:%d bbox %f %f %f / %f %f %f\n", n, step,
               bad, tb[0], tb[1], tb[2], tb[3], tb[4], tb[5]);
    shader->flags |= VolumeFlag::kDiffuse | VolumeFlag::kGridBound;
    if (shader->flags & VolumeFlag::kLightCache) {
      const LCprt unlit;
      // Slots left from an earlier set of points would refer to cache entries that were cleared
      // above.
      pointLightSlots.clearAndFree();
      // Without slots every point stays unlit in the cache.
      if (!pointLightSlots.setSize(n, &unlit, true))
        logMessage("[ERROR] ParticleShaderCommon::buildParticleTree: no light slots for %d points\n", n);
    }
    return;
  }

  const int n = spheres.count;
  if (!sphereTree.build(n, shader->renderParams.moblur != 0, true, false)) {
    outOfMemory.store(1);
    logMessage("ParticleShaderCommon::buildParticleTree 2 out of memory\n");
    return;
  }
  const float* tb = sphereTree.root.box;
  logMessage("#particles %d, negativeDisplacement:%d bbox:%f %f %f / %f %f %f\n", n,
             negDisplacements.count, tb[0], tb[1], tb[2], tb[3], tb[4], tb[5]);
  // Identity transforms make grid space the space of the sphere positions, so the tree's box can
  // serve as the grid box unchanged.
  const LumoUtils::Transform id = VolumeShader::identityTransform();
  shader->setTransforms(id, id, id);
  shader->gridBox = boxOf(tb);
  // No spheres means no usable bounds, so a flag left by an earlier build has to be cleared as
  // well.
  if (n > 0) shader->flags |= VolumeFlag::kGridBound;
  else shader->flags &= ~uint32_t(VolumeFlag::kGridBound);
}
