// The host's own view of the cache frame the operators read: the frame through the host's
// frame loader, the node's world-to-grid map at a time, and grid samples at grid points.
#pragma once
#include <max/matrix3.h>
#include <max/maxtypes.h>

class SolvaneFrameData;
namespace host {
class SimulatorNode;
class TPFrameLoader;
}  // namespace host

namespace demo {

// Holds one registry reference to the frame while it lives.
// Thread contract: one thread.
class HostGrid {
 public:
  // The cache frame that the node's playback maps time t to.
  HostGrid(host::SimulatorNode& node, host::TPFrameLoader& loader, TimeValue t);
  ~HostGrid();
  HostGrid(const HostGrid&) = delete;
  HostGrid& operator=(const HostGrid&) = delete;

  bool loaded() const { return frame != nullptr; }
  // World to grid (Q) and grid to world (G), row vectors.
  const Matrix3& worldToGrid() const { return Q; }
  const Matrix3& gridToWorld() const { return G; }
  Point3 toGrid(const Point3& world) const { return world * Q; }
  const int* resolution() const { return res; }
  float velocityScale() const { return scale; }

  // 0 <= g < resolution - 1 on every axis (NaN is outside).
  bool inside(const Point3& g) const;
  // Within the grid box 0 to resolution - 1, its faces included.
  bool inBox(const Point3& g) const;
  // Trilinear samples of count channels from first at g; zeros without a frame.
  void sample(const Point3& g, int first, int count, float* out) const;
  float sample(const Point3& g, int channel) const;
  // The grid velocity at g in world units per tick over a step of stepTicks: turned into world
  // space by G and multiplied by the frame's velocity scale over the step.
  Point3 velocity(const Point3& g, TimeValue stepTicks) const;

 private:
  host::TPFrameLoader& loader;
  SolvaneFrameData* frame = nullptr;
  Matrix3 Q, G;
  int res[3] = {0, 0, 0};
  float scale = 0.0f;
};

}  // namespace demo
