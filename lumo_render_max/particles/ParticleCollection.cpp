// Collection of one particle system's particles into spheres, points or the gathered arrays:
// channel preparation spread over the jobs, the per-particle filters, the point copies along
// the motion, and the merge in job order.
#include <cmath>
#include <cstring>

#include "Log.h"
#include "ParticleDisplacement.h"
#include "ParticleRandom.h"
#include "ParticleShaderCommon.h"
#include "ParticleSource.h"
#include "volume/VolumeShader.h"

using LumoUtils::Vector;
using SOLUtils::Job;
using SOLUtils::SolArray;

namespace {

// The pass arrives in job->param. Direct reads the source and fills the render arrays. Gather
// reads the source and fills the mult arrays and the shared box. Transfer reads the mult arrays
// back and fills the render arrays.
enum { kPassDirect = 0, kPassGather = 1, kPassTransfer = 2 };

// An index from a float, clamped in floating point to lo..hi (NaN gives lo).
int clampedIndex(double v, int lo, int hi) {
  // Written as a negated comparison because NaN fails every comparison and so ends up at lo.
  if (!(v > double(lo))) return lo;
  if (v >= double(hi)) return hi;
  // Reached only for values strictly between lo and hi, so the conversion cannot overflow. With
  // bounds 0..4, 7.3 gives 4 and 2.9 gives 2.
  return int(v);
}

// Each job fills its own copy without locking; the shared arrays are touched only during the job's
// turn at the end.
struct JobLocals {
  SolArray<PRT, int> spheres;
  SolArray<PointPRT, int> points;
  SolArray<Vector, int> velocities;
  SolArray<Vector, int> negDisplacements;
  SolArray<float, int> ages;
  SolArray<Vector, int64_t> positionsG;
  SolArray<Vector, int64_t> velocitiesG;
  SolArray<float, int64_t> sizesG;
  SolArray<float, int64_t> agesG;
  SolArray<int64_t, int64_t> idsG;
  // The box starts inverted, so the first particle sets both sides, and a job that gathered
  // nothing leaves the shared box unchanged when merged.
  float boxMin[3] = {1e20f, 1e20f, 1e20f};
  float boxMax[3] = {-1e20f, -1e20f, -1e20f};
  bool failed = false;

  // After the first failed append every later add does nothing, the particle loop ends and the
  // merge is skipped, so arrays of unequal length never reach the shared ones.
  template <class A, class T>
  void add(A& array, const T& value) {
    if (!failed && !array.appendItem(value)) failed = true;
  }
};

template <class A>
bool appendAll(A& to, const A& from) {
  // An empty source counts as success without calling append.
  return from.count == 0 || to.append(from, true);
}

// Spheres carry their samples: appended one by one so that each record is deep-copied.
bool appendSpheres(SolArray<PRT, int>& to, const SolArray<PRT, int>& from) {
  for (int i = 0; i < from.count; ++i)
    if (!to.appendItem(from.items[i])) return false;
  return true;
}

}  // namespace

// Replaces one point by copies spread along its motion over the shutter and returns how many were
// made; the caller repeats the age that many times. A velocity is appended for each copy, so both
// arrays stay parallel.
int pointMotionBlur(const VolumeRenderParams& params, int mblimit, float mbstep,
                    const Vector& position, const Vector& velocity, uint32_t& seed, float size,
                    SolArray<PointPRT, int>& points, bool storeVelocity,
                    SolArray<Vector, int>& velocities, bool* ok) {
  const float m = params.mbmult;
  const Vector v(velocity.x * m, velocity.y * m, velocity.z * m);
  bool good = true;
  if (params.moblur && mblimit > 1) {
    const float d = params.shutterLength;
    const Vector L(v.x * d, v.y * d, v.z * d);
    // The motion length measured in units of mbstep, computed in double so that squaring large
    // components does not overflow.
    const double x = std::sqrt(double(L.x) * L.x + double(L.y) * L.y + double(L.z) * L.z) *
                     (1.0 / double(mbstep));
    const double f = std::floor(x);
    if (f >= 1.0) {  // NaN fails here
      // One copy more than the whole steps covered, capped at mblimit: a length of 3.5 steps gives
      // 4 copies, or 3 with a limit of 3. The cap is compared in double before the conversion, so
      // an infinite length also gives mblimit.
      const int n = f + 1.0 >= double(mblimit) ? mblimit : int(f) + 1;
      // Dividing by the square root keeps the summed squared radius equal to size squared: size 2
      // in 4 copies gives radius 1 each.
      const float r = size / std::sqrt(float(n));
      const float o = params.shutterCentre;
      // Half a motion before the place reached at shutterCentre, so the copies lie centred on that
      // place.
      const Vector start(position.x + v.x * o - 0.5f * L.x, position.y + v.y * o - 0.5f * L.y,
                         position.z + v.z * o - 0.5f * L.z);
      for (int k = 0; k < n; ++k) {
        if (storeVelocity) good = velocities.appendItem(v) && good;
        seed = lcg(seed);
        // Copy k is jittered within the k-th of n equal stretches, which avoids clumps: k 1 of 4
        // with a random value of 0.5 gives t 0.375.
        const float t = float((k + unitValue(seed)) / n);
        PointPRT p{Vector(start.x + L.x * t, start.y + L.y * t, start.z + L.z * t), r};
        good = points.appendItem(p) && good;
      }
      if (ok) *ok = good;
      return n;
    }
  }
  // Motion blur off, a limit of 1 or less, a motion shorter than one step and a NaN length all end
  // here with a single point of full size.
  if (storeVelocity) good = velocities.appendItem(v) && good;
  good = points.appendItem(PointPRT{position, size}) && good;
  if (ok) *ok = good;
  return 1;
}

