// The host's simulator node object as far as frame loading goes: the node's settings, its
// cache path pattern and playback switch, and the FrameLoader it embeds; plus the render
// bridge's frame loading step for one render time.
#pragma once
#include <string>
#include <vector>

#include "NodeSettings.h"
#include "cache/FrameLoader.h"

namespace host {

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
  SimulatorNode();
  // Releases every frame reference the loader holds.
  ~SimulatorNode();
  SimulatorNode(const SimulatorNode&) = delete;
  SimulatorNode& operator=(const SimulatorNode&) = delete;

  // Smoothing, playback mapping, the load, the Y/Z swap and the user messages for one render
  // time (ticks). loadMode 0 full, 2 keep a frame in memory, 3 header only.
  FrameStep loadFrameForRenderTime(int renderTime, int ticksPerFrame, int loadMode = 0);

  // The cache time (ticks; INT_MIN: none) of a render time under the playback settings, with
  // the loop-joint weight and frame when they are asked for (either may be null).
  int cacheTimeFor(int renderTime, int ticksPerFrame, float* loopWeight, int* loopFrame) const;

  NodeSettings settings;
  std::string cachePattern;
  bool usesPlayback = true;
  std::string name;
  FrameLoader loader;
};

}  // namespace host
