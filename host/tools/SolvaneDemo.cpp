// The demo: writes sample cache sequences with the host's writer and plays cache sequences
// back through a host node's frame loader, as the host does at render time, printing what
// each scene time loaded (cache frame or blend, channels with their ranges, particle counts,
// time taken).
//   solvane_demo [--images <dir>] sample <dir> [short]
//                                            write the fire and liquid samples, play them, render
//                                            the fire and the liquid through the render-side
//                                            library at a few scene times to fire.png, liquid.png
//                                            and <stem>_f<frame>.png, the fire lit by its own fire
//                                            lights at one scene time to fire_lit.png, the
//                                            liquid's particles as spheres at the same times to
//                                            liquid_spheres0.png and its _f<frame> files (short:
//                                            one scene time each), the liquid's last frame's as
//                                            their spheres' union, points and fog; run the
//                                            particle operators over the fire, with a top view of
//                                            the last frame in <dir>/tp_fire_top.png
//   solvane_demo [--images <dir>] play <pattern> [mapping] [first last step]
//                                            play a user's sequence and render the frame at first
//                                            through the render-side library to <pattern stem>.png
// Images go into --images' folder, by default the sample folder (play: the current folder).
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DemoOperators.h"
#include "DemoParticles.h"
#include "DemoSequences.h"
#include "DemoVolumeRender.h"
#include "GlobalThreadManager.h"
#include "Log.h"
#include "WinThreadManager.h"
#include "SimulatorNode.h"
#include "cache/FrameDataArray.h"
#include "cache/GridMapping.h"
#include "cache/LoaderLibraries.h"
#include "cache/SolvaneFrameData.h"

