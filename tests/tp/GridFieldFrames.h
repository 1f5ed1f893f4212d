// Frames for the operator tests: analytic grid fields written as .kel files with the host's
// writer and loaded through the host's frame loader, a simulator node with a transform, and
// the world-to-grid pair computed here in double precision from the two transforms.
#pragma once
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <max/matrix3.h>
#include <tp/helpernodes.h>
#include <tp/scene.h>
#include <tp/tpsdk.h>
#include "KelWriter.h"
#include "PackedGridWriter.h"
#include "PluginHeapCache.h"
#include "TPDoubles.h"
#include "TPExports.h"
#include "TPFrameLoader.h"
#include "TempDir.h"

namespace tptest {

// A 4x3 affine map on row vectors in double: rows x, y, z axis and translation.
struct Affine {
  double m[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};

  static Affine fromRows(const float r[12]) {
    Affine a;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) a.m[i][j] = r[3 * i + j];
    return a;
  }
  Matrix3 toMatrix3() const {
    Point3 r[4];
    for (int i = 0; i < 4; ++i) r[i] = Point3(float(m[i][0]), float(m[i][1]), float(m[i][2]));
    return Matrix3(r[0], r[1], r[2], r[3]);
  }
  void point(const double p[3], double out[3]) const {
    for (int j = 0; j < 3; ++j) out[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
  }
  void vector(const double v[3], double out[3]) const {
    for (int j = 0; j < 3; ++j) out[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j];
  }
  // this, then b.
  Affine then(const Affine& b) const {
    Affine r;
    for (int i = 0; i < 3; ++i) b.vector(m[i], r.m[i]);
    b.point(m[3], r.m[3]);
    return r;
  }
  Affine inverse() const {
    const double(&a)[4][3] = m;
    double c[3][3];
    c[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    c[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    c[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    c[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    c[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    c[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    c[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    c[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    c[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    const double det = a[0][0] * c[0][0] + a[0][1] * c[1][0] + a[0][2] * c[2][0];
    Affine r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i][j] = c[i][j] / det;
    double t[3];
    r.vector(m[3], t);
    for (int j = 0; j < 3; ++j) r.m[3][j] = -t[j];
    return r;
  }
};

// Rotation by angle about a unit axis (right-handed), then scale s per axis, then translation.
inline Affine rotScaleTrans(const double axis[3], double angle, const double s[3], const double t[3]) {
  const double c = std::cos(angle), n = std::sin(angle), k = 1 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  const double rot[3][3] = {{c + k * x * x, k * x * y + n * z, k * x * z - n * y},
                            {k * x * y - n * z, c + k * y * y, k * y * z + n * x},
                            {k * x * z + n * y, k * y * z - n * x, c + k * z * z}};
  Affine a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a.m[i][j] = rot[i][j] * s[j];
  for (int j = 0; j < 3; ++j) a.m[3][j] = t[j];
  return a;
}

// A grid channel as a function of the grid point of a cell.
using CellField = std::function<float(int x, int y, int z)>;

struct FieldFrame {
  int res[3] = {8, 8, 8};
  float gridTransform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float timeScale = 0.04f;
  std::map<int, CellField> channels;  // by grid channel id
};

// Writes <dir>/field_<frame>.kel (lossless channels) and answers the path pattern.
inline std::string writeFieldFrame(const std::string& dir, const FieldFrame& f, int frame) {
  host::EncodeOptions lossless;
  lossless.lossless = true;
  lossless.blockValues = 64;
  host::PackedGridWriter grid;
  int32_t mask = 0;
  for (const auto& [id, field] : f.channels) {
    std::vector<float> values;
    for (int z = 0; z < f.res[2]; ++z)
      for (int y = 0; y < f.res[1]; ++y)
        for (int x = 0; x < f.res[0]; ++x) values.push_back(field(x, y, z));
    grid.addCodecChannel(id, values.data(), int64_t(values.size()), lossless);
    mask |= 1 << id;
  }
  const int32_t cells[3] = {f.res[0], f.res[1], f.res[2]};
  host::KelWriter w(6);
  w.tagChannelMask(mask);
  w.tagTransform(f.gridTransform);
  w.tagGrid(cells, grid.words());
  w.tagFrameNumber(frame);
  w.tagTimeScale(f.timeScale);
  char name[32];
  std::snprintf(name, sizeof name, "/field_%04d.kel", frame);
  w.write(dir + name);
  return dir + "/field_####.kel";
}

// One frame on disk, the host's loader handed to the plug-in, and a simulator node whose cache
// answers that frame at every time (path strings from the plug-in's heap). The node's transform
// is N.
class FieldRig {
 public:
  explicit FieldRig(const FieldFrame& f, const Affine& N = Affine())
      : frame(f), sim(1, true, false), heapCache(makePluginHeapCache(&sim.cache)), n(N) {
    sim.base.addInterface(kSimulatorCacheInterfaceId, heapCache);
    sim.cache.pattern = writeFieldFrame(soltest::makeTempDir("field"), f, 2);
    sim.cache.cacheTime = 2 * GetTicksPerFrame();
    sim.node.setObjTM(N.toMatrix3(), TIME_NegInfinity);
    releaseCachedFrames();
    setFrameLoader(&loader);
    Q = N.inverse().then(Affine::fromRows(f.gridTransform));
    G = Q.inverse();
  }
  ~FieldRig() {
    releaseCachedFrames();
    setFrameLoader(nullptr);
    destroyPluginHeapCache(heapCache);
  }
  FieldRig(const FieldRig&) = delete;
  FieldRig& operator=(const FieldRig&) = delete;

  // World point of a grid point, world direction of a grid direction.
  Point3 world(const Point3& g) const { return apply(G, g, true); }
  Point3 worldDir(const Point3& d) const { return apply(G, d, false); }
  Point3 grid(const Point3& p) const { return apply(Q, p, true); }
  Point3 gridDir(const Point3& d) const { return apply(Q, d, false); }

  FieldFrame frame;
  SimulatorScene sim;  // its cache gives the times and the pattern
  ISimulatorCache* heapCache;
  host::TPFrameLoader loader;
  Affine n, Q, G;

 private:
  static Point3 apply(const Affine& a, const Point3& p, bool point) {
    const double in[3] = {p.x, p.y, p.z};
    double out[3];
    if (point)
      a.point(in, out);
    else
      a.vector(in, out);
    return Point3(float(out[0]), float(out[1]), float(out[2]));
  }
};

// The operators of the plug-in, made through its class descriptors.
inline DynOP* makeOperator(int which) {  // 0 Birth, 1 Force, 2 Sample
  ClassDesc2* d[3] = {};
  getTPOperatorsClassDesc(&d[0], &d[1], &d[2]);
  return static_cast<DynOP*>(static_cast<ReferenceTarget*>(d[which]->Create()));
}

// A point output (type 2) whose value the test sets.
class PointSource final : public DynOP {
 public:
  Point3 value;
  BOOL InitInOutputs(InOutNode* node) override {
    node->AddOutput(tpstub::kPointPort, u"Value", 0, 0);
    return TRUE;
  }
  int Calculate(int type, void* out, InOutNode*, DYN*) override {
    if (type == 0 && out) *static_cast<Point3*>(out) = value;
    return 1;
  }
};

inline float length(const Point3& p) { return std::sqrt(DotProd(p, p)); }

}  // namespace tptest
