// The import dispatch: extensions, missing libraries, the F3D mapping rule, the velocity rule,
// the one-word placeholder and its allocation failure, over the built volgate and a test densgate.
#include <gtest/gtest.h>

#include <openvdb/openvdb.h>

#include <atomic>
#include <cfloat>
#include <new>
#include <string>
#include <vector>

#include "ImportTestSupport.h"
#include "Log.h"
#include "TempDir.h"
#include "cache/ImportCache.h"
#include "cache/SolvaneFrameData.h"
#include "KelWriter.h"

using namespace CacheIO;

// The placeholder is a one-int array from the nothrow array new: armed, the next 4-byte request
// of that form fails (everything else passes through to the runtime's operator). ThreadSanitizer
// defines the operator itself, so that build goes without the hook.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SOL_NO_NEW_HOOK 1
#endif
#endif
// Tests arm this with 1. The hook swaps it back to 0 as it fails a request, so one arming gives at
// most one failure. It is atomic because operator new[] can be entered from more than one thread.
static std::atomic<int> g_failFourByteArrays{0};
#ifndef SOL_NO_NEW_HOOK
// Replaces the nothrow array form for the program. It must not throw, so a bad_alloc from the
// ordinary form becomes null here. Memory still comes from the ordinary operator new[], so the
// matching delete[] can release it.
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  // The size is tested first: a request of another size must not reach exchange, or it would use
  // up the armed failure.
  if (bytes == 4 && g_failFourByteArrays.exchange(0) == 1) return nullptr;
  try {
    return ::operator new[](bytes);
  } catch (...) {
    return nullptr;
  }
}
#endif

namespace {

std::string logText(const std::string& path) { return soltest::readFile(path); }

// A densgate stand-in: fills channels 1, 4 and 5 (no VelocityZ) with 2 x 2 x 2 grids.
int g_f3dCalls = 0;
int fakeImportF3D(const char*, SolvaneFrameData* frame, int headerOnly, const GridMapping*, int count) {
  ++g_f3dCalls;
  for (int a = 0; a < 3; ++a) frame->resolution[a] = 2;
  const int32_t size[3] = {2, 2, 2};
  for (int c : {1, 4, 5}) {
    // Bits 1, 4 and 5 give mask 50. They are set even for a header-only call, where no channel is
    // allocated.
    frame->channelMask |= 1 << c;
    if (!headerOnly) {
      frame->channels[c].allocate(size);
      // A real range, so that a later reset of a dropped channel to FLT_MAX and -FLT_MAX can be
      // seen.
      frame->channels[c].min = 0.0f;
      frame->channels[c].max = 1.0f;
    }
  }
  // A call without mappings answers 99, so a test expecting ImportOk also proves that the parsed
  // list reached the library.
  return count > 0 ? 0 : 99;
}

// Swaps the fake in for one test. The saved copy is a member initializer, so it is taken before
// the constructor body overwrites the entry, and the destructor restores it even when an ASSERT
// leaves the test early.
struct BoundDensgate {
  DensgateEntryPoints saved = boundDensgate();
  BoundDensgate() {
    boundDensgate().ImportFrameF3D = &fakeImportF3D;
    g_f3dCalls = 0;
  }
  ~BoundDensgate() { boundDensgate() = saved; }
};

// velx and vely only, as float grids.
std::string writePartialVelocity(const std::string& dir) {
  openvdb::initialize();
  openvdb::GridPtrVec grids;
  for (const char* name : {"velx", "vely", "heat"}) {
    auto g = openvdb::FloatGrid::create(0.0f);
    g->setName(name);
    // Both corners are inclusive, so 0 to 3 gives 4 cells per axis, the resolution the VDB test
    // expects.
    g->tree().fill(openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(3)), 1.0f, true);
    grids.push_back(g);
  }
  const std::string path = dir + "/partial.vdb";
  openvdb::io::File(path).write(grids);
  return path;
}

}  // namespace

