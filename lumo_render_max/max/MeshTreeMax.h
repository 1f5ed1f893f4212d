// MeshTreeMax: a KD tree over the triangles of a private copy of a 3ds Max node's mesh, which
// is also a reference target of the node: it learns of the node's changes and dies with it,
// and every user of the same node and key shares it (the render cutter and the glass).
// Thread contract: creation, Update and the 3ds Max callbacks on the 3ds Max thread; once
// updated, any number of threads may query the tree at once.
#pragma once
#include <max/inode.h>
#include <max/mesh.h>
#include <max/ref.h>
#include <cstdint>
#include "SolKDTree.h"

#define MESHTREEMAX_CLASS_ID Class_ID(0x18071679u, 0x145247ebu)

class MeshTreeMax : public SOLUtils::SolKDTree, public ReferenceTarget {
 public:
  enum : int32_t { kRendering = 1, kInvalid = 2 };
  // The broadcast whose parameter names a reference target whose trees must be rebuilt.
  static constexpr int kRebuildNotifyCode = 68;

  MeshTreeMax();
  ~MeshTreeMax() override;

  // Tree objects are the mesh faces.
  void getBox(int i, LumoUtils::Box& box) const override;
  float dist2(int i, const LumoUtils::Vector& p) const override;
  // 0 miss, 1 front (the face turns its winding's normal to the ray), 2 back; a hit narrows
  // ray.tmax. Neighbouring faces share their edge values, so no ray passes between them.
  int intersect(int i, Ray& ray, float time) const override;
  // The interpolated render normal at the ray's tmax, not normalised.
  LumoUtils::Vector getNormal(int i, const Ray& ray) const override;
  bool getTriangle(int i, LumoUtils::Vector& a, LumoUtils::Vector& b, LumoUtils::Vector& c) const override;

  Class_ID ClassID() override { return MESHTREEMAX_CLASS_ID; }
  int RenderBegin(TimeValue t, ULONG flags = 0) override;
  int RenderEnd(TimeValue t) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? nodeRef : nullptr; }
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  // Copies the node's mesh at t and rebuilds the tree when the copy is invalid or t left its
  // validity: 1 when it rebuilt, 0 when the copy was still valid or memory ran out.
  int Update(int t);
  // The point of face i nearest to p (the face's first vertex for a face without area).
  LumoUtils::Vector closestPointOnFace(int i, const LumoUtils::Vector& p) const;

  int32_t flags = 0;  // kRendering, kInvalid
  int32_t key = 0;
  Interval validity = NEVER;
  Mesh mesh;
  INode* node = nullptr;  // reference 0 when it is a node

 private:
  RefTargetHandle nodeRef = nullptr;
};

// The tree over node's mesh with this key among the node's dependents; without one, a new one
// when create is set, else null. Null for a null node.
MeshTreeMax* createMeshTreeMax(ReferenceTarget* node, bool create, int key);
