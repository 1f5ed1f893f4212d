// The particle render preparation with real job threads: settings read only on the preparing
// thread, the same particles on one job and on all jobs, and two shaders preparing from two
// threads never inside the preparation together.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ParticleRenderPrepHarness.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"

namespace {

// Position, radius, squared radius and weight of every sphere in order.
std::vector<float> spheresOf(const ParticleShaderCommon& c) {
  std::vector<float> out;
  for (int i = 0; i < c.spheres.count; ++i) {
    const PRT& p = c.spheres.items[i];
    out.insert(out.end(), {p.position.x, p.position.y, p.position.z, p.radius, p.squaredRadius, p.weight});
  }
  return out;
}

// A host whose settings reads note whether another preparation is inside at the same time.
struct OverlapHost : host::ParticleShaderHost {
  std::atomic<int>* inside = nullptr;
  std::atomic<int>* overlaps = nullptr;
  float getFloat(const char* name, int t) override {
    if (inside->fetch_add(1) != 0) overlaps->fetch_add(1);
    std::this_thread::yield();
    const float v = host::ParticleShaderHost::getFloat(name, t);
    inside->fetch_sub(1);
    return v;
  }
};

}  // namespace

TEST(ParticleRenderPrepMT, SettingsOnThePreparingThreadAndJobCountIndependent) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    std::vector<float> reference;
    for (bool single : {true, false}) {
      prep::Scene s(3000);
      s.host.ints["mode"] = 1;
      s.host.floats["pvar"] = 0.3f;
      s.host.floats["szvar"] = 0.2f;
      struct SingleSource : prep::Scene::NamedSource {
        using NamedSource::NamedSource;
        bool single = false;
        int prepareCollection(void* a, int t, int r, bool* singleThreaded, SOLUtils::SolArray<int>* l) override {
          *singleThreaded = single;
          return NamedSource::prepareCollection(a, t, r, singleThreaded, l);
        }
      };
      s.host.sourceFactory = [&s, single](INode*) -> ParticleSource* {
        auto* src = new SingleSource(s.source, "System");
        src->single = single;
        return src;
      };
      s.prepareAndBuild();
      ASSERT_EQ(s.max.shader.spheres.count, 3000);
      const std::set<std::thread::id> readers = s.host.readers();
      EXPECT_EQ(readers.size(), 1u);
      EXPECT_EQ(readers.count(std::this_thread::get_id()), 1u);
      if (!single) {
        EXPECT_GT(s.max.shader.jobThreads.size(), 1u);
      }
      const std::vector<float> got = spheresOf(s.max.shader);
      if (single)
        reference = got;
      else
        EXPECT_EQ(got, reference);
    }
  });
}

TEST(ParticleRenderPrepMT, TwoShadersNeverPrepareAtOnce) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    std::atomic<int> inside{0}, overlaps{0};
    auto run = [&](int rounds) {
      prep::Scene s(200);
      OverlapHost h;
      h.inside = &inside;
      h.overlaps = &overlaps;
      h.shader = &s.max;
      h.readyForBuild = 1;
      h.nodes = s.host.nodes;
      h.floats = s.host.floats;
      h.ints["mode"] = 1;
      h.sourceFactory = s.host.sourceFactory;
      s.max.shader.host = &h;
      for (int i = 0; i < rounds; ++i) {
        prepareRenderData(&h, i);
        buildPerFrameData(&h, i);
      }
      EXPECT_EQ(s.max.shader.spheres.count, 200);
      s.max.releaseFrameData();
    };
    std::thread a(run, 20), b(run, 20);
    a.join();
    b.join();
    EXPECT_EQ(overlaps.load(), 0);
  });
}
