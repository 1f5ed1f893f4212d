// The demo's sample fire rendered through the render-side library of the build this program is
// linked with (the host loads it and its renderer stand-in renders the scene), to
// <dir>/fire.exr:
//   sample_fire_render <dir>
// With a second program, that program renders the same into <dir>/reference first, then this
// one into <dir>/own, and the two beauty images are compared channel by channel:
//   sample_fire_render <dir> <reference program>
// The exit code is 0 when the pictures agree within the tolerance.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <lumostub/ImageFiles.h>
#include <max/maxapi.h>

#include "DemoSequences.h"
#include "DemoVolumeRender.h"
#include "SimulatorNode.h"

namespace {

constexpr int kTicksPerFrame = 160;
constexpr int kCacheFrames = 8;
constexpr int kSceneFrame = 7;  // half speed: blends cache frames 3 and 4
// The largest difference allowed per channel, against 1 + the larger value.
constexpr float kTolerance = 1e-4f;

bool makeDir(const std::string& dir) { return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST; }

// Writes the fire sequence into dir and renders the scene frame to dir/fire.exr.
int renderInto(const std::string& dir) {
  if (!makeDir(dir) || !demo::writeFireSequence(dir, kCacheFrames)) {
    std::fprintf(stderr, "cannot write the sample fire into %s\n", dir.c_str());
    return 1;
  }
  maxstub::setTicksPerFrame(kTicksPerFrame);
  const demo::DemoRenderLibrary library;
  if (!library.exports()) return 1;
  host::SimulatorNode node("FireRender");
  node.name = "fire";
  node.cachePattern = dir + "/fire_####.kel";
  node.settings.setInt("frmblend", 1);
  node.settings.setInt("inplength", 2 * (kCacheFrames - 1));
  node.settings.setInt("animmode", 0);
  node.settings.setInt("loadnearest", 0);
  node.settings.setFloat("play_speed", 0.5f);
  demo::fireRenderSettings(node);
  return demo::renderVolumeImages(*library.exports(), node, {kSceneFrame}, kTicksPerFrame, dir, "fire", true) ? 0 : 1;
}

bool readBeauty(const std::string& path, int& w, int& h, std::vector<float>& rgba) {
  if (lumostub::readExr(path, w, h, rgba) && rgba.size() == size_t(w) * size_t(h) * 4) return true;
  std::fprintf(stderr, "cannot read %s\n", path.c_str());
  return false;
}

int compareWith(const std::string& dir, const std::string& reference) {
  if (!makeDir(dir)) return 1;
  const std::string theirs = dir + "/reference", ours = dir + "/own";
  const std::string command = "'" + reference + "' '" + theirs + "'";
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the reference program failed: %s\n", command.c_str());
    return 1;
  }
  if (renderInto(ours) != 0) return 1;
  int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
  std::vector<float> a, b;
  if (!readBeauty(theirs + "/fire.exr", w0, h0, a) || !readBeauty(ours + "/fire.exr", w1, h1, b)) return 1;
  if (w0 != w1 || h0 != h1) {
    std::fprintf(stderr, "the pictures differ in size: %d x %d and %d x %d\n", w0, h0, w1, h1);
    return 1;
  }
  double largest = 0;
  size_t worst = 0, off = 0, fiery = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!std::isfinite(a[i]) || !std::isfinite(b[i])) {
      std::fprintf(stderr, "value %zu is not finite\n", i);
      return 1;
    }
    const double d = std::fabs(double(a[i]) - double(b[i])) / (1.0 + std::fmax(std::fabs(a[i]), std::fabs(b[i])));
    if (d > largest) largest = d, worst = i;
    if (d > kTolerance) ++off;
    if (i % 4 == 0 && a[i] - a[i + 2] > 0.2f) ++fiery;  // red well above blue: flame, not the grey ground
  }
  std::printf("sample fire %d x %d: largest difference %.3g at value %zu, %zu values beyond %.0e, %zu flame pixels\n",
              w0, h0, largest, worst, off, double(kTolerance), fiery);
  // Pictures without the fire would agree trivially.
  if (fiery < size_t(w0) * size_t(h0) / 50) {
    std::fprintf(stderr, "the reference picture shows no fire\n");
    return 1;
  }
  return off == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return renderInto(argv[1]);
  if (argc == 3) return compareWith(argv[1], argv[2]);
  std::fprintf(stderr, "usage: %s <dir> [<reference program>]\n", argv[0]);
  return 2;
}
