// The scene-offset declaration of a render object: non-zero when the object's positions take
// the renderer's scene offset into account. The previous SDK has none (its own header).
#pragma once

namespace LumoUtils {

class RenderObjectSceneOffset {
 public:
  void setDoesSceneOffset(int on);
  int getDoesSceneOffset() const { return sceneOffset; }

 private:
  int sceneOffset = 0;
};

}  // namespace LumoUtils
