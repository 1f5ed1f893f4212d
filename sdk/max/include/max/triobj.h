// Geometric objects and the triangle-mesh object that other objects convert to.
// maxstub:: nothing: TriObject is usable as it is; its validity is a member tests set.
// Thread contract: an object belongs to one thread at a time.
#pragma once
#include "mesh.h"
#include "ref.h"

#define TRIOBJ_CLASS_ID 0x00000009u
extern const Class_ID triObjectClassID;

class GeomObject : public Object {
 public:
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
};

class TriObject : public GeomObject {
 public:
  Class_ID ClassID() override { return triObjectClassID; }
  Interval ObjectValidity(TimeValue) override { return validity; }
  Mesh& GetMesh() { return mesh; }

  Mesh mesh;
  Interval validity = FOREVER;
};

// A new empty triangle-mesh object on the 3ds Max heap.
TriObject* CreateNewTriObject();
