// Bezier: a piecewise cubic curve of (in-handle, knot, out-handle) triples that the curve editor
// edits and the Birth operator evaluates as y(x). In function mode every edit keeps x ordered.
// Thread contract: none; a curve belongs to one thread at a time.
#pragma once
#include <cstdint>
#include "SolArray.h"

namespace SOLUtils {

class Bezier {
 public:
  // One control point; also the point record of the .dgm file.
  struct Point {
    float x;
    float y;
    uint32_t flags;  // bit 0: smooth (the knot's handles stay collinear and opposite)
    Point() : flags(1) {}
    Point(float px, float py, uint32_t f = 1) : x(px), y(py), flags(f) {}
  };

  struct Vec2 {
    float x;
    float y;
  };

  // Segment codes of findSegment besides a knot index c (segment c to c + 3).
  enum : int { kLeft = -1, kRight = -2, kInvalid = -3 };
  enum : int32_t { kFunction = 1 };

  int32_t flags = 0;
  SolArray<Point> points;  // 3j in-handle, 3j + 1 knot, 3j + 2 out-handle

  bool isFunction() const { return (flags & kFunction) != 0; }
  // A count that is a non-zero multiple of 3.
  bool isValid() const { return points.count > 0 && points.count % 3 == 0; }
  int knotCount() const { return isValid() ? points.count / 3 : 0; }

  // The segment holding x and the parameter t within it (see the codes above).
  int findSegment(float x, float& t) const;
  // Component 0 (x) or 1 (y) of the curve at a segment code and t.
  float valueAt(int code, float t, int component) const;
  // y at x.
  float evaluate(float x) const;
  // The derivative with respect to t; on the straight parts the direction of increasing x.
  Vec2 tangentAt(int code, float t) const;
  // The point at a knot-space parameter: knot j at u = j, straight lines beyond the ends.
  Vec2 pointAtParameter(float u) const;

  // Inserts a knot at p.x (at the curve's own y when useCurve is set). Answers the new knot's
  // index, -1 for an invalid curve, 0 outside function mode.
  int insertKnot(Vec2 p, bool useCurve);
  // Moves point i to p under the function-mode constraints; an index out of range does nothing.
  void movePoint(int i, Vec2 p);
  // Shortens dx to what movePoint would allow for a pure x move of point i; true when shortened.
  bool clampMove(int i, float& dx) const;
  // Shortens handle i along its direction so that it does not pass the neighbour knot in x.
  bool limitHandle(int i);
  // Sets each knot's smooth bit from its handles' geometry.
  void updateSmoothFlags();

 private:
  // Inserts three points at index at; false when the storage cannot grow.
  bool insertTriple(int at, Vec2 in, Vec2 knot, Vec2 out);
  // The x a knot may reach from its own x for a move of dx.
  float clampKnotX(int knot, float dx) const;
};

}  // namespace SOLUtils
