// The operators in the demo: the plug-in library loaded as the host loads it, with Birth,
// Force and Sample run in a Thinking Particles scene over the sample fire sequence.
#pragma once
#include <memory>
#include <string>

#include <max/maxtypes.h>

class MasterSystem;
namespace tpstub {
class Recorder;
class Scene;
}  // namespace tpstub

namespace demo {

class HostGrid;

// What one step did, as the demo's line prints it.
struct OperatorFrame {
  int frame = 0;
  int candidates = 0;      // accepted by Birth's test
  int born = 0;
  int total = 0;           // particles made since the reset
  int alive = 0;           // after the step
  int forceOn = 0;         // alive at the start of the step plus those born in it
  int deletedOutside = 0;  // forceOn minus alive
  double meanDv = 0.0;     // mean velocity change of those alive before and after the step
  int sampled = 0;         // rows the recorder kept
  int outside = 0;         // of those, outside 0 <= g < resolution - 1 with g through Q
  float tMin = 0, tMax = 0, sMin = 0, sMax = 0;  // over those inside
  double speedMean = 0.0;
};

// The library loaded with LoadLibraryA, the host's frame loader handed over, the operators
// registered and created, and the scene over <dir>/fire_####.kel built.
// Thread contract: one thread.
class OperatorRun {
 public:
  static constexpr TimeValue kTicksPerFrame = 160;

  // Prints why when it cannot be set up (then ready() is false).
  OperatorRun(const std::string& dir, int frames);
  ~OperatorRun();
  OperatorRun(const OperatorRun&) = delete;
  OperatorRun& operator=(const OperatorRun&) = delete;

  bool ready() const;
  // One step of frame f (f x 160 ticks); a frame not after the last one run resets the scene.
  OperatorFrame runFrame(int f);
  // The host's own view of the frame the operators read at frame f.
  std::unique_ptr<HostGrid> grid(int f);

  tpstub::Scene& scene();
  MasterSystem& system();
  // The rows of the last step: Sample's Velocity, Temperature, Smoke, Speed and the position.
  const tpstub::Recorder& recorder() const;

  // Deletes the scene and the operators, hands the cached frame back, clears the loader and
  // frees the library; answers the frames left in the registry. Later calls answer the same.
  int finish();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts;
  int left = -1;
};

// Runs frames 0..frames-1 and prints one line per frame; with an image path, writes the top
// view of the last frame there and prints its "image:" line. 0 when the library loaded, the run
// went through, the picture (if asked) was written and no frame was left registered.
int runOperators(const std::string& dir, int frames, const std::string& image = "");

}  // namespace demo
