// Loader libraries: the file-name rule over folder lists, loading once, the usable rules, the
// bare-name rule (beside this program, never the system search) and binding by name.
#include "cache/LoaderLibraries.h"
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include "TempDir.h"
#include "cache/VolgateForwarding.h"

using CacheIO::findLoaderLibrary;
using CacheIO::LoaderLibraries;

namespace {

const std::string kStubs = SOL_STUB_LOADERS_DIR;
const std::string kExt = SOL_LOADER_EXT;  // ".so" here, ".dll" on Windows

void touch(const std::string& path) { std::ofstream(path) << "x"; }

std::string find(const char* name, const char* dirs, const char* suffix, int size = 1024) {
  char out[1024];
  // The marker shows whether the callee wrote anything: on failure it must leave an empty string,
  // since an untouched '?' would fail the check below. size may be set below the real buffer
  // length to test the limit.
  out[0] = '?';
  bool ok = findLoaderLibrary(out, size, name, dirs, suffix);
  EXPECT_EQ(ok, out[0] != 0) << "true exactly when a name is written";
  return out;
}

TEST(LoaderLibraries, FileExtensionIsThePlatformOne) {
  EXPECT_EQ("." + std::string(DynamicLibrary::kFileExtension), kExt);
}

TEST(LoaderLibraries, FindsInFolderListOrder) {
  const std::string t = soltest::makeTempDir("find");
  const std::string a = t + "/a", b = t + "/b";
  ASSERT_EQ(system(("mkdir -p " + a + " " + b).c_str()), 0);
  const std::string file = "volgate_2021" + kExt;
  const std::string dirs = a + ";" + b + "/";    // "C:\a;C:\b\" with this platform's folders
  // A folder that already ends in a slash or backslash must get no second separator, and the
  // result keeps the one given.
  const std::string dirsBack = a + ";" + b + "\\";

  EXPECT_EQ(find("volgate", dirs.c_str(), "2021"), "");  // no folder has it
  touch(b + "/" + file);
  EXPECT_EQ(find("volgate", dirs.c_str(), "2021"), b + "/" + file);
  EXPECT_EQ(find("volgate", dirsBack.c_str(), "2021"), b + "\\" + file);
  // Both folders now hold the file, so this result shows that the earlier folder in the list wins.
  touch(a + "/" + file);
  EXPECT_EQ(find("volgate", dirs.c_str(), "2021"), a + "/" + file);  // separator added
  EXPECT_EQ(find("densgate", dirs.c_str(), "2021"), "");
  EXPECT_EQ(find("volgate", dirs.c_str(), "2020"), "");
  // Single-character tokens between ';' are no folders; runs of ';' are skipped.
  EXPECT_EQ(find("volgate", (";;x;" + b).c_str(), "2021"), b + "/" + file);
}

TEST(LoaderLibraries, NamesThatDoNotFitAreNotFound) {
  const std::string t = soltest::makeTempDir("fit");
  const std::string file = "volgate_2021" + kExt;
  touch(t + "/" + file);
  // The path length plus one for the terminating null. One byte less must give no result.
  const int fits = int((t + "/" + file).size()) + 1;
  EXPECT_EQ(find("volgate", t.c_str(), "2021", fits), t + "/" + file);
  EXPECT_EQ(find("volgate", t.c_str(), "2021", fits - 1), "");  // never a cut path
  // A folder that does not fit is skipped, the next one is tried.
  const std::string deep = t + "/" + std::string(200, 'd');
  ASSERT_EQ(system(("mkdir -p " + deep).c_str()), 0);
  touch(deep + "/" + file);
  EXPECT_EQ(find("volgate", (deep + ";" + t).c_str(), "2021", fits), t + "/" + file);
  // The limit holds for bare names too: the name and its null need more than 10 bytes.
  EXPECT_EQ(find("volgate", nullptr, "2021", 10), "");
  char out[4] = "abc";
  // Called directly because find passes its own buffer and expects an empty string on failure,
  // which a size of 0 has no room for.
  EXPECT_FALSE(findLoaderLibrary(out, 0, "volgate", nullptr, nullptr));
  EXPECT_FALSE(findLoaderLibrary(nullptr, 64, "volgate", nullptr, nullptr));
}

TEST(LoaderLibraries, BareNamesWithoutCheck) {
  EXPECT_EQ(find("densgate", nullptr, nullptr), "densgate" + kExt);
  EXPECT_EQ(find("densgate", "", ""), "densgate" + kExt);
  EXPECT_EQ(find("volgate", nullptr, "2021"), "volgate_2021" + kExt);
  // Without a suffix the folder list is not used, so a missing folder does no harm.
  EXPECT_EQ(find("volgate", "/no/such/folder", nullptr), "volgate" + kExt);
}

// The stand-in's own count of Initialize calls, read through a second handle on the same file.
int initializeCalls(const std::string& path) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking never
  // loads it. -1 means not loaded, -2 that the counter function is missing; dlclose gives back the
  // extra reference.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return -1;
  auto fn = reinterpret_cast<int (*)()>(dlsym(h, "stubInitializeCalls"));
  int n = fn ? fn() : -2;
  dlclose(h);
  return n;
}

