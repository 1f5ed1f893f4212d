// Points and colours of the 3ds Max SDK as three floats.
#pragma once

class Point3 {
 public:
  float x = 0, y = 0, z = 0;
  Point3() = default;
  Point3(float px, float py, float pz) : x(px), y(py), z(pz) {}
};
