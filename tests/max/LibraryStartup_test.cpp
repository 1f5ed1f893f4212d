// Library start-up and shutdown: the state right after load, and an unload that frees the
// loader libraries only when the host had them loaded (the built library, loaded with dlopen
// in a child process, with the stand-in loader libraries).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cache/CacheFileLockSet.h"
#include "max/LibraryStartup.h"

namespace {

bool mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Runs body in a child process; its exit code (0 on success).
template <class F>
int inChild(F body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Loads the library, optionally asks it for volgate, unloads it; checks what was mapped.
int loadAndUnload(bool askForVolgate) {
  if (mapped("volgate_2021") || mapped("densgate_2021")) return 1;
  void* lib = dlopen(SOL_DELIVERABLE, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 2;
  if (mapped("volgate_2021") || mapped("densgate_2021")) return 3;  // nothing loaded at load
  if (askForVolgate) {
    using Init = int (*)(int, const char*, const char*);
    auto init = reinterpret_cast<Init>(dlsym(lib, "solLumoInitCacheIO"));
    if (!init) return 4;
    const std::string dir = std::string(SOL_STUB_LOADERS_DIR) + "/good";
    if (init(2, dir.c_str(), "2021") != 2) return 5;
    if (!mapped("volgate_2021") || mapped("densgate_2021")) return 6;
  }
  if (dlclose(lib) != 0) return 7;
  if (mapped("libsolvanefx_lumo")) return 8;
  if (mapped("volgate_2021") || mapped("densgate_2021")) return 9;  // freed at unload
  return 0;
}

}  // namespace

TEST(LibraryStartup, TheLockSetRightAfterStart) {
  EXPECT_TRUE(LibraryStartup::start());
  CacheFileLockSet& set = cacheFileLockSet();
  EXPECT_EQ(set.capacity(), 16u);
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(set.neighbourhood(), 4u);
  for (uint32_t i = 0; i < set.capacity(); ++i) EXPECT_EQ(set.slot(i), nullptr) << i;
  CRITICAL_SECTION* cs = renderDataCriticalSection();
  ASSERT_NE(cs, nullptr);
  EnterCriticalSection(cs);
  EnterCriticalSection(cs);  // recursive for its owner
  LeaveCriticalSection(cs);
  LeaveCriticalSection(cs);
  LibraryStartup::shutdown();
  EXPECT_EQ(renderDataCriticalSection(), nullptr);
}

TEST(LibraryStartup, UnloadWithoutLoaderLibrariesFreesNoModule) {
  EXPECT_EQ(inChild([] { return loadAndUnload(false); }), 0);
}

TEST(LibraryStartup, UnloadFreesTheLoaderLibrariesThatWereLoaded) {
  EXPECT_EQ(inChild([] { return loadAndUnload(true); }), 0);
}
