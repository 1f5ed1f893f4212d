// ObjMesh: quads from boxes and the OBJ text.
#include "ObjMesh.h"

using LumoUtils::Vector;

// Builds an indexed mesh out of boxes and prints it as OBJ text. addBox hands six faces to
// addQuad, which appends to the vertex and quad tables, and write walks those tables in order.
// Each quad brings its own four vertices, so a box takes 24 rather than 8 and no index is shared
// between faces.
ObjMesh::~ObjMesh() {
  freeBuffer(vertices);
  freeBuffer(triangles);
  freeBuffer(quads);
}

bool ObjMesh::addQuad(const Vector& a, const Vector& b, const Vector& c, const Vector& d) {
  const int32_t n = vertices.count;
  if (n > INT32_MAX - 4 || !growableArrayResize(vertices, n + 4, false)) return false;
  // The vertex table has already grown, so its count goes back when the quad table cannot follow;
  // otherwise four vertices would stay that no face uses.
  if (!growableArrayResize(quads, quads.count + 1, false)) {
    vertices.count = n;
    return false;
  }
  vertices.items[n] = a;
  vertices.items[n + 1] = b;
  vertices.items[n + 2] = c;
  vertices.items[n + 3] = d;
  quads.items[quads.count - 1] = Quad{{n, n + 1, n + 2, n + 3}};
  return true;
}

bool ObjMesh::addBox(const LumoUtils::Box& box) {
  // Index 0 picks the low corner and 1 the high one, so P(1, 0, 1) is (pmax.x, pmin.y, pmax.z).
  const float x[2] = {box.pmin.x, box.pmax.x}, y[2] = {box.pmin.y, box.pmax.y},
              z[2] = {box.pmin.z, box.pmax.z};
  auto P = [&](int a, int b, int c) { return Vector(x[a], y[b], z[c]); };
  const int32_t vertexCount = vertices.count, quadCount = quads.count;
  bool ok = addQuad(P(0, 0, 0), P(1, 0, 0), P(1, 0, 1), P(0, 0, 1)) &&  // y0 side
            addQuad(P(1, 0, 0), P(1, 1, 0), P(1, 1, 1), P(1, 0, 1)) &&  // x1 side
            addQuad(P(1, 1, 0), P(0, 1, 0), P(0, 1, 1), P(1, 1, 1)) &&  // y1 side
            addQuad(P(0, 1, 0), P(0, 0, 0), P(0, 0, 1), P(0, 1, 1)) &&  // x0 side
            addQuad(P(0, 0, 1), P(1, 0, 1), P(1, 1, 1), P(0, 1, 1)) &&  // z1 side
            addQuad(P(0, 0, 0), P(0, 1, 0), P(1, 1, 0), P(1, 0, 0));    // z0 side
  if (!ok) {  // no half boxes
    vertices.count = vertexCount;
    quads.count = quadCount;
  }
  return ok;
}

void ObjMesh::write(FILE* file) const {
  if (!file) return;
  std::fprintf(file, "# Vertices\n");
  for (int32_t i = 0; i < vertices.count; ++i) {
    const Vector& v = vertices.items[i];
    std::fprintf(file, "%s %f %f %f\n", "v", v.x, v.y, v.z);
  }
  std::fprintf(file, "# Faces\n");
  for (int32_t i = 0; i < triangles.count; ++i) {
    std::fprintf(file, "f");
    // OBJ counts vertices from 1, the tables from 0: the first quad, 0 to 3, prints as "f 1 2 3
    // 4".
    for (int32_t k : triangles.items[i].v) std::fprintf(file, " %d", k + 1);
    std::fprintf(file, "\n");
  }
  std::fprintf(file, "# Quad Faces\n");
  for (int32_t i = 0; i < quads.count; ++i) {
    std::fprintf(file, "f");
    for (int32_t k : quads.items[i].v) std::fprintf(file, " %d", k + 1);
    std::fprintf(file, "\n");
  }
}
