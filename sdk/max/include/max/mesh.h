// Triangle meshes of 3ds Max: vertices, faces with smoothing groups, mapping channels with
// their own vertices and faces, render normals per vertex split by smoothing group, barycentric
// coordinates and the search for open edges. Arrays live on the 3ds Max heap.
// Thread contract: a mesh is changed by one thread; once built, its const queries may run on
// any number of threads.
#pragma once
#include <vector>
#include "maxheap.h"
#include "maxtypes.h"
#include "point3.h"

typedef ULONG ChannelMask;

// The parts of a mesh that DeepCopy copies.
#define TOPO_CHANNEL (1u << 0)       // faces
#define GEOM_CHANNEL (1u << 1)       // vertex positions
#define TEXMAP_CHANNEL (1u << 2)     // mapping channels 1 and up
#define MTL_CHANNEL (1u << 3)
#define SELECT_CHANNEL (1u << 4)
#define VERTCOLOR_CHANNEL (1u << 7)  // mapping channel 0

class Face {
 public:
  DWORD v[3] = {0, 0, 0};
  DWORD smGroup = 0;  // smoothing groups, one bit each
  DWORD flags = 0;
  void setVerts(DWORD a, DWORD b, DWORD c) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
  }
  void setSmGroup(DWORD g) { smGroup = g; }
  DWORD getSmGroup() const { return smGroup; }
  DWORD getVert(int i) const { return v[i]; }
};

// A face of a mapping channel: three indices into the channel's own vertices.
class TVFace {
 public:
  DWORD t[3] = {0, 0, 0};
  void setTVerts(DWORD a, DWORD b, DWORD c) {
    t[0] = a;
    t[1] = b;
    t[2] = c;
  }
};

typedef Point3 UVVert;

class MeshMap {
 public:
  bool on = false;
  std::vector<UVVert, maxstub::MaxHeapAllocator<UVVert>> tv;
  std::vector<TVFace, maxstub::MaxHeapAllocator<TVFace>> tf;
};

// One render normal of a vertex with the smoothing groups of the faces it serves.
class RNormal {
 public:
  Point3 normal;
  DWORD smGroup = 0;
  const Point3& getNormal() const { return normal; }
  DWORD getSmGroup() const { return smGroup; }
};

// The normal count of a render vertex is rFlags & NORCT_MASK.
#define NORCT_MASK 0x000001ffu

// The render normals of a vertex: rn when it has one, ern[0..count) when it has several.
class RVertex {
 public:
  DWORD rFlags = 0;
  RNormal rn;
  const RNormal* ern = nullptr;
  int normalCount() const { return int(rFlags & NORCT_MASK); }
};

// A fixed-size set of bits.
class BitArray {
 public:
  BitArray() = default;
  explicit BitArray(int n) { SetSize(n); }
  // n bits; save keeps the bits that stay, else all are cleared.
  void SetSize(int n, int save = 0);
  int GetSize() const { return int(bits.size()); }
  void Set(int i) { if (i >= 0 && i < GetSize()) bits[size_t(i)] = 1; }
  void Clear(int i) { if (i >= 0 && i < GetSize()) bits[size_t(i)] = 0; }
  void ClearAll();
  // 0 outside the set.
  int operator[](int i) const { return i >= 0 && i < GetSize() ? bits[size_t(i)] : 0; }
  int NumberSet() const;

 private:
  std::vector<unsigned char, maxstub::MaxHeapAllocator<unsigned char>> bits;
};

class Mesh : public MaxHeapOperators {
 public:
  Mesh() = default;
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  // keep: the first entries stay, new ones are zero; otherwise all are zero.
  BOOL setNumVerts(int n, BOOL keep = FALSE);
  BOOL setNumFaces(int n, BOOL keep = FALSE);
  int getNumVerts() const { return numVerts; }
  int getNumFaces() const { return numFaces; }
  Point3& getVert(int i) { return verts[i]; }
  const Point3& getVert(int i) const { return verts[i]; }
  void setVert(int i, const Point3& p) { verts[i] = p; }

  // Mapping channels: 0 holds vertex colours, 1 and up texture coordinates.
  void setNumMaps(int n, BOOL keep = FALSE);
  int getNumMaps() const { return int(maps.size()); }
  BOOL mapSupport(int mp) const { return mp >= 0 && mp < getNumMaps() && maps[size_t(mp)].on; }
  // Turns a channel on (growing the channel list) or off (freeing its data).
  void setMapSupport(int mp, BOOL support = TRUE);
  void setNumMapVerts(int mp, int n, BOOL keep = FALSE);
  void setNumMapFaces(int mp, int n, BOOL keep = FALSE);
  int getNumMapVerts(int mp) const { return mapSupport(mp) ? int(maps[size_t(mp)].tv.size()) : 0; }
  int getNumMapFaces(int mp) const { return mapSupport(mp) ? int(maps[size_t(mp)].tf.size()) : 0; }
  UVVert* mapVerts(int mp) { return mapSupport(mp) ? maps[size_t(mp)].tv.data() : nullptr; }
  TVFace* mapFaces(int mp) { return mapSupport(mp) ? maps[size_t(mp)].tf.data() : nullptr; }

  // Copies the channels of src named by mask (TOPO_CHANNEL, GEOM_CHANNEL, TEXMAP_CHANNEL,
  // VERTCOLOR_CHANNEL); the render normals must be built again. Throws std::bad_alloc when the
  // heap refuses, leaving this mesh empty.
  void DeepCopy(Mesh* src, ChannelMask mask);
  // Frees every array: no vertices, faces, maps or render normals.
  void FreeAll();

  // Render normals per vertex: faces that share a smoothing bit (directly or through other
  // faces at the vertex) share one normal, the normalised sum of their unit face normals; a
  // face without smoothing groups has its own. Faces naming missing vertices are left out.
  void buildRenderNormals();
  // The render vertex of vertex i (one without normals outside the mesh or before building).
  const RVertex& getRVert(int i) const;
  // The barycentric coordinates of p projected into face's plane; (-1, -1, -1) for a face
  // without area or one naming missing vertices.
  Point3 BaryCoords(DWORD face, Point3 p) const;
  // Sets bit 3f + j for edge j of face f (from v[j] to v[(j + 1) % 3]) when no other face has
  // that edge; edges of faces naming missing vertices count as open.
  void FindOpenEdges(BitArray& edges) const;

  Point3* verts = nullptr;
  Face* faces = nullptr;

 private:
  template <class T>
  using HeapVector = std::vector<T, maxstub::MaxHeapAllocator<T>>;
  bool faceValid(int f) const;

  int numVerts = 0, numFaces = 0;
  HeapVector<Point3> vertStore;
  HeapVector<Face> faceStore;
  HeapVector<MeshMap> maps;
  HeapVector<RVertex> rverts;
  HeapVector<RNormal> extraNormals;
};
