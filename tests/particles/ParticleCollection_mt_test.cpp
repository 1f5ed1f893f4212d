// Particle collection on several jobs: the result equals the one-job result, thinning does not
// depend on the split, and each channel is prepared once by the job its rule names.
#include <gtest/gtest.h>

#include <vector>

#include "CollectHarness.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"

using LumoUtils::Vector;
using ptest::CollectingShader;
using ptest::VectorSource;

namespace {

// Runs the same synthetic particles through collection on one job and on several, and compares the
// outputs value by value. Collect builds a shader for the run and flattens its spheres, points,
// velocities and ages into plain float lists, so a difference in order shows up as well as one in
// value. A second test counts how often a channel of the source is prepared, and by which job.
// Both tests run under a watchdog with a registered thread pool alive around the jobs.
void fill(VectorSource& src, int n) {
  for (int i = 0; i < n; ++i)
    src.add(Vector(float(i), float(i % 11), 0.5f), 0.2f + 0.001f * float(i % 97), 5 + 13 * i,
            Vector(0.3f * float(i % 5), 0, 1), float(i % 9));
}

struct Result {
  std::vector<float> spheres, velocities, ages, points;
};

// Copies the shared lists into a source of its own, so a run starts with new preparation counters
// and leaves the input unchanged.
Result collect(const VectorSource& shared, int mode, int jobs, float cntmul) {
  VectorSource src;
  src.positions = shared.positions;
  src.velocities = shared.velocities;
  src.sizes = shared.sizes;
  src.agesV = shared.agesV;
  src.ids = shared.ids;
  CollectingShader s;
  s.mode = mode;
  s.source = &src;
  s.params.moblur = 1;
  s.params.mbmult = 1.0f;
  s.params.shutterLength = 1.0f;
  s.params.velocityElement = 1;
  s.settings.cntmul = cntmul;
  s.settings.pvar = 0.4f;
  s.settings.vertoffs = 0.1f;
  s.settings.collectAges = true;
  s.settings.mbstep = 0.25f;
  s.settings.mblimit = 6;
  s.run(0, jobs);
  EXPECT_EQ(s.threadCount, jobs);
  Result r;
  for (int i = 0; i < s.spheres.count; ++i) {
    const PRT& p = s.spheres.items[i];
    r.spheres.insert(r.spheres.end(), {p.position.x, p.position.y, p.position.z, p.radius, p.weight});
  }
  for (int i = 0; i < s.points.count; ++i) {
    const PointPRT& p = s.points.items[i];
    r.points.push_back(p.radius);  // positions carry each job's own seed
  }
  // The y component is left out: fill gives every velocity y = 0.
  for (int i = 0; i < s.velocities.count; ++i)
    r.velocities.insert(r.velocities.end(), {s.velocities.items[i].x, s.velocities.items[i].z});
  r.ages.assign(s.ages.items, s.ages.items + s.ages.count);
  return r;
}

}  // namespace

TEST(ParticleCollectionMT, ManyJobsGiveTheOneJobResult) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    VectorSource src;
    fill(src, 20000);
    for (int mode : {1, 3}) {
      for (float cntmul : {1.0f, 0.5f}) {
        const Result one = collect(src, mode, 1, cntmul);
        // Without this check two empty results would compare equal and prove nothing.
        EXPECT_FALSE(mode == 1 ? one.spheres.empty() : one.points.empty());
        for (int jobs : {2, 7, 12}) {
          const Result many = collect(src, mode, jobs, cntmul);
          // Vector equality is exact and ordered, so the jobs' parts must join in source order.
          EXPECT_EQ(many.spheres, one.spheres) << mode << " " << jobs;
          EXPECT_EQ(many.points, one.points) << mode << " " << jobs;
          EXPECT_EQ(many.velocities, one.velocities);
          EXPECT_EQ(many.ages, one.ages);
        }
      }
    }
  });
}

TEST(ParticleCollectionMT, EachChannelIsPreparedOnceByItsJob) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    for (int jobs : {1, 2, 3, 5, 7}) {
      VectorSource src;
      fill(src, 100);
      CollectingShader s;
      s.mode = 0;
      s.source = &src;
      s.params.moblur = 1;
      // Thinning needs the ids and size by age needs the ages; without such settings those
      // channels stay unprepared.
      s.settings.cntmul = 0.5f;
      s.settings.szmulPa = true;
      s.run(0, jobs);
      for (int c = 0; c < VectorSource::kChannels; ++c) {
        EXPECT_EQ(src.prepared[c].load(), 1) << jobs << " " << c;
        // With three jobs, channels 0 and 3 both fall to job 0.
        EXPECT_EQ(src.preparedBy[c].load(), c % jobs) << jobs << " " << c;
      }
    }
  });
}
