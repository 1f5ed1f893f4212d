// The demo's volume pictures through the render-side library: a simulator node of the host
// rendered by the renderer stand-in's scene run (the node's render object and instance, the
// preparation of each frame, the binding, the shader core and the cache) at a few scene times,
// with the host's steps of each frame, one PNG per time.
#pragma once
#include <string>
#include <vector>

#include <max/imtl.h>

namespace host {
class SimulatorNode;
struct LumoExports;
}  // namespace host

namespace demo {

// The render-side library as the host loads and sets it up (its records and the frame
// registry handed over, its globals made); released and closed by the destructor.
// Thread contract: the demo's main thread.
class DemoRenderLibrary {
 public:
  DemoRenderLibrary();
  ~DemoRenderLibrary();
  DemoRenderLibrary(const DemoRenderLibrary&) = delete;
  DemoRenderLibrary& operator=(const DemoRenderLibrary&) = delete;

  // Null (with a line on stderr) when the library did not load.
  const host::LumoExports* exports() const;

 private:
  struct State;
  State* state;
};

// The liquid's surface material: an opaque blue, darker where the view grazes the surface.
class PlainMaterial : public ::Mtl {
 public:
  Class_ID ClassID() override { return Class_ID(2, 0); }
  void Shade(ShadeContext& sc) override;
};

// The fire's settings: render mode 1, emission from the Temperature through the host's fire
// ramp, smoke transparency and diffuse colour, self-illumination.
void fireRenderSettings(host::SimulatorNode& node);
// The fire lit by its own fire lights instead of the self-illumination map: the fire's
// settings with "selfshadow" 0, "lightsmult" and "lightsmultself" 1 and 4 x 4 samples a point.
void fireLitRenderSettings(host::SimulatorNode& node);
// The liquid's settings: render mode 3 on the liquid fraction (channel 1) at level 0.5.
void liquidRenderSettings(host::SimulatorNode& node);

// Renders node at the scene frames (ticks = frame x ticksPerFrame) through library in one
// render: the first to <dir>/<stem>.png (and .exr), the later ones to <dir>/<stem>_f<frame>.png.
// Prints what the lighting preparation of each frame made ("self-illumination: map <x> x <y> x
// <z>, <n> lit cells, <ms> ms" and "fire lights: <n> lights in <m> packs, <ms> ms", the time
// being the frame's preparation) and one "image: <path> (<w> x <h>, <threads> threads, <ms>
// ms)" line per picture. A node whose material is needed (render mode 3) gets a plain
// one. False (with a line on stderr) when a picture could not be made.
bool renderVolumeImages(const host::LumoExports& library, host::SimulatorNode& node, const std::vector<int>& frames,
                        int ticksPerFrame, const std::string& dir, const std::string& stem, bool shortRun);

}  // namespace demo
