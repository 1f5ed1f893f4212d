// The host's loader over both builds of the render-side library: every exported name is in the
// table and resolves to dlsym's address, undefined names are listed as missing, and a library
// that is not there is an error, not a crash.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <cstdio>
#include <set>
#include <string>

#include "LumoLibrary.h"
#include "RenderSideExports.h"

namespace {

const std::string kBin = SOL_BINARY_DIR;

// The names a library defines in its export table.
std::set<std::string> exportedNames(const std::string& path) {
  std::set<std::string> out;
  FILE* f = popen(("nm -D --defined-only -j '" + path + "' 2>/dev/null").c_str(), "r");
  if (!f) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    const size_t at = l.find('@');
    if (at != std::string::npos) l.resize(at);
    if (!l.empty()) out.insert(l);
  }
  pclose(f);
  return out;
}

TEST(LumoLibrary, TableMatchesBothBuildsExports) {
  for (const char* rel : {"/lumo_render_max/libsolvanefx_lumo.so", "/lumo_render_max_previous/libsolvanefx_lumo.so"}) {
    const std::string path = kBin + rel;
    const std::set<std::string> exported = exportedNames(path);
    ASSERT_FALSE(exported.empty()) << path;
    host::LumoLibrary lib;
    ASSERT_TRUE(lib.open(path)) << lib.error();
    const std::vector<host::LumoLibrary::Entry> entries = lib.entries();
    EXPECT_EQ(entries.size(), 23u);
    std::set<std::string> inTable, missing;
    for (const host::LumoLibrary::Entry& e : entries) {
      inTable.insert(e.name);
      EXPECT_EQ(e.address, dlsym(lib.nativeHandle(), e.name)) << e.name;
      EXPECT_EQ(e.address != nullptr, exported.count(e.name) == 1) << rel << " " << e.name;
      if (!e.address) missing.insert(e.name);
    }
    for (const std::string& name : exported) EXPECT_EQ(inTable.count(name), 1u) << rel << " exports " << name;
    const std::vector<std::string> listed = lib.missing();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), missing);
    for (const char* name : kRenderSideExports) EXPECT_EQ(missing.count(name), 0u) << name;
    EXPECT_EQ(reinterpret_cast<void*>(lib.exports().solLumoInitCacheIO), dlsym(lib.nativeHandle(), "solLumoInitCacheIO"));
    lib.close();
    EXPECT_FALSE(lib.isOpen());
    EXPECT_EQ(lib.exports().solLumoPassGlobals, nullptr);
  }
}

TEST(LumoLibrary, MissingLibraryIsAnError) {
  host::LumoLibrary lib;
  EXPECT_FALSE(lib.open(kBin + "/no/such/libsolvanefx_lumo.so"));
  EXPECT_FALSE(lib.error().empty());
  EXPECT_FALSE(lib.isOpen());
  EXPECT_EQ(lib.missing().size(), 23u);
}

}  // namespace
