// The physical, dome and override cameras shared by many threads answer as for one thread, and
// references to one approximator copied and released on many threads free it exactly once.
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <thread>
#include <vector>
#include <lumo/lumalloc.h>
#include "CameraTestUtil.h"
#include "Watchdog.h"
#include "max/cameras/ApproximatorRef.h"
#include "max/cameras/MapToScreenApproximatorSphere.h"
#include "max/cameras/MesherCameraFactory.h"
#include "max/cameras/MesherCameraLumoDome.h"
#include "max/cameras/MesherCameraPhysical.h"

using namespace camtest;

namespace {

struct Deleter {
  void operator()(MesherCamera* c) const { delete c; }
};

// Eleven cameras: a physical one, a dome set up directly, and what the factory gives for types 1
// to 9. The vector owns them, and the threads only borrow them.
std::vector<std::unique_ptr<MesherCamera, Deleter>> cameras() {
  const MesherView v = viewOf(320, 240, 1.0f, v3(0, 0, 5), unit(v3(0, 1, -0.4)), unit(v3(0, 0.4, 1)), v3(1, 0, 0));
  std::vector<std::unique_ptr<MesherCamera, Deleter>> out;
  MesherCameraPhysical* physical = new (std::nothrow) MesherCameraPhysical();
  physical->setup(v, 0.1f, 0.05f, -0.02f, 0.03f, 1.1f, 0.5f, 20, 6, 0.1f, 0.2f, 0.1f);
  out.emplace_back(physical);
  MesherCameraLumoDome* dome = new (std::nothrow) MesherCameraLumoDome();
  dome->setView(v, false, false);
  out.emplace_back(dome);
  for (int type = 1; type <= 9; ++type)
    out.emplace_back(createMesherCameraForCameraType(type, v, 20, 1, 2, 45, true, 2, 1, false, 30, nullptr));
  return out;
}

// Records ten floats per pixel, the hit flag and three vectors, over 21 x 16 pixels: 3360 per
// camera. The order is fixed, so two sweeps can be compared element by element.
std::vector<float> sweep(const std::vector<std::unique_ptr<MesherCamera, Deleter>>& cams) {
  std::vector<float> out;
  for (const auto& c : cams) {
    for (float y = 0; y <= 240; y += 16) {
      for (float x = 0; x <= 320; x += 16) {
        // Starts from zero at each pixel, so no hit carries over from the pixel before.
        Vector p(0, 0, 0);
        out.push_back(c->intersectAxisPlane(x, y, 0, 2, p) ? 1.0f : 0.0f);
        const Vector s = c->mapToScreen(plus(p, v3(0.1, 0.2, 0)));
        const Vector d = c->screenToWorldDir(x, y);
        out.insert(out.end(), {p.x, p.y, p.z, s.x, s.y, s.z, d.x, d.y, d.z});
      }
    }
  }
  return out;
}

TEST(MesherCameraKindsThreads, SharedCamerasAnswerAlike) {
  soltest::withWatchdog([] {
    const auto cams = cameras();
    // Computed before any thread starts, as the single-threaded reference. The later comparison is
    // exact, so a NaN in a sweep would fail it.
    const std::vector<float> expected = sweep(cams);
    // Sized once up front, because each thread holds a reference to its own element and a
    // reallocation would leave it dangling.
    std::vector<std::vector<float>> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got)
      threads.emplace_back([&cams, &g] {
        for (int i = 0; i < 10; ++i) g = sweep(cams);
      });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, expected);
  });
}

// A plain int is enough: it is read only after the joins, and a correct count allows a single
// increment.
int g_deleted = 0;

struct CountedApproximator : MapToScreenApproximatorSphere {
  ~CountedApproximator() override { ++g_deleted; }
};

TEST(MesherCameraKindsThreads, SharedApproximatorGoesOnceWithTheLastReference) {
  soltest::withWatchdog([] {
    g_deleted = 0;
    const int64_t live = lumostub::liveBlocks();
    {
      ApproximatorRef shared(new (std::nothrow) CountedApproximator());
      // Eight more references, so the count is 9 before the threads start.
      std::vector<ApproximatorRef> held(8, shared);
      std::vector<std::thread> threads;
      for (ApproximatorRef& mine : held)
        threads.emplace_back([&mine, &shared] {
          for (int i = 0; i < 2000; ++i) {
            // Each pass makes two references and drops them in two ways: one by release() and then
            // its destructor, the other by its destructor alone. A release that did not empty the
            // reference would count down twice.
            ApproximatorRef copy(shared);
            ApproximatorRef again(copy);
            copy.release();
          }
          mine.release();
        });
      for (auto& t : threads) t.join();
      // The threads have released all of held, so only shared is left and the approximator must
      // still exist.
      EXPECT_EQ(shared.useCount(), 1);
      EXPECT_EQ(g_deleted, 0);
    }
    // Leaving the block destroyed shared, the last reference; the block count shows that the
    // counter went with the approximator.
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(lumostub::liveBlocks(), live);
  });
}

}  // namespace
