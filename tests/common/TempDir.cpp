// Temporary folders below one per-process root.
#include "TempDir.h"
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace soltest {
namespace {
// An empty TMPDIR counts as unset. mkdtemp fills in the six X characters within the buffer it is
// given, hence a writable string, and creates the folder; on failure the process aborts.
std::string makeRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/soltest-XXXXXX";
  std::string buf = tmpl;
  if (!::mkdtemp(buf.data())) std::abort();
  return buf;
}
}  // namespace

const std::string& testRoot() {
  static const std::string root = makeRoot();
  return root;
}

std::string makeTempDir(const std::string& tag) {
  // One counter serves every tag, so calls with t and then log give t-0 and log-1.
  static std::atomic<int> n{0};
  std::string d = testRoot() + "/" + tag + "-" + std::to_string(n++);
  std::filesystem::create_directories(d);
  return d;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace soltest
