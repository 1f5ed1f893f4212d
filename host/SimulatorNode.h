// The host's simulator node: a scene node whose object is the simulator's base object, the
// node's settings (answered by the simulator object, ISimulatorParams, which also embeds the
// FrameLoader and the members the render bridge reads in place), its cache path pattern and
// playback switch, the mesh its render instances carry and its render object from the
// render-side library; plus the render bridge's frame loading step for one render time.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <max/inode.h>
#include <max/mesh.h>

#include "NodeSettings.h"
#include "cache/FrameLoader.h"

class ISimulatorParams;
namespace LumoUtils {
class LumoRenderObject;
}

namespace host {

class SimulatorBaseObject;
class SimulatorParams;
struct LumoExports;

// What one frame loading step did.
struct FrameStep {
  int code = 0;          // the loader's result code
  int cacheTime = 0;     // the cache time the render time mapped to (INT_MIN: none)
  bool rebuild = false;  // the smoothing settings changed the frame
  std::string message;   // the loader's result message
  std::vector<std::string> userMessages;  // what the bridge would show the user
};

// Thread contract: one thread at a time (the node's preparation).
class SimulatorNode {
 public:
  // A scene node of this name (registered with the scene while the object lives).
  explicit SimulatorNode(const std::string& name = "SolvaneFX001");
  // Destroys the render object it asked for, then releases every frame reference the loader
  // holds.
  ~SimulatorNode();
  SimulatorNode(const SimulatorNode&) = delete;
  SimulatorNode& operator=(const SimulatorNode&) = delete;

  // Smoothing, playback mapping, the load, the Y/Z swap and the user messages for one render
  // time (ticks). loadMode 0 full, 2 keep a frame in memory, 3 header only.
  FrameStep loadFrameForRenderTime(int renderTime, int ticksPerFrame, int loadMode = 0);

  // The cache time (ticks; INT_MIN: none) of a render time under the playback settings, with
  // the loop-joint weight and frame when they are asked for (either may be null).
  int cacheTimeFor(int renderTime, int ticksPerFrame, float* loopWeight, int* loopFrame) const;

  // The scene node, its object (the base object) and the settings interface.
  INode* sceneNode();
  SimulatorBaseObject& baseObject() { return *base; }
  ISimulatorParams* params();

  // The render-side library whose createRenderSpecificData makes the render object (null:
  // none, and the node has no render object).
  void setRenderLibrary(const LumoExports* exports) { library = exports; }
  // The library's render object for this simulator, null without library or export.
  LumoUtils::LumoRenderObject* renderObject();

  // The simulator object that params() answers.
  SimulatorParams& simulator() { return *simParams; }

  NodeSettings settings;
  std::string cachePattern;
  bool usesPlayback = true;
  std::string name;

 private:
  std::unique_ptr<SimulatorParams> simParams;

 public:
  FrameLoader& loader;  // the simulator object's

 private:
  std::unique_ptr<maxstub::Node> node;
  std::unique_ptr<SimulatorBaseObject> base;
  Mesh renderMesh;
  const LumoExports* library = nullptr;
  bool askedRenderObject = false;
};

}  // namespace host
