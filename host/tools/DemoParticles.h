// The demo's particle pictures through the render-side library: a particle shader node over one
// particle system of a simulator node, its shader made by the library's create export, rendered
// by the renderer stand-in's scene run, whose render instance prepares the frame.
#pragma once
#include <string>
#include <vector>

#include <lumostub/Renderer.h>
#include <max/maxtypes.h>

namespace host {
class SimulatorNode;
struct LumoExports;
}  // namespace host

namespace demo {

// The particles' size ("szmul"): the sample systems carry no sizes, so it is their radius.
constexpr float kParticleRadius = 1.0f;
// The particles' diffuse colour ("color") and the colour of the scene's one distant light
// (intensity 1).
constexpr float kParticleColour[3] = {0.55f, 0.7f, 0.85f};
constexpr float kLightColour[3] = {1.0f, 0.95f, 0.9f};

struct ParticlePictureSetup {
  int mode = 0;        // "mode": 0 to 2 spheres, 3 points, 4 fog
  int geommode = 1;    // "geommode"
  TimeValue time = 0;  // the scene time, in ticks
  int width = 120, height = 90;
  int threads = 0;     // render threads; 0: the default thread count
  bool ground = true;  // a ground plane under the framed box
  // The box the camera frames (world units); empty (lo above hi): the particles' box.
  LumoUtils::Vector frameLo{1.0f, 1.0f, 1.0f}, frameHi{0.0f, 0.0f, 0.0f};
};

struct ParticlePicture {
  std::vector<float> rgba;       // row by row; empty when nothing was rendered
  lumostub::CameraSetup camera;  // the pinhole camera of the render
  int threads = 0;
  int particles = 0;             // the system's particles handed to the shader
  int held = 0;                  // spheres or points the shader held after the frame (fog: 0)
  int fogGrid[3] = {0, 0, 0};    // the fog grid the shader built (mode 4)
  std::string error;             // why nothing was rendered
};

// The box of the particles of the system named systemName with their radius in simulator's
// frame at scene time t (loaded through its playback); false without particles.
bool particleBoxAt(host::SimulatorNode& simulator, const char* systemName, TimeValue t, LumoUtils::Vector& lo,
                   LumoUtils::Vector& hi);

// Renders the particles of the system named systemName in simulator's frame at the scene time
// (loaded through its playback) from the front, lit by one distant light, through a particle shader node whose shader the library
// makes; the shader's frame data are released and the shader deleted before it returns.
ParticlePicture renderParticlePicture(host::SimulatorNode& simulator, const char* systemName,
                                      const host::LumoExports& library, const ParticlePictureSetup& setup);

// Renders the picture of mode at scene time t into the PNG at path (and the EXR beside it) and
// prints "image: <path> (<w> x <h>, <threads> threads, <n> particles, <ms> ms)"; fog also prints
// "fog: <n> particles multiplied to <m>, grid <x> x <y> x <z>" before it. False (with a line on
// stderr) when the system is missing or empty or the render fails.
// frameLo and frameHi: the box the camera frames (lo above hi: the particles').
bool renderParticleImage(host::SimulatorNode& simulator, const char* systemName, const host::LumoExports& library,
                         int mode, TimeValue t, const std::string& path, bool shortRun,
                         const LumoUtils::Vector& frameLo = LumoUtils::Vector(1.0f, 1.0f, 1.0f),
                         const LumoUtils::Vector& frameHi = LumoUtils::Vector(0.0f, 0.0f, 0.0f));

}  // namespace demo
