// The host's view of an operator frame: loaded through the host's loader with the arguments the
// plug-in passes, Q = inverse(node transform) x grid transform, and G its inverse.
#include "DemoHostGrid.h"

#include <string>

#include "SimulatorBaseObject.h"
#include "SimulatorNode.h"
#include "TPFrameLoader.h"
#include "cache/SolvaneFrameData.h"

namespace demo {

// Loads the cache frame that belongs to a time and samples it in grid coordinates. The constructor
// fills the matrices, resolution and scale after a successful load; on failure frame stays null,
// which the box tests answer with false and sample with zeros. The destructor hands a loaded frame
// back through the same loader, so the loader must outlive this object.
HostGrid::HostGrid(host::SimulatorNode& node, host::TPFrameLoader& l, TimeValue t) : loader(l) {
  const int tpf = GetTicksPerFrame();
  const int32_t cacheTime = node.baseObject().getCacheFrameTime(double(t), 1, nullptr, nullptr);
  if (tpf <= 0 || cacheTime == INT32_MIN) return;
  SolvaneFrameData* f = nullptr;
  // The cache time is in ticks: at 160 ticks per frame, 480 loads frame 3. A nonzero result is a
  // failure.
  if (loader.loadFrame(&f, cacheTime / tpf, node.cachePattern.c_str(), nullptr, true, true, false, false, false) != 0)
    return;
  frame = f;
  const float* F = frame->transform;
  const Matrix3 grid(Point3(F[0], F[1], F[2]), Point3(F[3], F[4], F[5]), Point3(F[6], F[7], F[8]),
                     Point3(F[9], F[10], F[11]));
  Q = Inverse(node.sceneNode()->GetObjTMAfterWSM(t)) * grid;
  G = Inverse(Q);
  for (int a = 0; a < 3; ++a) res[a] = frame->resolution[a];
  scale = frame->timeScale;
}

HostGrid::~HostGrid() {
  if (frame) loader.releaseFrame(frame);
}

bool HostGrid::inside(const Point3& g) const {
  const float c[3] = {g.x, g.y, g.z};
  // With resolution 10, 8.9 passes and 9 does not, while inBox accepts 9.
  for (int a = 0; a < 3; ++a)
    if (!(c[a] >= 0.0f && c[a] < float(res[a] - 1))) return false;
  return frame != nullptr;
}

bool HostGrid::inBox(const Point3& g) const {
  const float c[3] = {g.x, g.y, g.z};
  for (int a = 0; a < 3; ++a)
    if (!(c[a] >= 0.0f && c[a] <= float(res[a] - 1))) return false;
  return frame != nullptr;
}

void HostGrid::sample(const Point3& g, int first, int count, float* out) const {
  for (int i = 0; i < count; ++i) out[i] = 0.0f;
  if (!frame) return;
  for (int i = 0; i < count; ++i) loader.getChannel(frame, first + i);
  loader.sampleChannels(frame, g, first, count, out);
}

float HostGrid::sample(const Point3& g, int channel) const {
  float v = 0.0f;
  sample(g, channel, 1, &v);
  return v;
}

Point3 HostGrid::velocity(const Point3& g, TimeValue stepTicks) const {
  float v[3];
  sample(g, GridChannelVelocityX, 3, v);
  // VectorTransform leaves out G's translation, since a velocity has no position. stepTicks must
  // not be zero; scale 320 over 160 ticks doubles the vector.
  return VectorTransform(G, Point3(v[0], v[1], v[2])) * (scale / float(stepTicks));
}

}  // namespace demo
