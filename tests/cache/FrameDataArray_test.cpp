// The frame registry: reference counts and their log lines, deletion at 0, the host's registry
// handed over, the registry's destructor, and growth that fails without losing frames. Also
// installs the registry leak check for every test of this program.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <cstdio>
#include <string>

#include "FrameRegistryCheck.h"
#include "SolvaneFrameDataFixtures.h"

using frametest::LogCapture;

namespace {

// Runs during static initialisation, so the listener is appended before the first test starts.
// gtest then owns it and deletes it.
const bool kChecked = frametest::FrameRegistryCheck::install();

// Builds the exact log line a test expects. The cast to unsigned keeps the low 32 bits of the
// address, so a 64-bit pointer shows as at least 8 hex digits of its lower half.
std::string line(const char* what, const SolvaneFrameData* f, int count, int headerOnly, const char* path) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "SolvaneFrameData %s %08X %d, I:%d, %s\n", what, unsigned(uintptr_t(f)),
                count, headerOnly, path);
  return buf;
}

// Runs a test body against a registry of its own, then hands the usual one back.
class OwnRegistry {
 public:
  // Member order matters: own is constructed first, then previous reads the registry in use, and
  // only then does the body put own in its place.
  OwnRegistry() : previous(getFrameRegistry()) { setFrameRegistry(&own); }
  // The body runs before the members are destroyed, so own's destructor already finds the previous
  // registry back in use.
  ~OwnRegistry() { setFrameRegistry(previous); }
  FrameDataArray own;

 private:
  FrameDataArray* previous;
};

}  // namespace

TEST(FrameRegistry, CountsReferencesAndDeletesAtZero) {
  ASSERT_TRUE(kChecked);
  LogCapture log;
  FrameDataArray* r = getFrameRegistry();
  ASSERT_NE(r, nullptr);
  // Counts are compared with this start value, not with 0, as the registry is the one all tests of
  // the program share.
  const int before = r->count;
  auto* a = new SolvaneFrameData;
  a->path = "a.kel";
  auto* b = new SolvaneFrameData;
  b->path = "b.kel";
  b->flags = FrameFlagHeaderOnly;
  auto* c = new SolvaneFrameData;

  EXPECT_EQ(acquireFrame(nullptr, false), nullptr);
  releaseFrame(nullptr);
  EXPECT_EQ(acquireFrame(a, false), a);
  EXPECT_EQ(a->refCount, 1);
  EXPECT_EQ(acquireFrame(a, false), a);
  EXPECT_EQ(a->refCount, 2);
  EXPECT_EQ(acquireFrame(b, false), b);
  // The second argument is true here and false for a and b. Both kinds enter the same array and
  // the same count.
  EXPECT_EQ(acquireFrame(c, true), c);
  EXPECT_EQ(r->count, before + 3);
  EXPECT_EQ(acquireFrame(c, true), c) << "a registered frame never enters twice";
  EXPECT_EQ(c->refCount, 2);
  EXPECT_EQ(r->count, before + 3);

  releaseFrame(a);
  EXPECT_EQ(a->refCount, 1);
  releaseFrame(a);  // deleted; the last entry takes its place
  EXPECT_EQ(r->count, before + 2);
  // The entries from before on were a, b, c. Removing a moves c into its slot, which leaves c, b:
  // removal does not keep the order.
  EXPECT_EQ(r->items[before], c);
  EXPECT_EQ(r->items[before + 1], b);

  // a is already deleted here. line() only formats the pointer value and never reads through it.
  const std::string text = log.text();
  EXPECT_NE(text.find(line("refCount=1", a, 1, 0, "a.kel")), std::string::npos) << text;
  EXPECT_NE(text.find(line("refCount++", a, 2, 0, "a.kel")), std::string::npos);
  EXPECT_NE(text.find(line("refCount--", a, 1, 0, "a.kel")), std::string::npos);
  EXPECT_NE(text.find(line("refCount--", a, 0, 0, "a.kel")), std::string::npos);
  EXPECT_NE(text.find(line("refCount=1", b, 1, 1, "b.kel")), std::string::npos) << "header-only bit";

  // Lives on the stack, so a release that decremented or deleted it without looking it up in the
  // registry would be wrong.
  SolvaneFrameData stray;  // not registered: left alone
  stray.refCount = 5;
  releaseFrame(&stray);
  EXPECT_EQ(stray.refCount, 5);

  // b holds one reference and c two, hence three releases to get back to the start count.
  releaseFrame(b);
  releaseFrame(c);
  releaseFrame(c);
  EXPECT_EQ(r->count, before);
}

