// The frame loader against test readers: sharing and private frames, single frames and blends
// and the transitions between them, the failure record and every result code, nearest-frame
// keeping, smoothing changes, blend buffers and in-memory frames.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>

#include "../cache/FrameRegistryCheck.h"
#include "../cache/SolvaneFrameDataFixtures.h"
#include "LoadingDoubles.h"
#include "TempDir.h"
#include "cache/FrameLoader.h"

using frametest::LogCapture;

namespace {

// The call runs during static initialisation, before a test body can load a frame, and its result
// is asserted once at the top of the first test.
const bool kChecked = frametest::FrameRegistryCheck::install();
// Ticks per frame: frame 2 is tick 320, the number the log line must show, and frame 1.25 is tick
// 200.
const int kTpf = 160;
const float kNoSize[3] = {0, 0, 0};

// Two loaders, one and two, work on the same numbered files, so a test can see when they end up
// holding the same frame. The test framework builds a new fixture for each test, but the frame
// registry and the counters in loadtest outlive it.
class LoaderTest : public ::testing::Test {
 protected:
  // The counters and the blend code are globals, so they are put back before each test. Only
  // frames 1 to 4 get a file; a test that asks for frame 5 or 9 relies on its absence until it
  // writes one.
  void SetUp() override {
    loadtest::reset();
    dir = soltest::makeTempDir("loader");
    pattern = dir + "/fire_####.kel";
    for (int n = 1; n <= 4; ++n) loadtest::writeCache(file(n), 0, n);
  }
  // Tests compare the registry's count with exact numbers, so a frame left behind here would break
  // a later test. loadedFrame is not released: it points at a frame already held as currentFrame
  // or blendA, and a second release would drop one reference too many.
  void TearDown() override {
    for (FrameLoader* l : {&one, &two}) {
      releaseFrame(l->currentFrame);
      releaseFrame(l->blendA);
      releaseFrame(l->blendB);
      l->currentFrame = l->blendA = l->blendB = nullptr;
      l->freeBlendBuffers();
    }
  }
  // The four digits match the #### of the pattern. The result is also the key into
  // loadtest::reads, so it has to equal the path the loader builds, character for character.
  std::string file(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "/fire_%04d.kel", n);
    return dir + name;
  }
  // Turns a frame number into ticks, so 1.25 becomes 200, and returns the result code. The codes
  // met most here are 6 for a newly shown frame, 1 for a frame or failure that is kept, and 0 for
  // nothing loaded. The message text is copied to the fixture because r ends with the call.
  int load(FrameLoader& l, double frame, int blendMode = 0, bool exactOnly = true, int loadMode = 0,
           const char* mapping = "") {
    FrameLoadResult r;
    l.loadFrameForTime(&r, int(frame * kTpf), pattern.c_str(), blendMode, kTpf, kNoSize, 1.0f, 1, 0,
                       exactOnly, 0, loadMode, mapping);
    message = r.message.text();
    return r.code;
  }
  // The count includes reads that failed. A file never read gives 0, since the map's index
  // operator inserts a zero entry.
  int readsOf(int n) { return loadtest::reads[file(n)]; }

  std::string dir, pattern, message;
  FrameLoader one, two;
};

}  // namespace

