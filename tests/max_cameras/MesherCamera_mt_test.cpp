// Mesher cameras and camera models hold no state that their operations change: many threads
// calling them at once see what one thread sees.
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "CameraTestUtil.h"
#include "Watchdog.h"
#include "max/cameras/MapToScreenApproximatorSphere.h"
#include "max/cameras/MesherCameraDefault.h"
#include "max/cameras/PinholeCamera.h"

using namespace camtest;

namespace {

// One pose and image size shared by three cameras, all filled in the constructor. The test then
// holds the object as const, so its threads can call only const operations on it.
struct Cameras {
  MesherCameraDefault mesher;
  LumoUtils::PinholeCamera pinhole;
  MapToScreenApproximatorSphere approx;
  Cameras() {
    MesherView v;
    v.width = 320;
    v.height = 240;
    v.setFrame(v3(0, 0, 5), unit(v3(0, 1, -0.4)), unit(v3(0, 0.4, 1)), v3(1, 0, 0), Matrix43::identity());
    // The vertical angle comes from the image size, so width and height must be set first: 1.0 x
    // 240 / 320 = 0.75, the value passed to approx below.
    v.setFovKeepAspect(1.0f);
    mesher.setup(v);
    pinhole.setFrame(v3(0, 0, 5), unit(v3(0, 1, -0.4)), unit(v3(0, 0.4, 1)), v3(1, 0, 0));
    pinhole.setParams(320, 240, 1.0f, 1, 0.5f, 4, 0, true, 6, 0.1f, 0.2f, 1);
    approx.init(320, 240, 1.0f, 0.75f, unit(v3(0, 1, -0.4)), unit(v3(0, 0.4, 1)), v3(1, 0, 0));
  }
};

// Everything the three produce over the image, in one list.
std::vector<float> sweep(const Cameras& c) {
  std::vector<float> out;
  for (float y = 0; y <= 240; y += 8) {
    for (float x = 0; x <= 320; x += 8) {
      // Zeroed for each pixel, so a ray that misses the plane does not carry over its neighbour's
      // hit.
      Vector p(0, 0, 0);
      out.push_back(c.mesher.intersectAxisPlane(x, y, 0, 2, p) ? 1.0f : 0.0f);
      const Vector s = c.mesher.mapToScreen(plus(p, v3(0.1, 0.2, 0)));
      LumoUtils::CameraRay r;
      c.pinhole.getScreenRay(x, y, x / 320, y / 240, r, nullptr);
      float px = 0, py = 0, ax = 0, ay = 0;
      c.pinhole.mapToScreen(plus(r.origin.xyz(), times(r.direction.xyz(), 3)), px, py, x / 320, y / 240);
      c.approx.mapToScreen(r.direction.xyz(), ax, ay);
      out.insert(out.end(), {p.x, p.y, p.z, s.x, s.y, s.z, r.direction.x, px, py, ax, ay});
    }
  }
  return out;
}

TEST(MesherCameraThreads, SharedCamerasAnswerAlike) {
  soltest::withWatchdog([] {
    const Cameras cams;
    const std::vector<float> expected = sweep(cams);
    // Sized before any thread starts, so each thread writes its own element and needs no lock.
    std::vector<std::vector<float>> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got)
      threads.emplace_back([&cams, &g] {
        for (int i = 0; i < 20; ++i) g = sweep(cams);
      });
    for (auto& t : threads) t.join();
    // Read only after all joins. The comparison is exact, so a single NaN in a sweep would fail it
    // too.
    for (const auto& g : got) EXPECT_EQ(g, expected);
  });
}

}  // namespace
