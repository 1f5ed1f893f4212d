// The host's particle displacement on many jobs at once: the same spheres as on one job.
#include <gtest/gtest.h>

#include "LiquidScene.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"

using namespace lqtest;

// Runs one input through two collectors, with 1 job and with 8, and compares the results index by
// index, so the order of the output must not depend on the job count.
TEST(LiquidDisplacementMT, ManyJobsDisplaceAsOneDoes) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager tm;
    Liquid liquid(TestVolumeShader::vector(Vector(0.2f, -0.4f, 0.6f), 0.01f, true));
    LiquidDisplacement d(&liquid);
    Points src;
    // Example: i = 20 gives (6, 3.5, 0).
    for (int i = 0; i < 20000; ++i) src.p.push_back(Vector(float(i % 7), float(i % 13) * 0.5f, float(i % 5)));
    Collector one, many;
    for (Collector* c : {&one, &many}) {
      c->source = &src;
      c->displacement = &d;
    }
    one.run(int(src.p.size()), 1);
    many.run(int(src.p.size()), 8);
    // Checked first because the loop below indexes both collectors' lists up to this count.
    ASSERT_EQ(many.spheres.count, one.spheres.count);
    ASSERT_EQ(many.negDisplacements.count, one.negDisplacements.count);
    for (int i = 0; i < one.spheres.count; ++i) {
      // Exact equality: splitting the range must not change the arithmetic.
      ASSERT_EQ(many.spheres.items[i].position.x, one.spheres.items[i].position.x) << i;
      ASSERT_EQ(many.spheres.items[i].position.z, one.spheres.items[i].position.z) << i;
      ASSERT_EQ(many.negDisplacements.items[i].y, one.negDisplacements.items[i].y) << i;
    }
  });
}