TEST(ImportCache, DispatchByExtension) {
  SolvaneFrameData f;
  EXPECT_EQ(importCacheFile("a/b/file", &f, ""), ImportUnknownExtension);
  // The dot belongs to a directory, so it must not count as the start of an extension.
  EXPECT_EQ(importCacheFile("a.b/file", &f, ""), ImportUnknownExtension);
  EXPECT_EQ(importCacheFile("file.bgeo", &f, "1,d;"), ImportUnknownExtension);
  EXPECT_EQ(importCacheFile("file.vdb", nullptr, ""), ImportNoFrame);
  EXPECT_EQ(importF3D("file.f3d", nullptr, "1,d;", 0), ImportNoFrame);
  EXPECT_EQ(importVDB("file.vdb", nullptr, "1,d;", 0, nullptr), ImportNoFrame);
}

TEST(ImportCache, MissingLibrariesGiveTwo) {
  const DensgateEntryPoints d = boundDensgate();
  const VolgateEntryPoints v = boundVolgate();
  // Empty tables stand for libraries that were never bound. The checks below are EXPECT, not
  // ASSERT, so the restoring lines at the end are reached even after a mismatch.
  boundDensgate() = DensgateEntryPoints();
  boundVolgate() = VolgateEntryPoints();
  SolvaneFrameData f;
  EXPECT_EQ(importCacheFile("x.F3D", &f, "1,d;"), ImportNoLibrary);
  EXPECT_EQ(importCacheFile("x.vdb", &f, "1,d;"), ImportNoLibrary);
  boundDensgate() = d;
  boundVolgate() = v;
}

TEST(ImportCache, F3DWithoutMappingsIsRefused) {
  BoundDensgate lib;
  const std::string log = soltest::makeTempDir("import") + "/log.txt";
  setLogFilePath(log.c_str(), 1);
  SolvaneFrameData f;
  EXPECT_EQ(importCacheFile("x.f3d", &f, ""), ImportF3DNoMappings);
  EXPECT_EQ(importF3D("x.f3d", &f, nullptr, 0), ImportF3DNoMappings);
  // The refusal comes before the library is called; with the fake bound, a missing library cannot
  // be the reason for it.
  EXPECT_EQ(g_f3dCalls, 0);
  EXPECT_NE(logText(log).find("Trying to import F3D files with no mappings specified!\n"), std::string::npos);
}

TEST(ImportCache, F3DImportDropsPartialVelocityAndSetsThePlaceholder) {
  BoundDensgate lib;
  SolvaneFrameData f;
  ASSERT_EQ(importF3D("x.f3d", &f, "1,heat;4,vx;5,vy;", 0), ImportOk);
  EXPECT_EQ(g_f3dCalls, 1);
  // The fake reports mask 50. Without channel 6 the velocity is incomplete, so bits 4 and 5 are
  // cleared and 2 remains.
  EXPECT_EQ(f.channelMask, 1 << 1);
  EXPECT_TRUE(f.channels[1].isPresent());
  for (int c : {4, 5, 6}) {
    EXPECT_FALSE(f.channels[c].isPresent()) << c;
    EXPECT_EQ(f.channels[c].min, FLT_MAX);
    EXPECT_EQ(f.channels[c].max, -FLT_MAX);
  }
  ASSERT_NE(f.packedGridData, nullptr);
  EXPECT_EQ(f.packedGridDataSzInts, 1);
  // Header only: reset with flag 4, the library told so.
  SolvaneFrameData h;
  ASSERT_EQ(importCacheFile("x.F3D", &h, "1,heat;"), ImportOk);
  EXPECT_NE(h.flags & FrameFlagHeaderOnly, 0);
  EXPECT_FALSE(h.channels[1].isPresent());
}