TEST_F(LoaderTest, TwoLoadersShareAFrameUntilTheFileChanges) {
  ASSERT_TRUE(kChecked);
  LogCapture log;
  EXPECT_EQ(load(one, 2), 6);
  ASSERT_NE(one.currentFrame, nullptr);
  EXPECT_EQ(one.currentFrame->refCount, 1);
  EXPECT_EQ(one.loadedFrame, one.currentFrame);
  EXPECT_TRUE(one.currentFrame->path == file(2).c_str());
  EXPECT_NE(log.text().find("frame loaded " + pattern + ", 320 \n"), std::string::npos) << log.text();
  // The second loader finds the frame through the registry: same pointer, one more reference, and
  // still a single read of the file.
  EXPECT_EQ(load(two, 2), 6);
  EXPECT_EQ(two.currentFrame, one.currentFrame);
  EXPECT_EQ(one.currentFrame->refCount, 2);
  EXPECT_EQ(readsOf(2), 1);
  EXPECT_EQ(load(one, 2), 1) << "the same request keeps the frame";

  // The file is rewritten with its time moved 10 seconds ahead, and both loaders then share that
  // version. The later rewrite uses 20, so the two versions differ in time even when written
  // within the same second.
  loadtest::writeCache(file(3), 0, 3, 10);
  EXPECT_EQ(load(one, 3), 6);
  EXPECT_EQ(load(two, 3), 6);
  EXPECT_EQ(two.currentFrame, one.currentFrame);
  loadtest::writeCache(file(3), 0, 3, 20);  // a new modification time: read again
  // This loader is local and TearDown does not know it, so its frame is released by hand below.
  FrameLoader three;
  EXPECT_EQ(load(three, 3), 6);
  EXPECT_NE(three.currentFrame, one.currentFrame);
  EXPECT_EQ(three.currentFrame->refCount, 1);
  // The newer version does not replace the older one under its holders: both loaders keep the
  // frame they had, with its two references.
  EXPECT_EQ(one.currentFrame->refCount, 2);
  EXPECT_EQ(readsOf(3), 2);
  releaseFrame(three.currentFrame);
  EXPECT_EQ(getFrameRegistry()->count, 1) << "frame 2 went when both loaders moved on";
}

TEST_F(LoaderTest, SmoothingGivesAPrivateFrame) {
  EXPECT_EQ(load(one, 1), 6);
  const float p[3] = {1, 2, 3};
  // No frame is loaded yet, so this only stores the settings. The first switch sets bit 1 of the
  // mask, and a mask that is not zero makes the next load take its own copy instead of the one
  // already registered for the file.
  two.setSmoothing(true, false, false, false, false, p, p, p, p, p, 0, kTpf);
  EXPECT_EQ(two.smoothMask, 2);
  EXPECT_EQ(load(two, 1), 6);
  EXPECT_NE(two.currentFrame, one.currentFrame);
  EXPECT_TRUE(two.currentFrame->flags & FrameFlagPrivate) << "marked again after the read";
  EXPECT_EQ(loadtest::smoothCalls, 1);
  // Two frames of the same file now exist, one shared and one private and smoothed. A plain
  // request has to get the shared one, or it would show smoothing it never asked for.
  FrameLoader three;
  EXPECT_EQ(load(three, 1), 6);
  EXPECT_EQ(three.currentFrame, one.currentFrame) << "never shared from a private frame";
  EXPECT_EQ(one.currentFrame->refCount, 2);
  releaseFrame(three.currentFrame);
}

TEST_F(LoaderTest, BlendsBetweenFramesAndTheThreshold) {
  // Tick 200 lies 40 ticks past frame 1, so frames 1 and 2 are blended with weight 40 / 160 =
  // 0.25. The registry then counts three frames: the two sources and the blend result.
  EXPECT_EQ(load(one, 1.25, 1), 6);
  ASSERT_NE(one.blendA, nullptr);
  ASSERT_NE(one.blendB, nullptr);
  EXPECT_EQ(one.blendA->frameNumber, 1);
  EXPECT_EQ(one.blendB->frameNumber, 2);
  EXPECT_EQ(one.loadedFrame, one.blendA);
  EXPECT_NE(one.currentFrame, one.blendA);
  EXPECT_FLOAT_EQ(loadtest::lastWeight, 0.25f);
  EXPECT_EQ(loadtest::lastMode, 1);
  EXPECT_TRUE(loadtest::lastRebuild);
  EXPECT_TRUE(one.blendBuffersValid);
  EXPECT_NE(one.blendBuffers[1], nullptr);
  EXPECT_EQ(getFrameRegistry()->count, 3);

  // Only the weight changes here. Both source frames stay in blendA and blendB, so neither file is
  // read again and the velocity buffers are reused.
  EXPECT_EQ(load(one, 1.5, 1), 6);
  EXPECT_FALSE(loadtest::lastRebuild) << "the same two frames keep their buffers";
  EXPECT_EQ(readsOf(1), 1);
  EXPECT_EQ(readsOf(2), 1);
  EXPECT_EQ(getFrameRegistry()->count, 3) << "the old blend went";
  // Another method between the same two frames still has the buffers at hand.
  EXPECT_EQ(load(one, 1.75, 0), 6);
  EXPECT_EQ(loadtest::lastMode, 0);
  EXPECT_FALSE(loadtest::lastRebuild);
  EXPECT_NE(one.blendBuffers[1], nullptr);

  // 5e-6 of a frame is no blend. Ticks cannot say that; a tick rate of 1e6 per frame can.
  FrameLoadResult r;
  // The counter is not reset within a test, so the check below compares it with this value to
  // prove that no blend ran.
  const int blends = loadtest::blendCalls;
  one.loadFrameForTime(&r, 2000005, pattern.c_str(), 0, 1000000, kNoSize, 1.0f, 1, 0, 1, 0, 0, "");
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(loadtest::blendCalls, blends);
  EXPECT_EQ(one.blendA, nullptr);
  EXPECT_EQ(one.currentFrame->frameNumber, 2);
  EXPECT_EQ(readsOf(2), 1) << "the blend's second frame became the single frame";
  EXPECT_EQ(one.blendBuffers[1], nullptr);
  EXPECT_FALSE(one.blendBuffersValid);
}

