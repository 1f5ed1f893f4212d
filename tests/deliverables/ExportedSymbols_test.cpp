// The shared deliverables export their C entry points only: no operator new or delete and no
// other C++ symbol reaches the host process. The render side's operators are inside, local.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RenderSideExports.h"

namespace {
// Runs nm over the built shared libraries, turns its text output into type and name pairs or sets
// of names, and checks these against rules on what each library defines, exports and imports.
// Paths come from build-time macros, so the libraries must exist before the tests run. The readers
// report failure as an empty result and not as an error, which is why several tests first assert
// that a list is not empty: a check that a name is absent would pass on an empty list.
struct Symbol {
  std::string type;
  std::string name;
};

// The defined symbols that nm lists for a file (dynamic: the export table).
std::vector<Symbol> definedSymbols(const std::string& path, bool dynamic) {
  std::string cmd = std::string("nm ") + (dynamic ? "-D " : "") + "--defined-only '" + path + "' 2>/dev/null";
  std::vector<Symbol> out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // "<address> <type> <name>"
    size_t a = l.find(' ');
    // The name starts two characters after the type letter, so a line must reach that far. In
    // "0000000000001139 T probeNew" the first space is at 16, the type at 17 and the name at 19.
    if (a == std::string::npos || a + 3 > l.size()) continue;
    out.push_back({l.substr(a + 1, 1), l.substr(a + 3)});
  }
  // A non-zero exit status drops even the lines already read, so a partial listing cannot pass for
  // a whole one.
  if (pclose(f) != 0) out.clear();
  return out;
}

// The names that nm lists for a command's output one a line (version suffixes cut).
std::set<std::string> symbolNames(const std::string& cmd) {
  std::set<std::string> out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // Cutting at the first '@' handles both the '@' and the '@@' form: "malloc@@VER" becomes
    // "malloc", so callers can compare plain names. Names that differ only in version merge in the
    // set.
    const size_t at = l.find('@');
    if (at != std::string::npos) l.resize(at);
    if (!l.empty()) out.insert(l);
  }
  pclose(f);
  return out;
}

// The names of the export list's global section.
std::set<std::string> exportListNames() {
  std::ifstream in(SOL_EXPORTS_MAP);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  // Plain text search, so "local:" has to follow "global:" in the list. An unreadable file gives
  // empty text, finds neither word and returns an empty set.
  const size_t from = s.find("global:");
  const size_t to = s.find("local:");
  std::set<std::string> out;
  if (from == std::string::npos || to == std::string::npos) return out;
  // The 7 is the length of "global:". From "global: a; b; local: *;" the pieces are " a", " b" and
  // " "; removing white space leaves a and b, and the last piece is dropped as empty.
  std::istringstream words(s.substr(from + 7, to - from - 7));
  for (std::string w; std::getline(words, w, ';');) {
    w.erase(std::remove_if(w.begin(), w.end(), [](char c) { return std::isspace((unsigned char)c); }), w.end());
    if (!w.empty()) out.insert(w);
  }
  return out;
}

bool fileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

const std::string kBin = SOL_BINARY_DIR;
// The order matters: tests take index 0 as the current render-side build and index 1 as the
// previous one, and loops to 2 cover just that pair.
const char* const kDeliverables[] = {
    "/lumo_render_max/libsolvanefx_lumo.so",
    "/lumo_render_max_previous/libsolvanefx_lumo.so",
    "/thinking_particles/libthinking_particles_sol.so",
};

// nm's type letter of a symbol ("t": local code), empty when it is not defined.
std::string typeOf(const std::vector<Symbol>& symbols, const std::string& name) {
  for (const Symbol& s : symbols)
    if (s.name == name) return s.type;
  return "";
}
}  // namespace

TEST(ExportedSymbols, DeliverablesExportNoCxxSymbol) {
  for (const char* rel : kDeliverables) {
    const std::string path = kBin + rel;
    ASSERT_TRUE(fileExists(path)) << path;
    // Reads the full symbol table, not the export table, so a stripped library fails here.
    std::vector<Symbol> all = definedSymbols(path, false);
    ASSERT_FALSE(all.empty()) << "nm could not read " << path;
    // Mangled C++ names start with "_Z" under the Itanium ABI; names declared extern "C" do not.
    for (const Symbol& s : definedSymbols(path, true))
      EXPECT_NE(s.name.compare(0, 2, "_Z"), 0) << rel << " exports " << s.name;
  }
}

