// VolumeRenderHost: what the host does around a render of its simulator nodes: per node the
// volume shader made through the render-side library and appended to the simulator's shader
// list, the node's render object, the scene's SimulatorAtmospheric and the renderer's settings;
// the fire-light node of each shader whose fire lights the scene (the host's fire-light class
// listed with the class directory for the render); per frame, after the instances' frame
// begin, each shader's transparency map and what the lighting preparation made: the
// self-illumination map and the fire light's lights.
// Thread contract: the render's scene thread, while nothing renders.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <max/maxtypes.h>

class IVolumeShader3dsMax;
namespace lumostub {
class Renderer;
}

namespace host {

class FireLightClass;
class SimulatorAtmospheric;
class SimulatorNode;
struct LumoExports;

// The renderer's settings the host sets before a render.
struct VolumeRenderSettings {
  int threads = 1;             // render threads
  bool probabilistic = false;  // the atmospheric's probabilistic shading
};

// What one frame's steps found for one shader.
struct VolumeFrameStep {
  std::string node;
  int transparencyMap = 0;        // buildTransparencyMap's answer
  bool selfIllumination = false;  // the shader lights its volume by a self-illumination map
  bool selfIllumCancelled = false;  // the preparation aborted the render
  int mapSize[3] = {0, 0, 0};     // the self-illumination map (0: none)
  int64_t litCells = 0;           // map cells that receive light
  int fireLights = -1;            // lights of the shader's fire light (-1: none or disabled)
  int fireLightPacks = 0;
};

class VolumeRenderHost {
 public:
  // library: the render-side library's entry points (outlives this object).
  explicit VolumeRenderHost(const LumoExports& library);
  // release().
  ~VolumeRenderHost();
  VolumeRenderHost(const VolumeRenderHost&) = delete;
  VolumeRenderHost& operator=(const VolumeRenderHost&) = delete;

  // The scene's atmospheric, made and added to the scene on the first call; it leaves the scene
  // at release().
  SimulatorAtmospheric& atmospheric();

  // Gives node the library for its render object and appends a shader made for it by
  // createVolumeShaderLumoMax to its simulator's shader list, then lets the shader make its
  // fire-light node. The list grows into new storage and keeps its entries when that fails;
  // the new shader is then deleted. False (with a log line) when the library lacks the
  // exports, makes no shader or the list cannot grow.
  bool addNode(SimulatorNode& node);

  // Threads, no motion blur; the atmospheric's probabilistic switch.
  void applySettings(lumostub::Renderer& renderer, const VolumeRenderSettings& settings);

  // The host's steps of the frame at t over every shader it made.
  std::vector<VolumeFrameStep> frameSteps(TimeValue t);

  // The shaders the host made, in order.
  const std::vector<IVolumeShader3dsMax*>& shaders() const { return made; }

  // Takes the shaders out of their lists and deletes them through the library, deletes their
  // fire-light nodes, destroys the nodes' render objects and removes the atmospheric from the
  // scene.
  void release();

 private:
  struct Entry {
    SimulatorNode* node;
    IVolumeShader3dsMax* shader;
  };

  VolumeFrameStep prepared(const Entry& e, TimeValue t);

  const LumoExports& library;
  std::unique_ptr<FireLightClass> fireLightClass;  // null without the library's fire-light export
  std::vector<Entry> entries;
  std::vector<IVolumeShader3dsMax*> made;
  std::unique_ptr<SimulatorAtmospheric> scene;
  int threads = 1;
};

}  // namespace host
