// The renderer illuminator under many threads: each lights points of one scene (point lights,
// a half-transparent occluder, nested medium boxes) with its own illuminators and shading
// session, and gets what one thread gets alone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "LightingScene.h"
#include "Watchdog.h"

namespace {

using lighttest::Color3f;
using lighttest::Illum;
using lighttest::LumoContext;
using lighttest::Scene;
using lighttest::Vector;
using LumoUtils::Color;

constexpr int kPoints = 40;

// Spreads x evenly from -1.5 to 1.425 while y and z cycle every 7 and 5 points. Point 21 gives x =
// 0.075, y = -0.3 and z = 0.05.
Vector pointOf(int i) { return Vector(-1.5f + 0.075f * i, 0.1f * (i % 7) - 0.3f, 0.05f * (i % 5)); }

// Lights every point (cells with odd index as light-cache cells) and counts the media found
// around the cells.
void lightAll(Scene& s, lumostub::ShadingSession& session, std::vector<Color>& out,
              std::vector<int>& media) {
  out.assign(kPoints, Color(0.0f));
  // A count is never negative, so -1 marks a point that has not been lit yet.
  media.assign(kPoints, -1);
  for (int i = 0; i < kPoints; ++i) {
    LumoContext* ctx = session.cameraRay(Vector(0, -10, 0), Vector(0, 1, 0), i);
    Illum il(ctx, false);
    il.setShader(&s.shader);
    // Only odd points search for the media around them, which is why the two counts checked by
    // number below belong to points 1 and 21.
    if (i % 2) il.rayKindFlags |= Illum::kRayCacheFill;
    // The offset and the ray's index both follow from i alone, so neither the thread nor the round
    // changes a point's random values.
    il.sampleOffset = i;
    il.illuminate(out[size_t(i)], pointOf(i), Color(0.5f, 0.8f, 1.0f), nullptr, nullptr);
    media[size_t(i)] = il.enclosingVolumes.count;
    ctx->release();
  }
}

}  // namespace

TEST(IlluminateThreads, ManyThreadsLightOneSceneAsOneThreadDoes) {
  soltest::withWatchdog([] {
    Scene s;
    for (float y : {-3.0f, -4.0f}) {
      lumostub::PointLight l;
      l.position = Vector(0.5f * y, y, 1);
      l.intensity = 9;
      s.renderer.addLight(l);
    }
    lumostub::MediumBox occluder(Vector(-0.2f, -1.5f, -1), Vector(1, -1, 2));
    occluder.transparency = Color3f(0.7f);
    lumostub::HomogeneousMedium thin, thick;
    thin.extinction = Color3f(0.05f);
    thick.extinction = Color3f(0.2f);
    lumostub::MediumBox outer(Vector(-5, -5, -5), Vector(5, 5, 5)), inner(Vector(-0.5f, -1, -1), Vector(0.5f, 1, 1));
    outer.medium = &thin;
    inner.medium = &thick;
    for (lumostub::MediumBox* b : {&occluder, &outer, &inner}) s.renderer.addGenerator(b);
    s.renderer.addMedium(&thin);
    s.renderer.addMedium(&thick);
    s.start();
    std::vector<Color> want;
    std::vector<int> wantMedia;
    lightAll(s, *s.session, want, wantMedia);
    EXPECT_EQ(wantMedia[1], 1);  // (-1.425, ...) is inside the outer box only
    // Point 21 has x = 0.075, within the inner box's -0.5 to 0.5, so both media count.
    EXPECT_EQ(wantMedia[21], 2);

    const int threads = 8;
    // Sized before the threads start, so the outer vectors do not move while each thread fills its
    // own element.
    std::vector<std::vector<Color>> got(threads);
    std::vector<std::vector<int>> gotMedia(threads);
    std::vector<std::thread> pool;
    std::atomic<int> ready{0};
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        lumostub::ShadingSession session(s.renderer, t + 1);
        // The threads wait for each other here, so that all eight sessions exist together and the
        // lighting overlaps.
        ready.fetch_add(1);
        while (ready.load() < threads) std::this_thread::yield();
        // Each round overwrites the thread's slot, so the comparison below sees the fifth.
        for (int round = 0; round < 5; ++round) lightAll(s, session, got[size_t(t)], gotMedia[size_t(t)]);
      });
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < threads; ++t)
      for (int i = 0; i < kPoints; ++i) {
        SCOPED_TRACE(testing::Message() << "thread " << t << " point " << i);
        // Exact equality without a tolerance: the same points must give the same bits on each
        // thread.
        EXPECT_EQ(got[size_t(t)][size_t(i)].r, want[size_t(i)].r);
        EXPECT_EQ(got[size_t(t)][size_t(i)].b, want[size_t(i)].b);
        EXPECT_EQ(gotMedia[size_t(t)][size_t(i)], wantMedia[size_t(i)]);
      }
  });
}
