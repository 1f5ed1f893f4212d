// Two-float points of the 3ds Max SDK (screen and texture coordinates).
#pragma once

class Point2 {
 public:
  float x = 0, y = 0;
  Point2() = default;
  Point2(float px, float py) : x(px), y(py) {}
  bool operator==(const Point2& o) const { return x == o.x && y == o.y; }
};
