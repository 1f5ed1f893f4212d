// MesherView: the view a mesher camera is made from (image size, camera frame in world and
// mesher space, angles, pixel aspect, the mesher transform and its inverse), and the axis
// basis that aims a view down a coordinate axis. Plain record, copied by value.
#pragma once
#include <cstdint>
#include <lumo/Vector.h>
#include "Matrix43.h"

struct MesherView {
  int32_t width = 100, height = 100;
  LumoUtils::Vector position{0, 0, 0};
  LumoUtils::Vector positionLocal{0, 0, 0};
  LumoUtils::Vector direction{1, 0, 0};
  LumoUtils::Vector up{0, 0, 1};
  LumoUtils::Vector right{0, 1, 0};
  LumoUtils::Vector directionLocal{1, 0, 0}, upLocal{0, 0, 1}, rightLocal{0, 1, 0};
  float fovH = 60.0f, fovV = 60.0f;  // radians; a dome view's full angular size
  float pixelAspect = 1.0f;          // 0: no aspect where a division by it is guarded
  Matrix43 mesherTransform = Matrix43::identity();         // world to mesher space
  Matrix43 mesherTransformInverse = Matrix43::identity();  // mesher space to world

  // Stores the world frame and its image in mesher space through m (m itself is not kept).
  void setFrame(const LumoUtils::Vector& position, const LumoUtils::Vector& direction,
                const LumoUtils::Vector& up, const LumoUtils::Vector& right, const Matrix43& m);
  void setMesherTransform(const Matrix43& m);
  void setMaxAngles(float h, float v);
  // fovH = h; fovV follows with the image's aspect when both sizes are non-zero.
  void setFovKeepAspect(float h);
};

// The frame looking down the negative axis (0..2): up is +y for axis 2, else +z; right is +x.
void makeAxisViewBasis(int axis, LumoUtils::Vector& direction, LumoUtils::Vector& up,
                       LumoUtils::Vector& right);