TEST(FrameRegistry, TheHostsRegistryIsUsedOnceHandedOver) {
  FrameDataArray* made = getFrameRegistry();
  EXPECT_EQ(getFrameRegistry(), made) << "made once and kept";
  {
    OwnRegistry host;
    EXPECT_EQ(getFrameRegistry(), &host.own);
    auto* f = new SolvaneFrameData;
    acquireFrame(f, false);
    EXPECT_EQ(host.own.count, 1);
    // Needs the usual registry to be empty at the start, which the leak check ensures after each
    // earlier test.
    EXPECT_EQ(made->count, 0);
    releaseFrame(f);
    EXPECT_EQ(host.own.count, 0);
  }
  EXPECT_EQ(getFrameRegistry(), made);
}

TEST(FrameRegistry, DestructorWarnsAboutAndDeletesWhatIsLeft) {
  LogCapture log;
  // Taken before the scope opens, so the frames and the array storage made inside must all be gone
  // for the last comparison to hold.
  const int64_t blocks = lumostub::liveBlocks();
  {
    OwnRegistry host;
    auto* a = new SolvaneFrameData;
    a->frameNumber = 7;
    auto* b = new SolvaneFrameData;
    b->frameNumber = 9;
    acquireFrame(a, false);
    acquireFrame(b, false);
    acquireFrame(b, false);
  }
  // Read only after the scope has closed, because own's destructor writes the warnings. b entered
  // last with 2 references, so its line comes first.
  const std::string text = log.text();
  const size_t first = text.find("[WARNING] Solvane cache file not released 9 ref:2\n");
  const size_t second = text.find("[WARNING] Solvane cache file not released 7 ref:1\n");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second) << "from the last entry to the first";
  EXPECT_EQ(lumostub::liveBlocks(), blocks);
}

TEST(FrameRegistry, FailedGrowthKeepsEveryRegisteredFrame) {
  LogCapture log;
  OwnRegistry host;
  SolvaneFrameData* frames[9];
  for (int i = 0; i < 8; ++i) {
    frames[i] = new SolvaneFrameData;
    ASSERT_EQ(acquireFrame(frames[i], false), frames[i]);
  }
  // All eight slots are taken, so the next acquire has to allocate.
  ASSERT_EQ(host.own.max, 8);
  frames[8] = new SolvaneFrameData;
  frames[8]->path = "late.kel";
  // Armed only after the frame and its path exist, so neither of them can use up the failing
  // allocation.
  lumostub::failNthAllocation(1);
  EXPECT_EQ(acquireFrame(frames[8], false), nullptr);
  lumostub::resetAllocationHooks();
  EXPECT_NE(log.text().find("[ERROR] Frame registry cannot grow; frame late.kel is not registered\n"),
            std::string::npos)
      << log.text();
  ASSERT_EQ(host.own.count, 8) << "the registered frames stay";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(host.own.items[i], frames[i]);
  // The failed call neither deleted the frame nor kept it, so the same pointer can be offered
  // again.
  EXPECT_EQ(acquireFrame(frames[8], false), frames[8]) << "grows when memory is back";
  EXPECT_EQ(host.own.count, 9);
  // One release each empties the registry, so the failed attempt left no extra reference on the
  // ninth frame.
  for (SolvaneFrameData* f : frames) releaseFrame(f);
  EXPECT_EQ(host.own.count, 0);
}
