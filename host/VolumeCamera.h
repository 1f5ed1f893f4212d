// VolumeCamera: the pinhole camera of the host's first image, one ray per pixel through the
// pixel centre, placed to frame a world-space box.
// Thread contract: set up on one thread; afterwards read-only, so any thread may ask for rays.
#pragma once
#include <lumo/Vector.h>

namespace host {

class VolumeCamera {
 public:
  // At eye, looking at target, with up towards the top of the image and a vertical field of
  // view in degrees. A degenerate set-up (eye on target, up along the view) falls back to
  // looking along +Y with Z up.
  VolumeCamera(const LumoUtils::Vector& eye, const LumoUtils::Vector& target,
               const LumoUtils::Vector& up, float fovDegrees, int width, int height);

  // A camera looking along viewDirection at the centre of the box spanned by the corners, far
  // enough back that the box's bounding sphere fits the narrower field of view.
  static VolumeCamera framing(const LumoUtils::Vector* corners, int cornerCount,
                              const LumoUtils::Vector& viewDirection, const LumoUtils::Vector& up,
                              float fovDegrees, int width, int height);

  // The unit world direction of the ray through the centre of pixel (x, y); row 0 is the top.
  LumoUtils::Vector pixelDirection(int x, int y) const;

  const LumoUtils::Vector& position() const { return eye; }
  const LumoUtils::Vector& viewAxis() const { return forward; }
  int width() const { return w; }
  int height() const { return h; }

 private:
  LumoUtils::Vector eye, forward, right, upAxis;
  float tanHalfFov;  // vertical
  int w, h;
};

}  // namespace host
