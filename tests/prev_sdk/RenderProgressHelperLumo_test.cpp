// The progress object over the previous renderer SDK's callback: the same operations reach its
// abort state and its error print, the text passed as data.
#include <gtest/gtest.h>
#include <thread>
#include "LumoRendererScope.h"
#include "RecordingProgress.h"
#include "max/RenderProgressHelperLumo.h"

namespace {

soltest::RecordingProgress& rendererCallback() {
  static soltest::RecordingProgress* cb = new soltest::RecordingProgress;  // kept once found
  return *cb;
}

TEST(RenderProgressHelperLumo, PreviousCallbackGetsAbortQueriesAndErrors) {
  soltest::LumoRendererScope scope;
  soltest::RecordingProgress& cb = rendererCallback();
  lumostub::setProgressCallback(&cb);
  RenderProgressHelperLumo helper;
  EXPECT_FALSE(helper.isAborted());
  cb.abortAfterQueries = 0;
  cb.abortValue = 2;
  EXPECT_TRUE(helper.isAborted());
  std::thread([&] { helper.showError("frame 7%d%s missing"); }).join();
  ASSERT_EQ(cb.prints.size(), 1u);
  EXPECT_EQ(cb.prints[0], (soltest::PrintCall{0, 9998, "%s", "frame 7%d%s missing"}));
}

}  // namespace