TEST_F(LoaderTest, BuffersAreValidOnlyAfterAVelocityBlend) {
  // A linear blend makes no buffers: the next velocity blend of the same pair builds them.
  EXPECT_EQ(load(one, 1.25, 0), 6);
  EXPECT_FALSE(one.blendBuffersValid);
  EXPECT_EQ(load(one, 1.5, 1), 6);
  EXPECT_TRUE(loadtest::lastRebuild);
  EXPECT_TRUE(one.blendBuffersValid);
  // A velocity blend that fell back to linear (code 5) leaves nothing to reuse either.
  loadtest::blendCode = 5;
  EXPECT_EQ(load(one, 1.75, 1), 5);
  EXPECT_FALSE(one.blendBuffersValid);
  // The pair of frames is still the same, but the fallback cleared the valid mark, so this blend
  // must be asked to rebuild.
  loadtest::blendCode = 6;
  EXPECT_EQ(load(one, 1.8, 1), 6);
  EXPECT_TRUE(loadtest::lastRebuild);
}

// Frames move between the single slot and the blend slots instead of being read again. Going back
// to frame 3 drops the blend result and frame 4, which leaves one registered frame.
TEST_F(LoaderTest, SingleToBlendToSingleReadsEachFileOnce) {
  EXPECT_EQ(load(one, 3), 6);
  SolvaneFrameData* three = one.currentFrame;
  EXPECT_EQ(load(one, 3.5), 6);
  EXPECT_EQ(one.blendA, three) << "the shown frame becomes the blend's first frame";
  EXPECT_EQ(load(one, 3), 6);
  EXPECT_EQ(one.currentFrame, three);
  EXPECT_EQ(readsOf(3), 1);
  EXPECT_EQ(readsOf(4), 1);
  EXPECT_EQ(getFrameRegistry()->count, 1);
}

TEST_F(LoaderTest, LoopJointBlendsWithTheLoopFrame) {
  // With a loop weight set, even the whole frame 1 is blended: the partner is loopFrame rather
  // than frame 2, and the weight is loopWeight rather than the fraction of the time. The requested
  // method 1 reaches the blend as mode 0x100.
  one.loopWeight = 0.25f;
  one.loopFrame = 4;
  EXPECT_EQ(load(one, 1, 1), 6);
  EXPECT_EQ(loadtest::lastMode, 0x100);
  EXPECT_FLOAT_EQ(loadtest::lastWeight, 0.25f);
  EXPECT_EQ(one.blendB->frameNumber, 4);
  EXPECT_EQ(load(one, 1.5, 1, true, 3), 6) << "header-only";
  EXPECT_EQ(loadtest::lastMode, 0x203);
  EXPECT_TRUE(one.currentFrame->flags & FrameFlagHeaderOnly);
}