namespace {

const int kTicksPerFrame = 160;

// Where the rendered images go; empty: the default of the command.
std::string imageDir;

std::string imagePath(const std::string& fallbackDir, const std::string& stem) {
  const std::string dir = imageDir.empty() ? fallbackDir : imageDir;
  return (dir.empty() ? std::string(".") : dir) + "/" + stem + ".png";
}

// "fire_####.kel" -> "fire": the file name without extension, frame digits and trailing
// separators.
std::string patternStem(const std::string& pattern) {
  const size_t slash = pattern.find_last_of("/\\");
  std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  std::string stem;
  for (char c : name)
    if (c != '#' && c != '%') stem += c;
  while (!stem.empty() && (stem.back() == '_' || stem.back() == '-' || stem.back() == '.')) stem.pop_back();
  return stem.empty() ? std::string("image") : stem;
}

std::string baseName(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// "blend 0.50 of /a/x.kel + /a/y.kel" shortened to the file names.
std::string frameLabel(const SolvaneFrameData& f) {
  std::string p = f.path.text();
  if (p.rfind("blend ", 0) == 0) {
    const size_t of = p.find(" of "), plus = p.find(" + ");
    if (of != std::string::npos && plus != std::string::npos)
      return p.substr(0, of + 4) + baseName(p.substr(of + 4, plus - of - 4)) + " + " + baseName(p.substr(plus + 3));
    return p;
  }
  return p.empty() ? std::string("in-memory frame") : baseName(p);
}

const char* codeText(int code) {
  switch (code) {
    case 0: return "nothing loaded";
    case 1: return "kept";
    case 2: return "blend failed, first frame shown";
    case 3: return "blended, particle systems without IDs";
    case 5: return "blended linearly, no grid velocity";
    case 6: return "loaded";
    case 7: return "damaged file";
    default: return "loaded with a warning";
  }
}

void printFrame(SolvaneFrameData& f) {
  for (int c = 1; c < 26; ++c) {
    if (c == 18 || !f.getChannel(c).isPresent()) continue;
    float range[2];
    if (f.getChannelRange(c, range))
      std::printf("    %-22s %10.4g .. %-10.4g\n", CacheIO::gridChannelName(c).text(), range[0], range[0] + range[1]);
  }
  std::printf("    particles:");
  if (f.partSysCount() == 0) std::printf(" none");
  for (int i = 0; i < f.particleSystems.count; ++i)
    std::printf(" %s %d", f.particleSystems.items[i].name.text(), f.particleSystems.items[i].count);
  std::printf("\n");
}

void playAt(host::SimulatorNode& node, double sceneFrame) {
  const auto start = std::chrono::steady_clock::now();
  const host::FrameStep step = node.loadFrameForRenderTime(int(std::lround(sceneFrame * kTicksPerFrame)),
                                                           kTicksPerFrame);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("scene frame %6.2f -> ", sceneFrame);
  if (step.cacheTime == INT32_MIN)
    std::printf("no cache frame");
  else
    std::printf("cache frame %6.2f", double(step.cacheTime) / kTicksPerFrame);
  SolvaneFrameData* f = node.loader.currentFrame;
  std::printf(": %s (code %d, %s, %.1f ms)\n", f ? frameLabel(*f).c_str() : "no frame", step.code, codeText(step.code),
              ms);
  std::string message = step.message;
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  if (!message.empty()) std::printf("    message: %s\n", message.c_str());
  for (const std::string& m : step.userMessages) std::printf("    user message: %s\n", m.c_str());
  if (f) printFrame(*f);
}

void basicPlayback(host::SimulatorNode& node, int length, int blend) {
  node.settings.setInt("frmblend", blend);
  node.settings.setFloat("play_speed", 1.0f);
  node.settings.setInt("inplength", length);
  node.settings.setInt("animmode", 0);
  node.settings.setInt("loadnearest", 0);
}

// A sample sequence (<cache>_####.kel) rendered through the library at scene frames to <stem>
// pictures, played at half speed (frmblend: blend).
bool renderSample(const demo::DemoRenderLibrary& library, const std::string& dir, const std::string& stem,
                  const std::string& cache, int frames, int blend, const std::vector<int>& sceneFrames,
                  void (*settings)(host::SimulatorNode&), bool shortRun) {
  if (!library.exports()) return false;
  std::printf("\n== %s through the render object at scene frames", stem.c_str());
  for (int f : sceneFrames) std::printf(" %d", f);
  std::printf(" (half speed)\n");
  host::SimulatorNode node(cache == "fire" ? (stem == "fire" ? "FireRender" : "FireLitRender") : "LiquidRender");
  node.name = stem;
  node.cachePattern = dir + "/" + cache + "_####.kel";
  // The input length counts scene frames.
  basicPlayback(node, 2 * (frames - 1), blend);
  node.settings.setFloat("play_speed", 0.5f);
  settings(node);
  for (int f : sceneFrames) {
    const int cacheTime = node.cacheTimeFor(f * kTicksPerFrame, kTicksPerFrame, nullptr, nullptr);
    if (cacheTime == INT32_MIN)
      std::printf("scene frame %d -> no cache frame\n", f);
    else
      std::printf("scene frame %d -> cache frame %.2f\n", f, double(cacheTime) / kTicksPerFrame);
  }
  return demo::renderVolumeImages(*library.exports(), node, sceneFrames, kTicksPerFrame,
                                  imageDir.empty() ? dir : imageDir, stem, shortRun);
}

// The liquid sample's particles through the library as spheres at scene frames, played as
// renderSample plays the liquid: the first to liquid_spheres0.png (and .exr), the later ones to
// liquid_spheres0_f<frame>.png.
bool renderParticleSample(const demo::DemoRenderLibrary& library, const std::string& dir, int frames,
                          const std::vector<int>& sceneFrames, bool shortRun) {
  if (!library.exports()) return false;
  std::printf("\n== liquid particles as spheres at scene frames");
  for (int f : sceneFrames) std::printf(" %d", f);
  std::printf(" (half speed)\n");
  host::SimulatorNode node("LiquidSystem");
  node.name = "liquid";
  node.cachePattern = dir + "/liquid_####.kel";
  basicPlayback(node, 2 * (frames - 1), 0);
  node.settings.setFloat("play_speed", 0.5f);
  // One camera for every time, framing the particles' boxes at all of them, so the pictures show
  // the liquid falling.
  LumoUtils::Vector lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
  for (int f : sceneFrames) {
    LumoUtils::Vector a, b;
    if (!demo::particleBoxAt(node, "Liquid", f * kTicksPerFrame, a, b)) continue;
    lo = LumoUtils::Vector(std::fmin(lo.x, a.x), std::fmin(lo.y, a.y), std::fmin(lo.z, a.z));
    hi = LumoUtils::Vector(std::fmax(hi.x, b.x), std::fmax(hi.y, b.y), std::fmax(hi.z, b.z));
  }
  bool ok = true;
  for (size_t i = 0; i < sceneFrames.size(); ++i) {
    const std::string stem = i == 0 ? std::string("liquid_spheres0") : "liquid_spheres0_f" + std::to_string(sceneFrames[i]);
    ok = demo::renderParticleImage(node, "Liquid", *library.exports(), 0, sceneFrames[i] * kTicksPerFrame,
                                   imagePath(dir, stem), shortRun, lo, hi) && ok;
  }
  return ok;
}

int sample(const std::string& dir, bool shortRun) {
  bool imageFailed = false;
  const demo::DemoRenderLibrary library;
  const int fireFrames = shortRun ? 8 : 24, liquidFrames = shortRun ? 3 : 6;
  if (!demo::writeFireSequence(dir, fireFrames) || !demo::writeLiquidSequence(dir, liquidFrames)) {
    std::fprintf(stderr, "cannot write the sample caches into %s\n", dir.c_str());
    return 1;
  }
  std::printf("wrote %d fire frames and %d liquid frames into %s\n", fireFrames, liquidFrames, dir.c_str());
  {
    std::printf("\n== fire: %s/fire_####.kel, velocity blend\n", dir.c_str());
    host::SimulatorNode node;
    node.name = "Fire";
    node.cachePattern = dir + "/fire_####.kel";
    basicPlayback(node, fireFrames - 1, 1);
    for (double t : {0.0, 1.0, 1.5, 2.25, 2.25, double(fireFrames - 2)}) playAt(node, t);
    // Loop the first frames; the frames past the loop's end feed the loop joint.
    const int span = fireFrames - 4;
    std::printf("== fire looped over %d frames with a joint of 2\n", span);
    node.settings.setInt("animmode", 2);
    node.settings.setInt("inplength", span);
    node.settings.setInt("loopjnt", 2);
    for (double t : {double(span + 1), double(span) + 2.5, double(2 * span + 3), double(2 * span + 10)})
      playAt(node, t);
  }
  // The fire through the render-side library at half speed, so that odd scene frames blend two
  // cache frames; the short run renders one of them.
  if (!renderSample(library, dir, "fire", "fire", fireFrames, 1,
                    shortRun ? std::vector<int>{7} : std::vector<int>{14, 15, 40}, demo::fireRenderSettings, shortRun))
    imageFailed = true;
  // The same fire lit by its own fire lights, which the lighting preparation fills each frame.
  if (!renderSample(library, dir, "fire_lit", "fire", fireFrames, 1, std::vector<int>{shortRun ? 7 : 15},
                    demo::fireLitRenderSettings, shortRun))
    imageFailed = true;
  {
    std::printf("\n== liquid: %s/liquid_####.kel, linear blend\n", dir.c_str());
    host::SimulatorNode node;
    node.name = "Liquid";
    node.cachePattern = dir + "/liquid_####.kel";
    basicPlayback(node, liquidFrames - 1, 0);
    for (double t : {0.0, 0.5, 1.25, double(liquidFrames - 1)}) playAt(node, t);
    // The last frame's particles through the library: as the surface of their spheres' union,
    // as points and splatted into fog.
    const TimeValue last = (liquidFrames - 1) * kTicksPerFrame;
    const struct {
      int mode;
      const char* stem;
    } pictures[] = {{2, "liquid_spheres"}, {3, "liquid_points"}, {4, "liquid_fog"}};
    for (const auto& picture : pictures)
      if (!library.exports() || !demo::renderParticleImage(node, "Liquid", *library.exports(), picture.mode, last,
                                                          imagePath(dir, picture.stem), shortRun))
        imageFailed = true;
  }
  const std::vector<int> liquidTimes = shortRun ? std::vector<int>{3} : std::vector<int>{2, 3, 8};
  if (!renderSample(library, dir, "liquid", "liquid", liquidFrames, 0, liquidTimes, demo::liquidRenderSettings, shortRun))
    imageFailed = true;
  if (!renderParticleSample(library, dir, liquidFrames, liquidTimes, shortRun)) imageFailed = true;
  const int left = getFrameRegistry()->count;
  std::printf("\nframes left in the registry: %d\n", left);
  const int operators = demo::runOperators(dir, fireFrames, dir + "/tp_fire_top.png");
  return left == 0 && operators == 0 && !imageFailed ? 0 : 1;
}

int play(const std::string& pattern, const std::string& mappingFile, double first, double last, double stepSize) {
  const demo::DemoRenderLibrary library;
  host::SimulatorNode node;
  node.name = "User";
  node.cachePattern = pattern;
  basicPlayback(node, 0, 1);  // exact frames, so that times between two files blend
  if (!mappingFile.empty()) {
    std::ifstream in(mappingFile);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "cannot read the mapping text %s\n", mappingFile.c_str());
      return 1;
    }
    std::string mapping = text.str();
    while (!mapping.empty() && (mapping.back() == '\n' || mapping.back() == '\r')) mapping.pop_back();
    node.settings.setText("usrchmap", mapping);
  }
  std::printf("== %s\n", pattern.c_str());
  for (double t = first; t <= last + 1e-9; t += stepSize) playAt(node, t);
  const int frame = int(std::lround(first));
  node.loadFrameForRenderTime(frame * kTicksPerFrame, kTicksPerFrame);
  if (!node.loader.currentFrame) {
    std::printf("image: no frame at %d to render\n", frame);
    return 0;
  }
  if (!library.exports()) return 1;
  // Rendered as a fire: emission from channel 1, smoke from channel 2.
  demo::fireRenderSettings(node);
  return demo::renderVolumeImages(*library.exports(), node, {frame}, kTicksPerFrame, imageDir.empty() ? "." : imageDir,
                                  patternStem(pattern), false)
             ? 0
             : 1;
}

