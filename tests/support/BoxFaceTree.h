// A cutter tree for tests: a SolKDTree over the six faces of each of a few axis-aligned boxes.
// A ray meets a face on the way in (hit kind 1) or on the way out (kind 2), getNormal gives the
// face's outward normal, and the tree's own isInside tells a point inside a box.
// Thread contract: built in the constructor; queried by any number of threads at once.
#pragma once
#include <lumo/Box.h>
#include <lumo/Vector.h>

#include <vector>

#include "SolKDTree.h"

namespace vstest {

class BoxFaceTree : public SOLUtils::SolKDTree {
 public:
  explicit BoxFaceTree(std::vector<LumoUtils::Box> forBoxes) : boxes(std::move(forBoxes)) {
    build(int(boxes.size()) * 6, false, false, false);
  }
  BoxFaceTree(const LumoUtils::Vector& lo, const LumoUtils::Vector& hi)
      : BoxFaceTree(std::vector<LumoUtils::Box>{LumoUtils::Box(lo, hi)}) {}

  // Face f of a box: axis f / 2, the low side for even f.
  void getBox(int index, LumoUtils::Box& box) const override {
    const LumoUtils::Box& b = boxes[size_t(index / 6)];
    const int f = index % 6, axis = f / 2;
    LumoUtils::Vector lo = b.pmin, hi = b.pmax;
    const float plane = at(f % 2 ? b.pmax : b.pmin, axis);
    at(lo, axis) = plane - kPad;
    at(hi, axis) = plane + kPad;
    box = LumoUtils::Box(lo, hi);
  }

  int intersect(int index, Ray& ray, float) const override {
    const LumoUtils::Box& b = boxes[size_t(index / 6)];
    const int f = index % 6, axis = f / 2;
    const float d = at(ray.dir, axis);
    if (d == 0) return 0;
    const float plane = at(f % 2 ? b.pmax : b.pmin, axis);
    const float t = (plane - at(ray.origin, axis)) / d;
    if (!(t > ray.tmin) || t > ray.tmax) return 0;
    for (int a = 0; a < 3; ++a) {
      if (a == axis) continue;
      const float x = at(ray.origin, a) + at(ray.dir, a) * t;
      if (x < at(b.pmin, a) || x > at(b.pmax, a)) return 0;
    }
    ray.tmax = t;
    const float outward = f % 2 ? 1.0f : -1.0f;
    return d * outward < 0 ? 1 : 2;
  }

  LumoUtils::Vector getNormal(int index, const Ray&) const override {
    const int f = index % 6;
    LumoUtils::Vector n(0, 0, 0);
    at(n, f / 2) = f % 2 ? 1.0f : -1.0f;
    return n;
  }

  std::vector<LumoUtils::Box> boxes;

 private:
  static constexpr float kPad = 1e-5f;
  static float at(const LumoUtils::Vector& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
  static float& at(LumoUtils::Vector& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
};

}  // namespace vstest