class LoaderLibrariesLoad : public ::testing::Test {
 protected:
  // Both tables are declared before libs, which fills them, so they are built before it and
  // destroyed after it.
  CacheIO::DensgateEntryPoints densgate;
  CacheIO::VolgateEntryPoints volgate;
  LoaderLibraries libs{densgate, volgate};
  static std::string dir(const char* variant) { return kStubs + "/" + variant; }
};

TEST_F(LoaderLibrariesLoad, UsableLibrariesAreBoundOnce) {
  const std::string good = dir("good");
  // The first argument is a bit mask, 1 for densgate and 2 for volgate, and the result holds the
  // requested bits that are usable.
  EXPECT_EQ(libs.init(3, good.c_str(), "2021"), 3);
  const std::string volPath = good + "/volgate_2021" + kExt;
  const int calls = initializeCalls(volPath);
  // The count belongs to the library and may include calls from other tests in this process, so
  // the tests check for at least one and then for no change.
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(densgate.Initialize && densgate.ImportFrameF3D && densgate.GetAvailableChannels);
  // Walks the table as an array of pointers, which relies on it holding nothing but entry points.
  // A newly added one is then checked too.
  void* const* slots = reinterpret_cast<void* const*>(&volgate);
  for (size_t i = 0; i < sizeof(volgate) / sizeof(void*); ++i) EXPECT_NE(slots[i], nullptr) << i;

  EXPECT_EQ(libs.init(3, good.c_str(), "2021"), 3);
  EXPECT_EQ(libs.init(2, "/elsewhere", "x"), 2);  // loaded: no new search
  EXPECT_EQ(libs.init(1, nullptr, nullptr), 1);
  EXPECT_EQ(libs.init(0, good.c_str(), "2021"), 0);
  EXPECT_EQ(initializeCalls(volPath), calls);

  libs.free();
  EXPECT_EQ(volgate.Initialize, nullptr);
  EXPECT_EQ(densgate.Initialize, nullptr);
}

TEST_F(LoaderLibrariesLoad, FailingInitializeStaysUnusable) {
  const std::string bad = dir("badinit");
  EXPECT_EQ(libs.init(3, bad.c_str(), "2021"), 0);
  // A count of at least 1 also shows that the library is still loaded after its Initialize failed,
  // though its table is cleared.
  const int calls = initializeCalls(bad + "/volgate_2021" + kExt);
  EXPECT_GE(calls, 1);
  EXPECT_EQ(volgate.Initialize, nullptr);
  EXPECT_EQ(volgate.ReadVDBvoxel, nullptr);
  EXPECT_EQ(densgate.ImportFrameF3D, nullptr);
  // Not tried again, not even from a folder with a good one.
  EXPECT_EQ(libs.init(3, dir("good").c_str(), "2021"), 0);
  EXPECT_EQ(initializeCalls(bad + "/volgate_2021" + kExt), calls);
}