// The log lines of the run that name a problem.
void printLogProblems() {
  std::ifstream in(setLogFilePath(nullptr, 0));
  std::string line;
  int shown = 0;
  while (std::getline(in, line))
    if ((line.find("[ERROR]") != std::string::npos || line.find("[WARNING]") != std::string::npos) && shown++ < 20)
      std::printf("log: %s\n", line.c_str());
}

int run(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--images") == 0) {
    imageDir = argv[2];
    argv[2] = argv[0];
    return run(argc - 2, argv + 2);
  }
  if (argc >= 3 && std::strcmp(argv[1], "sample") == 0)
    return sample(argv[2], argc >= 4 && std::strcmp(argv[3], "short") == 0);
  if (argc >= 3 && std::strcmp(argv[1], "play") == 0) {
    const std::string mapping = argc >= 4 ? argv[3] : "";
    const double first = argc >= 5 ? std::atof(argv[4]) : 0.0;
    const double last = argc >= 6 ? std::atof(argv[5]) : 10.0;
    const double step = argc >= 7 ? std::atof(argv[6]) : 0.5;
    if (!(step > 0.0)) {
      std::fprintf(stderr, "the step must be above 0\n");
      return 2;
    }
    return play(argv[2], mapping, first, last, step);
  }
  std::fprintf(stderr,
               "usage: %s [--images <dir>] sample <dir> [short]\n"
               "       %s [--images <dir>] play <pattern> [mapping-file] [first last step]\n",
               argv[0], argv[0]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  initLogFile();
  // What the host's render set-up does first: one thread manager for every parallel pass.
  LumoUtils::ThreadManager* threads = LumoUtils::createWinThreadManager();
  if (threads) SOLUtils::setGlobalThreadManager(threads);
  // The host's first call: the loader libraries for OpenVDB and Field3D files.
  const int loaders = CacheIO::initCacheIO(CacheIO::kLoaderDensgate | CacheIO::kLoaderVolgate, SOL_LOADER_DIR,
                                           SOL_LOADER_SUFFIX);
  std::printf("loader libraries:%s%s\n", (loaders & CacheIO::kLoaderDensgate) ? " densgate" : "",
              (loaders & CacheIO::kLoaderVolgate) ? " volgate" : "");
  const int rc = run(argc, argv);
  if (threads) {
    SOLUtils::releaseGlobalThreadManager();
    LumoUtils::destroyWinThreadManager(threads);
  }
  printLogProblems();
  return rc;
}
