// The scene render on the host's thread manager: the renderer's thread count follows the
// manager's threads, the render global context names the renderer while it runs, and the card
// shows as with one thread.
#include <gtest/gtest.h>
#include <lumo/RenderGlobalContext.h>
#include <lumo/lumalloc.h>
#include <lumostub/SceneRender.h>
#include "SceneFixtures.h"
#include "Watchdog.h"
#include "WinThreadManager.h"

namespace {

using lumotest::Scene;

TEST(SceneRenderThreads, HostThreadManagerSetsTheRenderThreadCountAndContextIsPublished) {
  soltest::withWatchdog([] {
    const int64_t allocatorBefore = lumostub::liveBlocks();
    LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
    ASSERT_NE(tm, nullptr);
    {
      Scene s;
      s.renderObject.skip = {&s.b};
      lumostub::Renderer r;
      lumotest::setSize(r, 40, 30);
      lumostub::SceneRender run(r);
      lumostub::SceneRenderSetup setup;
      setup.camera = &s.camera.node;
      setup.threadManager = tm;
      setup.threads = 3;
      ASSERT_EQ(LumoUtils::getRenderGlobalContext(), nullptr);
      ASSERT_TRUE(run.run(setup)) << run.lastError();
      EXPECT_EQ(r.settings().numThreads, 3);
      EXPECT_EQ(s.renderObject.instances[0]->threadsAtBegin, 3);
      EXPECT_EQ(s.renderObject.instances[0]->contextRenderer, &r.core());
      EXPECT_EQ(LumoUtils::getRenderGlobalContext(), nullptr);
      // Per-thread arrays sized from the settings fit every thread index the renderer used.
      const int maxIndex = s.renderObject.instances[0]->card.maxThreadIndex.load();
      EXPECT_GE(maxIndex, 0);
      EXPECT_LT(maxIndex, r.settings().numThreads);
      lumotest::expectCardImage(run.frameImages()[0], 40, 30);
    }
    LumoUtils::destroyWinThreadManager(tm);
    EXPECT_EQ(lumostub::liveBlocks(), allocatorBefore) << "the renderer allocator's live blocks";
  });
}

}  // namespace
