// ObjMesh: axis-aligned boxes collected as quads and written as Wavefront OBJ text, for
// looking at the renderer binding's box trees in other tools.
// Thread contract: a mesh belongs to one thread at a time.
#pragma once
#include <cstdint>
#include <cstdio>
#include <lumo/Box.h>
#include <lumo/Vector.h>
#include "GrowableTable.h"

class ObjMesh {
 public:
  struct Triangle {
    int32_t v[3];  // zero-based vertex indices
  };
  struct Quad {
    int32_t v[4];
  };

  ObjMesh() = default;
  ObjMesh(const ObjMesh&) = delete;
  ObjMesh& operator=(const ObjMesh&) = delete;
  ~ObjMesh();

  // Appends four new vertices and the quad over them; false (mesh unchanged) when the tables
  // cannot grow.
  bool addQuad(const LumoUtils::Vector& a, const LumoUtils::Vector& b, const LumoUtils::Vector& c,
               const LumoUtils::Vector& d);
  // Appends the six faces of the box, each counter-clockwise seen from outside.
  bool addBox(const LumoUtils::Box& box);
  // Writes the vertices, the triangles and the quads; the caller opens and closes the file.
  void write(FILE* file) const;

  GrowableTable<LumoUtils::Vector> vertices;
  GrowableTable<Triangle> triangles;  // nothing adds triangles; the section stays empty
  GrowableTable<Quad> quads;
};