TEST(ImportCache, VdbImportKeepsVelocityWholeAndMarksCompleteness) {
  ASSERT_TRUE(importtest::loadVolgate());
  const std::string path = writePartialVelocity(soltest::makeTempDir("import"));
  SolvaneFrameData f;
  // Both mapped velocity grids are in the file, but channel 6 has none, so all of the velocity is
  // dropped. The frame still counts as complete, because that flag follows the mapped grids found
  // and not the channels kept.
  ASSERT_EQ(importVDB(path.c_str(), &f, "1,heat;4,velx;5,vely;", 0, nullptr), ImportOk);
  EXPECT_EQ(f.channelMask, 1 << 1);
  for (int c : {4, 5, 6}) EXPECT_FALSE(f.channels[c].isPresent()) << c;
  EXPECT_TRUE(f.channels[1].isPresent());
  EXPECT_NE(f.flags & FrameFlagComplete, 0);
  EXPECT_EQ(f.packedGridDataSzInts, 1);

  SolvaneFrameData g;
  ASSERT_EQ(importCacheFile(path.c_str(), &g, "1,heat;9,nosuch;"), ImportOk);
  EXPECT_EQ(g.flags & FrameFlagComplete, 0);  // a mapped grid was missing
  EXPECT_NE(g.flags & FrameFlagHeaderOnly, 0);
  EXPECT_EQ(g.resolution[0], 4);
}

TEST(ImportCache, VdbImportWithEmptyMappingsStillCallsTheLibrary) {
  ASSERT_TRUE(importtest::loadVolgate());
  SolvaneFrameData f;
  // The library answers for the missing file, so it was called.
  EXPECT_EQ(importVDB("/nonexistent/none.vdb", &f, "", 0, nullptr), 11);
  const std::string path = writePartialVelocity(soltest::makeTempDir("import"));
  // Unlike F3D, an empty list is no error here: the import succeeds with no channels.
  EXPECT_EQ(importVDB(path.c_str(), &f, "", 0, nullptr), ImportOk);
  EXPECT_EQ(f.channelMask, 0);
}

TEST(ImportCache, PlaceholderAllocationFailures) {
#ifdef SOL_NO_NEW_HOOK
  GTEST_SKIP() << "no allocation hook in this build";
#endif
  ASSERT_TRUE(importtest::loadVolgate());
  BoundDensgate lib;
  const std::string path = writePartialVelocity(soltest::makeTempDir("import"));
  SolvaneFrameData f, g;
  g_failFourByteArrays = 1;
  EXPECT_EQ(importF3D("x.f3d", &f, "1,heat;", 0), ImportF3DNoPlaceholder);
  // Armed again because the F3D import above used up the first failure.
  g_failFourByteArrays = 1;
  EXPECT_EQ(importVDB(path.c_str(), &g, "1,heat;", 0, nullptr), ImportVDBNoPlaceholder);
  // Disarms the hook in case an import never made the request; otherwise a later, unrelated 4-byte
  // request would fail.
  g_failFourByteArrays = 0;
  EXPECT_EQ(f.packedGridData, nullptr);
  EXPECT_EQ(g.packedGridData, nullptr);
  EXPECT_EQ(g.packedGridDataSzInts, 0);
}

TEST(ImportCache, UpperCaseKelGoesToTheKelReaderHeaderOnly) {
  host::KelWriter w(7);
  w.tagChannelMask(1 << 1);
  // Three different sizes, so that swapped axes would show.
  const int32_t cells[3] = {2, 3, 4};
  w.tagGrid(cells, std::vector<int32_t>{});
  w.tagFrameNumber(12);
  const std::string path = soltest::makeTempDir("import") + "/frame_0012.KEL";
  ASSERT_TRUE(w.write(path));
  SolvaneFrameData f;
  ASSERT_EQ(importCacheFile(path.c_str(), &f, "1,Temperature_sol;"), 0);
  EXPECT_EQ(f.resolution[0], 2);
  EXPECT_EQ(f.resolution[1], 3);
  EXPECT_EQ(f.resolution[2], 4);
  EXPECT_EQ(f.frameNumber, 12);
  EXPECT_NE(f.flags & FrameFlagHeaderOnly, 0);
  // The reader's own code for a file it cannot open comes through unchanged.
  SolvaneFrameData g;
  EXPECT_EQ(importCacheFile("/nonexistent/frame.kel", &g, ""), 3);
}
