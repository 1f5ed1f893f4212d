// Many threads querying one updated tree at once: ray casts, nearest faces, closest points,
// normals and inside tests, each checked against the answer found on one thread beforehand.
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>
#include "MeshFixtures.h"
#include "Watchdog.h"

using namespace meshtest;
using LumoUtils::Vector;

namespace {

// All results of one query. The normal is set only when hit is a face, so it is compared only
// then.
struct Answer {
  int hit, kind;
  float t;
  Vector normal;
  int nearest;
  bool inside;
};

Answer ask(const MeshTreeMax& tree, const Point3& o, const Point3& d) {
  Answer a{};
  a.hit = castRay(tree, o, d, &a.kind, &a.t);
  if (a.hit >= 0) {
    SOLUtils::SolKDTree::Ray ray;
    // The second ray ends at the distance just found, so the normal is asked for at the hit
    // itself.
    ray.set(Vector(o.x, o.y, o.z), Vector(d.x, d.y, d.z), 0.0f, a.t);
    a.normal = tree.getNormal(a.hit, ray);
  }
  SOLUtils::SolKDTree::PT near[1];
  a.nearest = tree.findNearest(Vector(o.x, o.y, o.z), near, 1, 10.0f, nullptr) ? near[0].index : -1;
  a.inside = tree.isInside(Vector(o.x, o.y, o.z), 0.0f);
  return a;
}

TEST(MeshTreeMaxThreads, ManyThreadsQueryOneTree) {
  soltest::withWatchdog([] {
    MeshNode n(4390);
    makeSphere(n.tri.mesh, 1.0f, 40, 60);
    MeshTreeMax* tree = createMeshTreeMax(&n.node, true, 0);
    ASSERT_EQ(tree->Update(0), 1);
    std::mt19937 rng(4390);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    std::vector<Point3> origins, dirs;
    std::vector<Answer> want;
    for (int i = 0; i < 600; ++i) {
      origins.push_back(Point3(u(rng), u(rng), u(rng)));
      dirs.push_back(Point3(u(rng), u(rng), u(rng)));
      // Answered before any thread starts, which makes these the reference.
      want.push_back(ask(*tree, origins.back(), dirs.back()));
    }
    // One counter per thread, so counting needs no lock; they are read only after the joins.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
      threads.emplace_back([&, k] {
        for (int round = 0; round < 3; ++round)
          for (size_t i = size_t(k); i < origins.size() + size_t(k); ++i) {
            // Thread k starts at query k and wraps around, so the threads tend to be at different
            // queries: thread 3 runs 3..599, then 0..2.
            const size_t j = i % origins.size();
            const Answer a = ask(*tree, origins[j], dirs[j]);
            const Answer& w = want[j];
            // Floats are compared exactly, because the same query on an unchanged tree must repeat
            // the same arithmetic.
            if (a.hit != w.hit || a.kind != w.kind || a.t != w.t || a.nearest != w.nearest || a.inside != w.inside ||
                (a.hit >= 0 && (a.normal.x != w.normal.x || a.normal.y != w.normal.y || a.normal.z != w.normal.z)))
              ++wrong[size_t(k)];
          }
      });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 8; ++k) EXPECT_EQ(wrong[size_t(k)], 0) << "thread " << k;
  });
}

}  // namespace
