// The host's node object: its loader's start state, the frame loading step from the node's
// settings (playback, smoothing, mapping text, the Y/Z swap) and the messages for the user.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "../cache/FrameRegistryCheck.h"
#include "LoadingDoubles.h"
#include "SimulatorNode.h"
#include "TempDir.h"
#include "cache/SolvaneFrameData.h"

namespace {

const bool kChecked = frametest::FrameRegistryCheck::install();
const int kTpf = 160;

// The node finds its files through cachePattern, and each test changes the settings it needs.
// Frames 0 to 5 exist, and file() is good for one digit only, because the leading zero of ## is
// written into the name.
class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadtest::reset();
    dir = soltest::makeTempDir("node");
    for (int n = 0; n <= 5; ++n) loadtest::writeCache(file(n), 0, n);
    node.cachePattern = dir + "/smoke_##.kel";
    node.settings.setFloat("play_speed", 1.0f);
    node.settings.setInt("inplength", 5);
  }
  std::string file(int n) const { return dir + "/smoke_0" + std::to_string(n) + ".kel"; }
  std::string dir;
  host::SimulatorNode node;
};

// Searches for part of a message, so a test need not repeat the whole text or know its place in
// the list.
bool has(const host::FrameStep& s, const std::string& text) {
  for (const std::string& m : s.userMessages)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST_F(NodeTest, ConstructsItsLoaderEmpty) {
  ASSERT_TRUE(kChecked);
  host::SimulatorNode fresh;
  EXPECT_EQ(fresh.loader.currentFrame, nullptr);
  EXPECT_EQ(fresh.loader.blendA, nullptr);
  EXPECT_EQ(fresh.loader.blendB, nullptr);
  EXPECT_EQ(fresh.loader.blendBuffersValid, 0);
  EXPECT_EQ(fresh.loader.lastFailureCode, 0);
  EXPECT_EQ(fresh.loader.failedTime, INT_MIN);
  EXPECT_EQ(fresh.loader.failedPattern.length() + fresh.loader.failedMapping.length(), 0);
}

TEST_F(NodeTest, PlaybackSettingsMapTheRenderTime) {
  node.settings.setInt("playat", 10);
  node.settings.setInt("inpoffset", 1);
  host::FrameStep s = node.loadFrameForRenderTime(12 * kTpf, kTpf);
  EXPECT_EQ(s.code, 6);
  EXPECT_EQ(s.cacheTime, 3 * kTpf) << "(12 - 10) + 1";
  EXPECT_EQ(node.loader.currentFrame->frameNumber, 3);
  // Render frame 2 lies before playat 10. With nearest loading off there is no cache time, and the
  // frame shown until now is released.
  s = node.loadFrameForRenderTime(2 * kTpf, kTpf);
  EXPECT_EQ(s.cacheTime, INT_MIN) << "before playat, nearest off";
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(node.loader.currentFrame, nullptr);
  node.settings.setInt("loadnearest", 1);
  s = node.loadFrameForRenderTime(2 * kTpf, kTpf);
  EXPECT_EQ(s.cacheTime, 1 * kTpf) << "clamped to the start, plus the offset";
  EXPECT_EQ(s.code, 6);
  // With playback off, the offset and the start are ignored and the render time is used as it is.
  node.usesPlayback = false;
  EXPECT_EQ(node.loadFrameForRenderTime(4 * kTpf, kTpf).cacheTime, 4 * kTpf);
}

TEST_F(NodeTest, SwapsYAndZToTheNodesSetting) {
  node.settings.setInt("ifyz", 1);
  // The reader leaves the axes alone, so the swap is done by the node after the load. Rows 1 and 2
  // of the transform, indices 3 to 8, become (0, 0, -1) and (0, 1, 0).
  host::FrameStep s = node.loadFrameForRenderTime(kTpf, kTpf);
  ASSERT_EQ(s.code, 6);
  SolvaneFrameData* f = node.loader.currentFrame;
  EXPECT_EQ(f->axesSwapped, 1);
  EXPECT_EQ(f->transform[4], 0.0f);
  EXPECT_EQ(f->transform[5], -1.0f) << "Y axis becomes minus the old Z axis";
  EXPECT_EQ(f->transform[7], 1.0f);
  // Code 1 means the same frame object is still shown. Swapping it on every call would turn its
  // axes again each time, so the swap is tied to a load.
  EXPECT_EQ(node.loadFrameForRenderTime(kTpf, kTpf).code, 1);
  EXPECT_EQ(f->axesSwapped, 1) << "a kept frame is not swapped again";
  node.settings.setInt("ifyz", 0);
  EXPECT_EQ(node.loadFrameForRenderTime(kTpf, kTpf).code, 1);
  EXPECT_EQ(f->axesSwapped, 1) << "only after a load";
  EXPECT_EQ(node.loadFrameForRenderTime(2 * kTpf, kTpf).code, 6);
  EXPECT_EQ(node.loader.currentFrame->axesSwapped, 0);
}

TEST_F(NodeTest, SmoothingSettingsByName) {
  EXPECT_EQ(node.loadFrameForRenderTime(kTpf, kTpf).code, 6);
  node.settings.setInt("enablesmoothsmoke", 1);
  node.settings.setTriple("smoothsmoke", 0.5f, 2.0f, 1.0f);
  // The changed setting makes setSmoothing reload the frame first, and the time step after it then
  // finds that frame already in place. The caller learns of the change from rebuild, not from the
  // code.
  host::FrameStep s = node.loadFrameForRenderTime(kTpf, kTpf);
  EXPECT_TRUE(s.rebuild);
  EXPECT_EQ(node.loader.smoothMask, 4);
  // The smoke triple goes to column 2, the bit number of mask 4, so row 1 holds its second value,
  // 2.0.
  EXPECT_EQ(node.loader.smoothParams[1][2], 2.0f);
  EXPECT_TRUE(node.loader.currentFrame->flags & FrameFlagPrivate);
  EXPECT_EQ(s.code, 1) << "reloaded by the smoothing change, then kept";
  EXPECT_FALSE(node.loadFrameForRenderTime(kTpf, kTpf).rebuild);
}

TEST_F(NodeTest, MessagesForTheUser) {
  loadtest::writeCache(file(2), 13, 2);
  host::FrameStep s = node.loadFrameForRenderTime(2 * kTpf, kTpf);
  EXPECT_EQ(s.code, 7);
  EXPECT_TRUE(has(s, "The input .kel file is damaged, incomplete or in unsupported file format!"));
  // Reader codes 4 and 5 both lead to result 0, so the text about memory has to come from the
  // reader's code and not from the result.
  loadtest::writeCache(file(3), 5, 3);
  s = node.loadFrameForRenderTime(3 * kTpf, kTpf);
  EXPECT_EQ(s.code, 0);
  EXPECT_TRUE(has(s, "KEL cache read failed! Not enough memory!"));
  EXPECT_TRUE(node.loadFrameForRenderTime(3 * kTpf, kTpf).userMessages.empty()) << "code 1: nothing new";

  loadtest::blendCode = 3;
  // Tick 80 lies between frames 0 and 1, both readable, so the code set for the blend decides the
  // message.
  s = node.loadFrameForRenderTime(int(0.5 * kTpf), kTpf);
  EXPECT_EQ(s.code, 3);
  EXPECT_TRUE(has(s, "must be simulated with an 'ID' channel or their playback will be choppy:\n    foam"));
  loadtest::blendCode = 5;
  s = node.loadFrameForRenderTime(int(0.75 * kTpf), kTpf);
  EXPECT_TRUE(has(s, "The frame sequence must be simulated with Grid Velocity"));
  loadtest::blendCode = 6;
  s = node.loadFrameForRenderTime(4 * kTpf, kTpf);
  // The flag is set on the frame in memory, not in the file. The second node uses the same pattern
  // and gets this same frame, so it sees the flag and reports it, while frame 5 is read fresh and
  // reports nothing.
  node.loader.currentFrame->flags |= FrameFlagDownsampled;
  host::SimulatorNode other;
  other.cachePattern = node.cachePattern;
  other.settings = node.settings;
  s = other.loadFrameForRenderTime(4 * kTpf, kTpf);
  EXPECT_EQ(s.code, 6);
  EXPECT_EQ(other.loader.currentFrame, node.loader.currentFrame);
  EXPECT_TRUE(has(s, "The grid size of the imported file is too big and data was downsampled"));
  EXPECT_TRUE(node.loadFrameForRenderTime(5 * kTpf, kTpf).userMessages.empty());
}
