// The operator plug-in as the host loads it: exactly its five C entry points, its process
// attach run by loading (the descriptors answer the library's own module handle), and the
// version check through the shared Thinking Particles library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tp/tpsdk.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace {

const std::string kPlugin = std::string(SOL_BINARY_DIR) + "/thinking_particles/libthinking_particles_sol.so";

std::set<std::string> exportedFunctions(const std::string& path) {
  std::set<std::string> names;
  FILE* f = popen(("nm -D --defined-only '" + path + "' 2>/dev/null").c_str(), "r");
  if (!f) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    char type = 0;
    char name[4000] = {};
    if (std::sscanf(line, "%*s %c %3999s", &type, name) == 2 && type == 'T') names.insert(name);
  }
  pclose(f);
  return names;
}

TEST(TPPlugin, ExportsTheFiveEntryPointsOnly) {
  const std::set<std::string> want = {"getTPOperatorsClassDesc", "isTPVersionSupported", "registerTPOperators",
                                      "setFrameLoader", "releaseCachedFrames"};
  EXPECT_EQ(exportedFunctions(kPlugin), want);
}

TEST(TPPlugin, LoadingRunsTheAttachAndReachesThinkingParticles) {
  void* lib = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  typedef void (*GetDescs)(ClassDesc2**, ClassDesc2**, ClassDesc2**);
  typedef bool (*Supported)();
  GetDescs getDescs = reinterpret_cast<GetDescs>(dlsym(lib, "getTPOperatorsClassDesc"));
  Supported supported = reinterpret_cast<Supported>(dlsym(lib, "isTPVersionSupported"));
  ASSERT_TRUE(getDescs && supported);

  ClassDesc2* birth = nullptr;
  ClassDesc2* force = nullptr;
  ClassDesc2* sample = nullptr;
  getDescs(&birth, &force, &sample);
  ASSERT_TRUE(birth && force && sample);
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(getDescs), &module));
  EXPECT_EQ(birth->HInstance(), module) << "the attach stored the plug-in's own handle";
  EXPECT_EQ(sample->HInstance(), module);

  tpstub::setTPVersion(6, 6);
  EXPECT_FALSE(supported());
  tpstub::setTPVersion(6, 7);
  EXPECT_TRUE(supported());
  tpstub::setTPVersion(7, 0);
  // Left loaded, as 3ds Max leaves it: the plug-in frees nothing at detach.
}

}  // namespace