TEST(ExportedSymbols, RenderSideOperatorsAreInsideButLocal) {
  const std::string path = kBin + kDeliverables[0];
  std::vector<Symbol> all = definedSymbols(path, false);
  // In order: plain new, new[], delete, delete[], nothrow new and sized delete. The "m" in these
  // names is unsigned long, so they fit targets where size_t is that type. An exported operator
  // would show as "T" and fail.
  for (const char* op : {"_Znwm", "_Znam", "_ZdlPv", "_ZdaPv", "_ZnwmRKSt9nothrow_t", "_ZdlPvm"}) {
    EXPECT_EQ(typeOf(all, op), "t") << op;
  }
  // The previous-SDK build keeps the runtime's operators.
  EXPECT_EQ(typeOf(definedSymbols(kBin + kDeliverables[1], false), "_Znwm"), "");
}

TEST(ExportedSymbols, ProbeLibraryKeepsItsOperatorsLocalToo) {
  const std::string path = kBin + "/tests/deliverables/libsol_operator_probe.so";
  ASSERT_TRUE(fileExists(path)) << path;
  for (const Symbol& s : definedSymbols(path, true))
    EXPECT_NE(s.name.compare(0, 2, "_Z"), 0) << "exports " << s.name;
}

TEST(ExportedSymbols, BothRenderSideBuildsExportTheSameNamesOfTheExportList) {
  const std::set<std::string> list = exportListNames();
  // Pins the size of the export list, so adding or removing an entry there means changing this
  // number too.
  ASSERT_EQ(list.size(), 23u);
  std::set<std::string> defined[2];
  for (int i = 0; i < 2; ++i) {
    const std::string path = kBin + kDeliverables[i];
    defined[i] = symbolNames("nm -D --defined-only -j '" + path + "' 2>/dev/null");
    ASSERT_FALSE(defined[i].empty()) << path;
    for (const std::string& name : defined[i]) EXPECT_TRUE(list.count(name)) << kDeliverables[i] << " exports " << name;
  }
  // Compares the builds with each other. A listed name that both builds lack does not fail here;
  // the next test requires the names in kRenderSideExports.
  EXPECT_EQ(defined[0], defined[1]);
}

TEST(ExportedSymbols, BothRenderSideBuildsDefineTheSetUpAndServiceExports) {
  const std::set<std::string> list = exportListNames();
  for (int i = 0; i < 2; ++i) {
    const std::vector<Symbol> exported = definedSymbols(kBin + kDeliverables[i], true);
    ASSERT_FALSE(exported.empty()) << kDeliverables[i];
    for (const char* name : kRenderSideExports) {
      // Upper-case "T" is a global symbol in the code section, so a data symbol of the same name
      // would not do.
      EXPECT_EQ(typeOf(exported, name), "T") << kDeliverables[i] << " " << name;
      EXPECT_TRUE(list.count(name)) << name;
    }
  }
}

TEST(ExportedSymbols, PreviousBuildImportsNoRendererAllocator) {
  const std::string path = kBin + kDeliverables[1];
  const std::set<std::string> imported = symbolNames("nm -D --undefined-only -j '" + path + "' 2>/dev/null");
  ASSERT_FALSE(imported.empty()) << path;
  for (const char* name : {"lumalloc", "lufree", "lucalloc", "lurealloc"}) EXPECT_FALSE(imported.count(name)) << name;
  // The current build's operators do reach the renderer allocator.
  const std::set<std::string> current =
      symbolNames("nm -D --undefined-only -j '" + kBin + kDeliverables[0] + "' 2>/dev/null");
  // The positive counterpart to the absence checks above: it shows that this spelling does appear
  // among a library's imports when the allocator is used.
  EXPECT_TRUE(current.count("lumalloc"));
}

TEST(ExportedSymbols, PreviousBuildImportsNoMemoryTrackerFunction) {
  const std::string path = kBin + kDeliverables[1];
  const std::set<std::string> imported = symbolNames("nm -D --undefined-only -j '" + path + "' 2>/dev/null");
  ASSERT_FALSE(imported.empty()) << path;
  // Searches inside each name instead of comparing it whole, because a mangled C++ name carries
  // the function's name in its middle.
  for (const std::string& name : imported) {
    EXPECT_EQ(name.find("lualloc"), std::string::npos) << name;
    EXPECT_EQ(name.find("MemoryTrack"), std::string::npos) << name;
  }
}
