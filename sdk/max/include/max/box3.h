// Axis-aligned boxes of the 3ds Max SDK: a minimum and a maximum corner. A new box is empty
// (minimum above maximum) until points are added.
#pragma once
#include "point3.h"

class Box3 {
 public:
  Point3 pmin, pmax;
  Box3() { Init(); }
  Box3(const Point3& lo, const Point3& hi) : pmin(lo), pmax(hi) {}
  // Makes the box empty.
  void Init() {
    pmin = Point3(1e30f, 1e30f, 1e30f);
    pmax = Point3(-1e30f, -1e30f, -1e30f);
  }
  int IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
  Point3 Min() const { return pmin; }
  Point3 Max() const { return pmax; }
  Point3 Center() const { return (pmin + pmax) * 0.5f; }
  // Grows the box to hold p.
  Box3& operator+=(const Point3& p) {
    for (int i = 0; i < 3; ++i) {
      if (p[i] < pmin[i]) pmin[i] = p[i];
      if (p[i] > pmax[i]) pmax[i] = p[i];
    }
    return *this;
  }
  bool Contains(const Point3& p) const {
    return !IsEmpty() && p.x >= pmin.x && p.y >= pmin.y && p.z >= pmin.z && p.x <= pmax.x && p.y <= pmax.y &&
           p.z <= pmax.z;
  }
};
