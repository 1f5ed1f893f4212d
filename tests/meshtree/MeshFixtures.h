// Meshes and scene nodes for the mesh tree tests: a box, an octahedron and a UV sphere, all
// closed and wound outwards, random triangle soups, a node showing a triangle-mesh object, an
// object that converts to a new triangle-mesh object, and reference ray casts.
#pragma once
#include <max/inode.h>
#include <max/triobj.h>
#include <array>
#include <cmath>
#include <random>
#include <vector>
#include "max/MeshTreeMax.h"

namespace meshtest {

inline void setMesh(Mesh& m, const std::vector<Point3>& v, const std::vector<std::array<DWORD, 4>>& f) {
  m.setNumVerts(int(v.size()));
  for (size_t i = 0; i < v.size(); ++i) m.setVert(int(i), v[i]);
  m.setNumFaces(int(f.size()));
  for (size_t i = 0; i < f.size(); ++i) {
    m.faces[i].setVerts(f[i][0], f[i][1], f[i][2]);
    m.faces[i].setSmGroup(f[i][3]);
  }
}

// The box lo..hi: two faces per side, each side in smoothing group 1 << side (or sm for all
// sides when sm is given, 0 included).
inline void makeBox(Mesh& m, Point3 lo, Point3 hi, long sm = -1) {
  std::vector<Point3> v;
  for (int i = 0; i < 8; ++i) v.push_back(Point3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
  // Quads wound counter-clockwise seen from outside.
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<std::array<DWORD, 4>> f;
  for (int s = 0; s < 6; ++s) {
    const DWORD g = sm < 0 ? DWORD(1u << s) : DWORD(sm);
    const int* q = quads[s];
    f.push_back({DWORD(q[0]), DWORD(q[1]), DWORD(q[2]), g});
    f.push_back({DWORD(q[0]), DWORD(q[2]), DWORD(q[3]), g});
  }
  setMesh(m, v, f);
}

inline void makeOctahedron(Mesh& m, float r) {
  const std::vector<Point3> v = {Point3(r, 0, 0), Point3(-r, 0, 0), Point3(0, r, 0),
                                 Point3(0, -r, 0), Point3(0, 0, r), Point3(0, 0, -r)};
  const std::vector<std::array<DWORD, 4>> f = {{0, 2, 4, 1}, {2, 1, 4, 1}, {1, 3, 4, 1}, {3, 0, 4, 1},
                                               {2, 0, 5, 1}, {1, 2, 5, 1}, {3, 1, 5, 1}, {0, 3, 5, 1}};
  setMesh(m, v, f);
}

// A UV sphere of radius r with rings x segments quads (triangles at the poles), smoothing group 1.
inline void makeSphere(Mesh& m, float r, int rings, int segments) {
  std::vector<Point3> v;
  v.push_back(Point3(0, 0, r));
  for (int i = 1; i < rings; ++i) {
    const double th = M_PI * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double ph = 2 * M_PI * j / segments;
      v.push_back(Point3(float(r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)),
                         float(r * std::cos(th))));
    }
  }
  v.push_back(Point3(0, 0, -r));
  const DWORD south = DWORD(v.size() - 1);
  auto at = [&](int ring, int seg) { return DWORD(1 + (ring - 1) * segments + (seg % segments)); };
  std::vector<std::array<DWORD, 4>> f;
  for (int j = 0; j < segments; ++j) f.push_back({0, at(1, j), at(1, j + 1), 1});
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      f.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), 1});
      f.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1), 1});
    }
  for (int j = 0; j < segments; ++j) f.push_back({at(rings - 1, j), south, at(rings - 1, j + 1), 1});
  setMesh(m, v, f);
}

// n triangles with corners in the cube [-1, 1]^3, each no wider than size.
inline void makeSoup(Mesh& m, std::mt19937& rng, int n, float size) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Point3> v;
  std::vector<std::array<DWORD, 4>> f;
  for (int i = 0; i < n; ++i) {
    const Point3 c(u(rng), u(rng), u(rng));
    for (int k = 0; k < 3; ++k) v.push_back(c + Point3(u(rng), u(rng), u(rng)) * (size * 0.5f));
    f.push_back({DWORD(3 * i), DWORD(3 * i + 1), DWORD(3 * i + 2), 1});
  }
  setMesh(m, v, f);
}

// A registered scene node showing a triangle-mesh object of its own.
struct MeshNode {
  explicit MeshNode(ULONG handle) : node(u"Cutter", handle) { node.setObjectRef(&tri); }
  TriObject tri;
  maxstub::Node node;
};

// An object that is not a mesh but converts to a new triangle-mesh object on request.
class ConvertingObject : public GeomObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x51, 0x52); }
  Object* ConvertToType(TimeValue, Class_ID obtype) override {
    if (obtype != triObjectClassID) return nullptr;
    TriObject* t = CreateNewTriObject();
    if (t) t->mesh.DeepCopy(&source, TOPO_CHANNEL | GEOM_CHANNEL);
    ++conversions;
    return t;
  }
  Mesh source;
  int conversions = 0;
};

// Distance to the nearest face along o + t d (t > 0) by Moller-Trumbore in double, or -1.
inline double bruteForceHit(const Mesh& m, Point3 o, Point3 d, int* face) {
  double best = -1;
  *face = -1;
  for (int i = 0; i < m.getNumFaces(); ++i) {
    double a[3], e1[3], e2[3], dd[3] = {d.x, d.y, d.z}, oo[3] = {o.x, o.y, o.z};
    for (int k = 0; k < 3; ++k) {
      a[k] = m.verts[m.faces[i].v[0]][k];
      e1[k] = m.verts[m.faces[i].v[1]][k] - a[k];
      e2[k] = m.verts[m.faces[i].v[2]][k] - a[k];
    }
    auto cross = [](const double* x, const double* y, double* r) {
      r[0] = x[1] * y[2] - x[2] * y[1];
      r[1] = x[2] * y[0] - x[0] * y[2];
      r[2] = x[0] * y[1] - x[1] * y[0];
    };
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    double p[3], q[3], s[3];
    cross(dd, e2, p);
    const double det = dot(e1, p);
    if (std::fabs(det) < 1e-15) continue;
    for (int k = 0; k < 3; ++k) s[k] = oo[k] - a[k];
    const double u = dot(s, p) / det;
    if (u < 0 || u > 1) continue;
    cross(s, e1, q);
    const double v = dot(dd, q) / det;
    if (v < 0 || u + v > 1) continue;
    const double t = dot(e2, q) / det;
    if (t > 0 && (best < 0 || t < best)) {
      best = t;
      *face = i;
    }
  }
  return best;
}

// The tree's nearest hit along o + t d, t in [0, 1e30]: the face (or -1), its kind and t.
inline int castRay(const MeshTreeMax& tree, Point3 o, Point3 d, int* kind, float* t) {
  SOLUtils::SolKDTree::Ray ray;
  ray.set(LumoUtils::Vector(o.x, o.y, o.z), LumoUtils::Vector(d.x, d.y, d.z), 0.0f, 1e30f);
  *kind = 0;
  const int hit = tree.root.intersectRay(&tree, ray, nullptr, 0.0f, kind);
  *t = ray.tmax;
  return hit;
}

inline Point3 normalize(Point3 p) {
  const float l = std::sqrt(DotProd(p, p));
  return p * (1.0f / l);
}

}  // namespace meshtest