// Every job runs this at the same time in four phases: channel preparation, a barrier, the
// particle loop into local arrays, and a merge in job order.
void ParticleShaderCommon::collectParticles(
    Job* job, VolumeRenderParams* renderParams, double time, ParticleSource* source,
    bool displace, float vertoffs, ParticleDisplacement* displacement, float baseSize,
    const SolArray<int>* indexList, const Vector* originOffset, bool collectAges, int upAxis,
    float ageScale, float szlimit, bool szmulPa, float szmul, float szadd, float cntmul,
    float pvar, float szvar, float szdist, bool ignoresize, float mbstep, int mblimit) {
  const int pass = job->param;
  const bool transfer = pass == kPassTransfer;
  const bool gather = pass == kPassGather;
  const int n = threadCount > 0 ? threadCount : 1;
  const int j = job->index;
  // These three settings draw random values from a hash of the particle's id, so the id channel
  // has to be ready before the loop.
  const bool needIds = (pvar != 0.0f && mode == 1) || cntmul != 1.0f || szvar != 0.0f;
  const Vector zero(0.0f, 0.0f, 0.0f);
  const Vector origin = originOffset ? *originOffset : zero;
  if (upAxis < 0 || upAxis > 2) upAxis = 2;

  // The modulo deals five preparations out to however many jobs exist. With 2 jobs, job 0 takes
  // positions, velocities and ages, and job 1 takes sizes and ids; with one job it takes them all.
  // Transfer does not read the source and skips this.
  if (!transfer) {
    if (j == 0) source->preparePositions(time, this);
    if (j == 1 % n && !ignoresize) source->prepareSizes(time, this);
    if (j == 2 % n && (renderParams->moblur || renderParams->velocityElement)) {
      source->prepareVelocities(time, this);
      if (!source->hasVelocities()) renderParams->velocityElement = 0;
    }
    if (j == 3 % n && needIds) source->prepareIds(time);
    if (j == 4 % n && (collectAges || szmulPa)) source->prepareAges(time);
  }
  // No job may read a channel before the job preparing it has finished. A nonzero result skips the
  // loop, but the job still goes on to the turn taking below.
  bool stopped = jobBarrier() != 0;
  // Read after the barrier: the job that prepares velocities may have cleared the output.
  const bool storeVelocity = renderParams->velocityElement != 0;
  const bool velocitiesNeeded = renderParams->moblur || storeVelocity;

  JobLocals local;
  uint32_t pointSeed = 953474u;
  // The list is ignored in transfer, because the gathered arrays were already filled through it
  // and are indexed directly.
  const bool useList = !transfer && indexList && indexList->count > 0;
  for (int64_t i = job->start; !stopped && !local.failed && i < job->end; ++i) {
    progressCounter.fetch_add(1, std::memory_order_relaxed);
    if (i % 4096 == 0 && isAborted()) {
      stopped = true;
      break;
    }
    int index = int(i);
    if (useList) {
      if (i < 0 || i >= indexList->count) continue;
      index = indexList->items[i];
    }
    // The index serves as the id unless the source supplies another.
    int32_t id = index;
    if (!transfer) source->identity(index, &id);
    float size = baseSize;
    Vector position;
    uint32_t h = 0;
    float age = 0.0f;
    bool hasAge = false;
    if (transfer) {
      if (i >= multPositions.count || i >= multSizes.count) continue;
      position = multPositions.items[i];
      size = multSizes.items[i];
    } else {
      // Thinning compares a hash of the id with cntmul, so the choice follows the particle and not
      // its position in the job: with cntmul 0.25, a particle whose value is 0.3 is dropped.
      h = idHash(uint32_t(id) + 345045u);
      if (unitValue(h) > double(cntmul)) continue;
      float p[3];
      source->position(index, p);
      position = Vector(p[0] - origin.x, p[1] - origin.y, p[2] - origin.z);
      // A NaN or infinity in any coordinate makes the sum non-finite, so one test covers all
      // three.
      if (!std::isfinite(position.x + position.y + position.z)) continue;
      if (!ignoresize) source->size(index, &size);
      float multiplier = szmul;
      if (szmulPa || collectAges) hasAge = source->age(index, &age);
      // The scaled age picks a table entry, clamped to the first and last. A particle without an
      // age keeps szmul.
      if (szmulPa && hasAge && sizeByAge.count > 0)
        multiplier = sizeByAge.items[clampedIndex(double(age) * ageScale, 0, sizeByAge.count - 1)];
      if (ignoresize) {
        // The multiplier itself becomes the size here; szadd and the random variation do not
        // apply.
        size = multiplier;
      } else {
        size = size * multiplier + szadd;
        if (szvar != 0.0f) {
          // The factor equals 1 + szvar * w: szvar 0.5 and w 0.4 give 1.2. Advancing h once more
          // draws a different value from the one used for thinning.
          const float w = std::pow(float(unitValue(lcg(h))), szdist);
          size = size * ((szvar + 1.0f) * w + (1.0f - w));
        }
      }
      // The negated test drops NaN along with zero, negative and vanishing sizes.
      if (!(size >= 1e-18f)) continue;
    }
    // The two filters split at szlimit without overlap: a size equal to the limit passes 0x8 and
    // is dropped by 0x4.
    if ((flags & 0x8) && size > szlimit) continue;
    if ((flags & 0x4) && size <= szlimit) continue;
    bool displaced = false;
    Vector delta = zero;
    // Gathered positions have already been through the inside test and the displacement; running
    // them again in transfer would move each particle twice.
    if (!transfer) {
      if (liquidFrame && liquidShader && (flags & 0x3)) {
        // Flag 0x1 drops particles under the surface and 0x2 those outside it. The test uses the
        // position before displacement.
        const bool inside = liquidShader->isUnderSurface(liquidFrame, position, 0.0f);
        if (inside ? (flags & 0x1) : (flags & 0x2)) continue;
      }
      if (displace && displacement) {
        // The displacement works from world positions, so the origin subtracted earlier is added
        // back for this lookup only.
        const Vector q(position.x + origin.x, position.y + origin.y, position.z + origin.z);
        const float(&m)[4][3] = displacement->worldToDisplacement;
        const Vector p(q.x * m[0][0] + q.y * m[1][0] + q.z * m[2][0] + m[3][0],
                       q.x * m[0][1] + q.y * m[1][1] + q.z * m[2][1] + m[3][1],
                       q.x * m[0][2] + q.y * m[1][2] + q.z * m[2][2] + m[3][2]);
        Vector d = zero;
        displacement->displace(&d, upAxis, p, -1.0f, j);
        const float(&r)[3][3] = displacement->displacementToWorld;
        // An offset has no place of its own, so it is brought back with the rotation alone,
        // without a translation.
        delta = Vector(d.x * r[0][0] + d.y * r[1][0] + d.z * r[2][0],
                       d.x * r[0][1] + d.y * r[1][1] + d.z * r[2][1],
                       d.x * r[0][2] + d.y * r[1][2] + d.z * r[2][2]);
        position = Vector(position.x + delta.x, position.y + delta.y, position.z + delta.z);
        displaced = true;
      }
      if (vertoffs != 0.0f) {
        (&position.x)[upAxis] += vertoffs;
        displaced = true;
      }
    }
    auto sourceVelocity = [&]() {
      float v[3] = {0.0f, 0.0f, 0.0f};
      source->velocity(index, v);
      return Vector(v[0], v[1], v[2]);
    };
    auto ageValue = [&]() {
      if (transfer) return i < multAges.count ? multAges.items[i] : 0.0f;
      return hasAge ? age : 0.0f;
    };
    if (gather) {
      // The box covers the sphere plus a tenth of its radius: centre 5 and size 1 cover 3.9 to
      // 6.1.
      const float e = 1.1f * size;
      const float* pc = &position.x;
      for (int a = 0; a < 3; ++a) {
        if (pc[a] - e < local.boxMin[a]) local.boxMin[a] = pc[a] - e;
        if (pc[a] + e > local.boxMax[a]) local.boxMax[a] = pc[a] + e;
      }
      local.add(local.positionsG, position);
      // Stored without mbmult; the transfer pass applies it, so the factor counts once.
      if (velocitiesNeeded) local.add(local.velocitiesG, sourceVelocity());
      local.add(local.sizesG, size);
      if (collectAges) local.add(local.agesG, ageValue());
      local.add(local.idsG, int64_t(id));
    } else if (mode == 3) {
      Vector v = zero;
      if (velocitiesNeeded)
        v = transfer ? (i < multVelocities.count ? multVelocities.items[i] : zero)
                     : sourceVelocity();
      bool ok = true;
      // The velocity goes in unscaled because pointMotionBlur multiplies by mbmult itself.
      const int copies = pointMotionBlur(*renderParams, mblimit, mbstep, position, v, pointSeed,
                                         size, local.points, storeVelocity, local.velocities, &ok);
      if (!ok) local.failed = true;
      if (collectAges)
        for (int c = 0; c < copies; ++c) local.add(local.ages, ageValue());
    } else if (mode >= 0 && mode <= 2) {
      PRT s;
      s.position = position;
      s.radius = size;
      s.squaredRadius = size * size;
      // The weight runs from size upwards with pvar: size 2, pvar 0.5 and a random value of 0.4
      // give 2.4.
      s.weight = (1.0f + float(unitValue(idHash(uint32_t(id)))) * pvar) * size;
      local.add(local.spheres, s);
      if (velocitiesNeeded) {
        Vector v = transfer ? (i < multVelocities.count ? multVelocities.items[i] : zero)
                            : sourceVelocity();
        const float m = renderParams->mbmult;
        local.add(local.velocities, Vector(v.x * m, v.y * m, v.z * m));
      }
      if (collectAges) local.add(local.ages, ageValue());
      // The flag depends only on the call's arguments, so within one pass either every sphere gets
      // an entry or none does, which keeps this array parallel to spheres.
      if (displaced) local.add(local.negDisplacements, Vector(-delta.x, -delta.y, -delta.z));
    }
  }

  if (local.failed) {
    outOfMemory.store(1);
    logMessage("[ERROR] collectParticles: out of memory in job %d\n", j);
  }
  // Taking turns makes the merged order follow the particle range, whichever job finishes first. A
  // nonzero result leaves without merging.
  if (job->waitTurn() != 0) return;
  if (!stopped && !local.failed) {
    bool ok = true;
    if (gather) {
      ok = appendAll(multPositions, local.positionsG) && appendAll(multVelocities, local.velocitiesG) &&
           appendAll(multSizes, local.sizesG) && appendAll(multAges, local.agesG) &&
           appendAll(multIds, local.idsG);
      for (int a = 0; a < 3; ++a) {
        if (local.boxMin[a] < bboxMin[a]) bboxMin[a] = local.boxMin[a];
        if (local.boxMax[a] > bboxMax[a]) bboxMax[a] = local.boxMax[a];
      }
    } else {
      ok = appendSpheres(spheres, local.spheres) && appendAll(points, local.points) &&
           appendAll(velocities, local.velocities) && appendAll(ages, local.ages) &&
           appendAll(negDisplacements, local.negDisplacements);
    }
    if (!ok) {
      // A failed growth has emptied one shared array: empty its siblings too, so that the
      // arrays read together keep equal lengths.
      if (gather) {
        multPositions.clearAndFree();
        multVelocities.clearAndFree();
        multSizes.clearAndFree();
        multAges.clearAndFree();
        multIds.clearAndFree();
      } else {
        spheres.clearAndFree();
        points.clearAndFree();
        velocities.clearAndFree();
        ages.clearAndFree();
        negDisplacements.clearAndFree();
      }
      outOfMemory.store(1);
      logMessage("[ERROR] collectParticles: out of memory while merging job %d\n", j);
    }
  }
  // A stopped or failed job passes its turn too; otherwise the next job would keep waiting.
  job->passTurn();
}
