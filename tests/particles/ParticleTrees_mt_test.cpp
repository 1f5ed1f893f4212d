// The particle trees built on the pool's threads: the point spacing equals the one-thread
// build's, and a moving sphere tree answers rays on many threads at once as a brute-force
// search over the spheres does.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "RegisteredThreadManager.h"
#include "Watchdog.h"
#include "particles/ParticleShaderCommon.h"
#include "volume/VolumeShader.h"

using LumoUtils::Vector;

namespace {
// Compares trees built while a thread pool is in scope with simpler references: a point tree built
// without the pool, and a loop over all the spheres for rays through a moving sphere tree. Each
// test fills a Scene, whose volume comes first because common takes its address, and then calls
// buildParticleTree. The ray threads start only after the build has ended and its manager is gone.
// They share the finished tree and the sphere array, and each writes only its own element of the
// error counts.
struct Scene {
  VolumeShader volume;
  ParticleShaderCommon common{&volume};
};
}  // namespace

TEST(ParticleTreesThreads, ParallelPointBuildGivesTheSameSpacing) {
  soltest::withWatchdog([] {
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(0.0f, 50.0f);
    std::vector<Vector> pts(30000);
    for (Vector& p : pts) p = Vector(u(rng), u(rng), u(rng));
    Scene one, many;
    for (const Vector& p : pts) {
      one.common.points.appendItem(PointPRT{p, 0.1f});
      many.common.points.appendItem(PointPRT{p, 0.1f});
    }
    one.common.buildParticleTree(&one.volume);
    {
      soltest::RegisteredThreadManager tm;
      many.common.buildParticleTree(&many.volume);
      EXPECT_GE(many.common.pointTree.parallelDepth, 0);
    }
    // Asks for exact equality: the step is a computed float, and splitting the build over threads
    // must not change even its last bit.
    EXPECT_EQ(many.volume.renderParams.rendstep, one.volume.renderParams.rendstep);
    EXPECT_EQ(many.volume.gridBox.pmax.x, one.volume.gridBox.pmax.x);
  });
}

TEST(ParticleTreesThreads, MovingSphereTreeAnswersRaysOnManyThreads) {
  soltest::withWatchdog([] {
    Scene s;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f), rr(0.2f, 0.6f), sp(-2.0f, 2.0f);
    for (int i = 0; i < 3000; ++i) {
      PRT p;
      p.position = Vector(u(rng), u(rng), u(rng));
      p.radius = rr(rng);
      p.squaredRadius = p.radius * p.radius;
      s.common.spheres.appendItem(p);
      // Odd spheres move along y only, even ones in any direction.
      s.common.velocities.appendItem(i % 2 ? Vector(0, sp(rng), 0) : Vector(sp(rng), sp(rng), sp(rng)));
    }
    s.common.mode = 1;
    s.volume.renderParams.moblur = 1;
    s.volume.renderParams.shutterLength = 1.0f;
    {
      soltest::RegisteredThreadManager tm;
      s.common.buildParticleTree(&s.volume);
    }
    ASSERT_EQ(s.common.outOfMemory.load(), 0);
    const SphereTree& tree = s.common.sphereTree;
    std::vector<int> wrong(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 r(unsigned(100 + t));
        std::uniform_real_distribution<float> d(-1.0f, 1.0f), t01(0.0f, 0.999f);
        for (int k = 0; k < 300; ++k) {
          const Vector o(d(r) * 12, d(r) * 12, d(r) * 12), dir(d(r), d(r), d(r));
          const float time = t01(r);
          SOLUtils::SolKDTree::Ray ray;
          ray.set(o, dir, 0.0f, 30.0f);
          const int got = tree.root.intersectRay(&tree, ray, nullptr, time, nullptr);
          float best = 30.0f;
          int want = -1;
          for (int i = 0; i < s.common.spheres.count; ++i) {
            SOLUtils::SolKDTree::Ray one;
            // The window ends at the best hit so far, so an accepted sphere is nearer than those
            // before it. With hits at 12, 7 and 9, the end goes from 30 to 12 to 7, and the third
            // sphere is refused.
            one.set(o, dir, 0.0f, best);
            if (tree.intersect(i, one, time)) {
              best = one.tmax;
              want = i;
            }
          }
          if (got != want) ++wrong[t];
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[t], 0) << t;
  });
}
