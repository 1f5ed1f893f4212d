// lumostub::SceneRender: the renderer's run over the 3ds Max scene. It asks each scene node's
// object for its render object and drives the life cycle: init, newInstance per node, per
// instance renderBegin; per frame frameBegin, the host's frame steps, registerPrimitive, the
// trace over what the generators registered, frameEnd; then renderEnd and deleteInstance. The
// scene's light nodes give their light descriptions for the render (updated per frame, deleted
// after it); those that are renderer lights are sampled and get allocateShadowSamplers at
// render begin, with the core's sequence data naming the render's thread count. It renders
// from a camera node with the pinhole camera (the renderer's "camera_type" 0) and keeps each
// frame's image.
// Every call it makes, and every geometry-manager operation, is recorded in order.
// Thread contract: one thread runs a scene render; shading runs on the thread manager's threads.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include <lumo/RenderGlobalContext.h>
#include <lumo/ThreadManager.h>
#include <lumo/Transform.h>
#include <max/inode.h>
#include "Renderer.h"

namespace lumostub {

// Publishes the render global context (null: no renderer).
void setRenderGlobalContext(LumoUtils::LumoRenderGlobalContext* context);
// Publishes what getRenderGlobalContext2 answers (null: none).
void setRenderGlobalContext2(LumoUtils::LumoRenderGlobalContext2* context);

// A node's object transform at t as the renderer's transform (rows become the columns).
LumoUtils::Transform nodeTransform(INode* node, TimeValue t = 0);

struct SceneRenderSetup {
  INode* camera = nullptr;
  std::vector<TimeValue> frames{0};
  LumoUtils::ThreadManager* threadManager = nullptr;  // null: render on the calling thread
  int threads = 0;                                    // 0: one per hardware thread
  bool publishContext = true;  // the render global context names the renderer while it runs
  // What the host does in each frame after the instances' frame begin and before the trace
  // (empty: nothing). The render context is published while it runs.
  std::function<void(TimeValue)> hostFrameSteps;
  // Called as each frame starts, before anything of the frame (empty: nothing); for timing.
  std::function<void(TimeValue)> frameStart;
};

class SceneRender {
 public:
  explicit SceneRender(Renderer& renderer);
  ~SceneRender();
  SceneRender(const SceneRender&) = delete;
  SceneRender& operator=(const SceneRender&) = delete;

  // Renders every frame; false with lastError() and a log line when the camera is refused or
  // a frame failed (the life cycle is still closed for every instance made).
  bool run(const SceneRenderSetup& setup);

  const std::vector<std::string>& calls() const { return log; }
  // The beauty image of each frame (RGBA floats, row by row).
  const std::vector<std::vector<float>>& frameImages() const { return images; }
  const std::string& lastError() const { return error; }

 private:
  bool setUpCamera(const SceneRenderSetup& setup);

  Renderer& renderer;
  std::vector<std::string> log;
  std::vector<std::vector<float>> images;
  std::string error;
};

}  // namespace lumostub