TEST_F(LoaderTest, FailureMemoryAndCodes) {
  LogCapture log;
  // The reader's code 4 becomes result 0 for the caller, while the loader records the code and the
  // tick, 2 * 160 = 320. The same request then answers 1 without opening the file, until something
  // in the request changes, such as the mapping text.
  loadtest::writeCache(file(2), 4, 2);  // damaged
  EXPECT_EQ(load(one, 2), 0);
  EXPECT_EQ(one.lastFailureCode, 4);
  EXPECT_EQ(one.failedTime, 2 * kTpf);
  EXPECT_EQ(load(one, 2), 1) << "not retried";
  EXPECT_EQ(readsOf(2), 1);
  EXPECT_EQ(load(one, 2, 0, true, 0, "1,Smoke_sol;"), 0) << "another mapping is another request";
  EXPECT_EQ(readsOf(2), 2);

  // A missing file leaves the earlier record of code 4 as it was, so both calls answer 0 and
  // neither is cut short with 1. A file that appears later can therefore still be picked up.
  EXPECT_EQ(load(one, 9), 0) << "missing";
  EXPECT_EQ(load(one, 9), 0) << "a missing file is tried again";
  EXPECT_EQ(one.lastFailureCode, 4) << "a missing file is not remembered";

  loadtest::writeCache(file(4), 13, 4);  // no footer
  EXPECT_EQ(load(one, 4), 7);
  EXPECT_EQ(one.lastFailureCode, 13);
  // A successful load wipes the failure record, and INT_MIN stands for no failed time.
  EXPECT_EQ(load(one, 1), 6);
  EXPECT_EQ(one.lastFailureCode, 0);
  EXPECT_EQ(one.failedTime, INT_MIN);

  // Frame 2 is made readable again so that the blends below have both sources. Each blend uses
  // another time, 1.5, 1.75 and 1.6, because repeating a time could answer 1 without blending.
  loadtest::writeCache(file(2), 0, 2);
  loadtest::blendCode = 3;
  EXPECT_EQ(load(one, 1.5), 3);
  EXPECT_EQ(message, "foam");
  EXPECT_NE(log.text().find("[WARNING] Frame Blending - particle systems can't blend due to missing ID "
                            "channel: foam\n"),
            std::string::npos);
  loadtest::blendCode = 5;
  EXPECT_EQ(load(one, 1.75, 1), 5);
  EXPECT_FALSE(one.blendBuffersValid);
  // When the blend itself fails, the result is 2 but a picture remains: frame A moves to
  // currentFrame, and frame B and the unused result are released, which leaves one registered
  // frame with one reference.
  loadtest::blendCode = 2;
  EXPECT_EQ(load(one, 1.6), 2);
  EXPECT_NE(log.text().find("[ERROR] Frame Blending failed, will use just one of the caches: the grids "
                            "differ\n"),
            std::string::npos);
  EXPECT_EQ(one.currentFrame->frameNumber, 1) << "frame A is shown";
  EXPECT_EQ(one.blendA, nullptr);
  EXPECT_EQ(one.currentFrame->refCount, 1);
  EXPECT_EQ(getFrameRegistry()->count, 1);

  // Frame 4 still carries code 13 from above. One readable source is enough for result 6, and that
  // source is shown alone without a blend.
  loadtest::blendCode = 6;
  EXPECT_EQ(load(one, 3.5), 6) << "one of two blend frames: frame 4 is damaged";
  EXPECT_EQ(one.currentFrame->frameNumber, 3);
  EXPECT_EQ(one.blendA, nullptr);
  loadtest::writeCache(file(5), 13, 5);
  EXPECT_EQ(load(one, 4.5), 7) << "both without footer";
  // The time is the same 4.5 as before, yet the files are tried again, and the result turns from 7
  // to 0 because the two sources no longer share code 13.
  loadtest::writeCache(file(5), 4, 5);
  EXPECT_EQ(load(one, 4.5), 0) << "both failed";
  EXPECT_EQ(one.currentFrame, nullptr);
  EXPECT_EQ(load(one, 4.5), 0) << "a failed blend is never remembered";
}