TEST_F(LoaderLibrariesLoad, MissingRequiredEntryPointIsUnusable) {
  EXPECT_EQ(libs.init(3, dir("missing").c_str(), "2021"), 0);
  // One missing required function clears the whole table, including entry points that were found,
  // and the failure is remembered: the good folder does not help afterwards.
  EXPECT_EQ(volgate.Initialize, nullptr);
  EXPECT_EQ(volgate.ImportFrameVDB, nullptr);
  EXPECT_EQ(densgate.Initialize, nullptr);
  EXPECT_EQ(libs.init(3, dir("good").c_str(), "2021"), 0);
}

TEST_F(LoaderLibrariesLoad, OptionalEntryPointsMayBeMissing) {
  EXPECT_EQ(libs.init(2, dir("partial").c_str(), "2021"), 2);
  // The library counts as usable with these gaps, so callers have to test optional entries for
  // null.
  EXPECT_NE(volgate.importFrameVDBFromStream, nullptr);
  EXPECT_EQ(volgate.ReadVDBvoxel, nullptr);
  EXPECT_EQ(volgate.ExportFrame, nullptr);
}

TEST_F(LoaderLibrariesLoad, NotFoundIsTriedAgainLater) {
  // Unlike a library that loaded and failed, one that was not found leaves no lasting mark, so the
  // next call searches again.
  EXPECT_EQ(libs.init(2, "/no/such/folder", "2021"), 0);
  EXPECT_EQ(libs.init(2, dir("good").c_str(), "2021"), 2);
  EXPECT_EQ(libs.init(1, dir("good").c_str(), "2022"), 0);  // densgate_2022 does not exist
}

TEST_F(LoaderLibrariesLoad, BareNameLoadsBesideThisProgramOnly) {
  // The planted library is on this program's run path: the system search would take it.
  const std::string planted = "volgate_planted" + kExt;
  void* sys = dlopen(planted.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(sys, nullptr) << "test set-up: the run path must hold the planted library";
  // The probe's handle is released before init runs, so that it does not keep the planted library
  // loaded.
  dlclose(sys);
  EXPECT_EQ(libs.init(2, nullptr, "planted"), 0);
  EXPECT_EQ(volgate.Initialize, nullptr);
  // The one beside the program loads by its bare name.
  EXPECT_EQ(libs.init(2, nullptr, "beside"), 2);
}

TEST(LoaderLibrariesGlobal, ForwardingReachesTheLoadedVolgate) {
  EXPECT_EQ(CacheIO::initCacheIO(2, (kStubs + "/good").c_str(), "2021"), 2);
  // Adds densgate to the process-wide state while volgate stays loaded from the call before.
  EXPECT_EQ(CacheIO::initCacheIO(3, (kStubs + "/good").c_str(), "2021"), 3);
  void* grid = reinterpret_cast<void*>(intptr_t(3));
  // The grid is just the pointer value 3, and the expected sum separates the arguments: 2 counts
  // as 200 and 5 as 5, so swapped indices would give another result.
  EXPECT_EQ(ReadVDBvoxel(grid, 2, 5), 3.0f + 200.0f + 5.0f);
  const int32_t base[3] = {1, 2, 3};
  float w[27];
  for (float& x : w) x = 0.5f;
  EXPECT_EQ(SumVDBcube2x2(grid, 1, base, w), 1.0f + 6.0f + 4.0f);
  // 13.5 is all 27 weights of 0.5, while the 4.0 above is eight of them. The 0.25 shows that the
  // extra last argument arrives.
  EXPECT_EQ(SumVDBcube3x3(grid, 1, base, w, 0.25f), 2.0f + 0.25f + 13.5f);
  float mn = 0, mx = 0;
  // Both outputs start at 0, so the values below must have been written through the forwarded
  // pointers.
  ReadVDBminMax(grid, 4, &mn, &mx);
  EXPECT_EQ(mn, -4.0f);
  EXPECT_EQ(mx, 4.0f);
}

}  // namespace