TEST_F(LoaderTest, NoCacheTimeLoadsNothing) {
  EXPECT_EQ(load(one, 1), 6);
  FrameLoadResult r;
  // INT_MIN means there is no cache time at all. The frame shown before must be let go, not kept,
  // so the result is 0 and the registry ends up empty.
  one.loadFrameForTime(&r, INT_MIN, pattern.c_str(), 0, kTpf, kNoSize, 1.0f, 1, 0, 0, 0, 0, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(one.currentFrame, nullptr);
  // Without ticks per frame the time 320 cannot be turned into a frame number, so this ends like a
  // missing time.
  one.loadFrameForTime(&r, 320, pattern.c_str(), 0, 0, kNoSize, 1.0f, 1, 0, 0, 0, 0, "");
  EXPECT_EQ(r.code, 0) << "no ticks per frame";
  EXPECT_EQ(getFrameRegistry()->count, 0);
}

TEST_F(LoaderTest, NearestLoadingKeepsTheFrameOfTheNearestFile) {
  // Only frames 1 and 4 keep a file, so a request for frame 2 or 3 has to look for a neighbour.
  std::remove(file(2).c_str());
  std::remove(file(3).c_str());
  EXPECT_EQ(load(one, 1, 0, false), 6);
  SolvaneFrameData* first = one.currentFrame;
  // Frame 1.5 with nearest loading: the file nearest to frame 1 is the frame shown.
  EXPECT_EQ(load(one, 1.5, 0, false), 1);
  EXPECT_EQ(one.currentFrame, first);
  // The frame is kept, but the loader's time still moves on to tick 240.
  EXPECT_EQ(one.currentTime, int(1.5 * kTpf));
  EXPECT_EQ(loadtest::blendCalls, 0);
  EXPECT_EQ(load(one, 2, 0, false), 1) << "frame 2 is missing: its nearest file is frame 1 again";
  EXPECT_EQ(one.currentFrame, first);
  // Time 3.75 counts as frame 3. Its file is gone; frame 4 is one away and frame 1 is two away, so
  // frame 4 is read.
  EXPECT_EQ(load(one, 3.75, 0, false), 6) << "frame 4 is nearest to 3";
  EXPECT_EQ(one.currentFrame->frameNumber, 4);
  EXPECT_EQ(readsOf(1), 1);
}

TEST_F(LoaderTest, SetSmoothingReloadsOnlyOnAChange) {
  // The two triples differ only in the last component, so a single changed number decides whether
  // a reload happens.
  const float a[3] = {1, 2, 3}, b[3] = {1, 2, 4};
  EXPECT_EQ(one.setSmoothing(false, false, false, false, false, a, a, a, a, a, 0, kTpf), 0) << "no frame";
  EXPECT_EQ(load(one, 1), 6);
  SolvaneFrameData* shared = one.currentFrame;
  EXPECT_EQ(one.setSmoothing(false, false, false, false, false, a, a, a, a, a, 0, kTpf), 0);
  EXPECT_EQ(one.currentFrame, shared);
  EXPECT_EQ(one.setSmoothing(false, true, false, false, true, a, b, a, a, a, 0, kTpf), 1);
  // The second switch gives bit 2 (0x04) and the fifth gives bits 4 to 6 (0x70), together 0x74.
  // Parameters are stored by component first and bit number second, so [2][2] is the last
  // component of b and [0][5] the first component of a.
  EXPECT_EQ(one.smoothMask, 0x74);
  EXPECT_EQ(one.smoothParams[2][2], 4.0f);
  EXPECT_EQ(one.smoothParams[0][5], 1.0f);
  EXPECT_TRUE(one.currentFrame->flags & FrameFlagPrivate);
  EXPECT_EQ(loadtest::smoothCalls, 1);
  SolvaneFrameData* smoothed = one.currentFrame;
  EXPECT_EQ(one.setSmoothing(false, true, false, false, true, a, b, a, a, a, 0, kTpf), 0) << "unchanged";
  EXPECT_EQ(one.currentFrame, smoothed);
  EXPECT_EQ(one.setSmoothing(false, true, false, false, true, a, a, a, a, a, 0, kTpf), 1)
      << "one parameter of an enabled channel";
  EXPECT_EQ(one.smoothParams[2][2], 3.0f);
  EXPECT_EQ(one.setSmoothing(false, false, false, false, true, a, a, a, a, a, 0, kTpf), 1) << "a channel off";
  EXPECT_EQ(one.smoothMask, 0x70);
  EXPECT_EQ(one.smoothParams[2][2], 3.0f) << "a channel switched off keeps its parameters";
  // Three calls returned 1, and each read the file again and smoothed it once. With the first
  // plain load that makes four reads.
  EXPECT_EQ(loadtest::smoothCalls, 3);
  EXPECT_EQ(readsOf(1), 4);
}

TEST_F(LoaderTest, InMemoryFramesForAnEmptyPattern) {
  FrameLoadResult r;
  const float size[3] = {4.4f, 3.6f, 2.5f};
  // With an empty pattern no file is involved: the frame is built from the given size. 4.4 cells
  // become a resolution of 4, and the 0.5 passed as cell size shows up as a scale of 2 in the
  // transform.
  one.loadFrameForTime(&r, 0, "", 0, kTpf, size, 0.5f, 1, 0, 1, 0, 0, "");
  EXPECT_EQ(r.code, 6);
  SolvaneFrameData* f = one.currentFrame;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->resolution[0], 4);
  EXPECT_TRUE(f->flags & FrameFlagPrivate);
  EXPECT_EQ(f->axesSwapped, 1) << "not normalized: swapped";
  const float swapped[12] = {2, 0, 0, 0, 0, -2, 0, 2, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(f->transform[i], swapped[i]) << i;
  EXPECT_EQ(one.loadFrameForTime(&r, 160, "", 0, kTpf, size, 0.5f, 1, 0, 1, 0, 0, "")->code, 1)
      << "an in-memory frame stays for every time";
  EXPECT_EQ(one.currentFrame, f);

  FrameLoadResult n;
  two.loadFrameForTime(&n, 0, "", 0, kTpf, size, 1.0f, 1, 1, 1, 0, 0, "");
  EXPECT_EQ(two.currentFrame->axesSwapped, 0) << "normalized: not swapped";
  // 0.4 of a cell leaves no cell along the first axis, so no frame is made. The loader then holds
  // nothing, and this local object needs no release.
  const float none[3] = {0.4f, 3, 3};
  FrameLoader three;
  three.loadFrameForTime(&n, 0, "", 0, kTpf, none, 1.0f, 1, 0, 1, 0, 0, "");
  EXPECT_EQ(n.code, 0);
  EXPECT_EQ(three.currentFrame, nullptr);
  EXPECT_EQ(three.lastFailureCode, 0) << "code 3 is not remembered";
  EXPECT_EQ(three.failedTime, INT_MIN);
}

TEST_F(LoaderTest, LoadFromFileByExtension) {
  SolvaneFrameData f;
  const std::string vdb = dir + "/smoke_0007.vdb";
  loadtest::writeCache(vdb, 0, 7);
  // The .vdb double clears the complete flag, so the frame number passed in, 7.0, is stored as the
  // time. The .kel double leaves the flag set, and the next read keeps its own time.
  EXPECT_EQ(f.loadFromFile(vdb.c_str(), "", 7.0, true, false), 0);
  EXPECT_TRUE(f.path == vdb.c_str());
  EXPECT_GT(f.fileTime, 0u);
  EXPECT_EQ(f.simRecord.get<double>(SimRecord::TimeAt), 7.0) << "an import not marked complete takes its frame";
  EXPECT_EQ(f.loadFromFile(file(2).c_str(), "", 2.0, true, false), 0);
  EXPECT_EQ(f.simRecord.get<double>(SimRecord::TimeAt), 0.0) << "a .kel read keeps its own time";
  EXPECT_FALSE(f.flags & FrameFlagHeaderOnly);
  EXPECT_EQ(f.loadFromFile(file(2).c_str(), "", 2.0, true, true), 0);
  EXPECT_TRUE(f.flags & FrameFlagHeaderOnly) << "the header-only import";

  const std::string other = dir + "/smoke_0007.txt";
  loadtest::writeCache(other, 0, 7);
  // Set beforehand to show that a refused file also clears what the frame held. The .txt file
  // exists and has valid content, so it is the extension alone that gives code 3.
  f.axesSwapped = 1;
  EXPECT_EQ(f.loadFromFile(other.c_str(), "", 7.0, true, false), 3);
  EXPECT_EQ(f.path.length(), 0);
  EXPECT_EQ(f.fileTime, 0u);
  EXPECT_EQ(f.axesSwapped, 0);
  EXPECT_EQ(f.loadFromFile("", "", 0.0, true, false), 3);
  EXPECT_EQ(f.loadFromFile(nullptr, "", 0.0, true, false), 3);
  // A direct call returns the reader's own code 4, which the loader would turn into 0, and the
  // path is emptied so the frame does not claim a file it failed to read.
  loadtest::writeCache(file(3), 4, 3);
  EXPECT_EQ(f.loadFromFile(file(3).c_str(), "", 3.0, true, false), 4);
  EXPECT_EQ(f.path.length(), 0);
}
