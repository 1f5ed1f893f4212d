// Meshes: array sizes, mapping channels, deep copies, render normals by smoothing group,
// barycentric coordinates and open edges; the triangle-mesh object's class id.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include "max/mesh.h"
#include "max/triobj.h"

// Stores a triangle mesh in vectors and mirrors them in plain pointers and counts, which have to
// be refreshed whenever a vector is resized or replaced. Render normals and open edges are worked
// out from the vertices and faces, and faces with an out-of-range vertex index are left out of the
// sums. buildRenderNormals has to run before getRVert has results to give, and again after
// setNumVerts or DeepCopy, which discard them.
const Class_ID triObjectClassID(TRIOBJ_CLASS_ID, 0);

TriObject* CreateNewTriObject() { return new (std::nothrow) TriObject; }

// A nonzero save keeps the bits that still fit and zeroes the added ones; otherwise every bit
// starts at zero. A negative size counts as zero.
void BitArray::SetSize(int n, int save) {
  if (n < 0) n = 0;
  if (!save) bits.assign(size_t(n), 0);
  else bits.resize(size_t(n), 0);
}

void BitArray::ClearAll() { std::fill(bits.begin(), bits.end(), 0); }

int BitArray::NumberSet() const { return int(std::count(bits.begin(), bits.end(), 1)); }

namespace {
// Without keep, clearing first makes every element a fresh one; with it, the leading elements
// survive.
template <class V>
void sizeTo(V& v, int n, BOOL keep) {
  if (n < 0) n = 0;
  if (!keep) v.clear();
  v.resize(size_t(n));
}
}  // namespace

BOOL Mesh::setNumVerts(int n, BOOL keep) {
  sizeTo(vertStore, n, keep);
  numVerts = int(vertStore.size());
  // Resizing may move the storage, so the pointer is read again each time.
  verts = vertStore.empty() ? nullptr : vertStore.data();
  rverts.clear();
  extraNormals.clear();
  return TRUE;
}

BOOL Mesh::setNumFaces(int n, BOOL keep) {
  sizeTo(faceStore, n, keep);
  numFaces = int(faceStore.size());
  faces = faceStore.empty() ? nullptr : faceStore.data();
  return TRUE;
}

void Mesh::setNumMaps(int n, BOOL keep) { sizeTo(maps, n, keep); }

// Channel numbers are list positions. Turning on channel 5 in a list of two grows it to six, while
// turning a channel off only resets its entry, so the others keep their numbers.
void Mesh::setMapSupport(int mp, BOOL support) {
  if (mp < 0) return;
  if (support) {
    if (mp >= getNumMaps()) maps.resize(size_t(mp) + 1);
    maps[size_t(mp)].on = true;
  } else if (mp < getNumMaps()) {
    maps[size_t(mp)] = MeshMap();
  }
}

void Mesh::setNumMapVerts(int mp, int n, BOOL keep) {
  if (mapSupport(mp)) sizeTo(maps[size_t(mp)].tv, n, keep);
}

void Mesh::setNumMapFaces(int mp, int n, BOOL keep) {
  if (mapSupport(mp)) sizeTo(maps[size_t(mp)].tf, n, keep);
}

void Mesh::FreeAll() {
  // Swapping with an empty temporary releases the memory, whereas clear() would keep the capacity.
  HeapVector<Point3>().swap(vertStore);
  HeapVector<Face>().swap(faceStore);
  HeapVector<MeshMap>().swap(maps);
  HeapVector<RVertex>().swap(rverts);
  HeapVector<RNormal>().swap(extraNormals);
  numVerts = numFaces = 0;
  verts = nullptr;
  faces = nullptr;
}

void Mesh::DeepCopy(Mesh* src, ChannelMask mask) {
  if (!src || src == this) return;
  try {
    if (mask & GEOM_CHANNEL) {
      vertStore = src->vertStore;
      numVerts = src->numVerts;
      verts = vertStore.empty() ? nullptr : vertStore.data();
    }
    if (mask & TOPO_CHANNEL) {
      faceStore = src->faceStore;
      numFaces = src->numFaces;
      faces = faceStore.empty() ? nullptr : faceStore.data();
    }
    if (mask & (TEXMAP_CHANNEL | VERTCOLOR_CHANNEL)) {
      // The list only grows here, so channels beyond the source's last one keep their own data.
      if (maps.size() < src->maps.size()) maps.resize(src->maps.size());
      for (size_t mp = 0; mp < src->maps.size(); ++mp) {
        // Channel 0 follows the vertex color bit, the others the texture map bit.
        const bool wanted = mp == 0 ? (mask & VERTCOLOR_CHANNEL) != 0 : (mask & TEXMAP_CHANNEL) != 0;
        if (wanted) maps[mp] = src->maps[mp];
      }
    }
    HeapVector<RVertex>().swap(rverts);
    HeapVector<RNormal>().swap(extraNormals);
  } catch (...) {
    // A failed allocation can leave new vertices beside old faces, so the mesh is emptied before
    // the exception goes on.
    FreeAll();
    throw;
  }
}

bool Mesh::faceValid(int f) const {
  const Face& face = faces[f];
  return face.v[0] < DWORD(numVerts) && face.v[1] < DWORD(numVerts) && face.v[2] < DWORD(numVerts);
}

// Lists the faces around each vertex, merges those with common smoothing bits into groups, and
// gives each group one unit normal.
void Mesh::buildRenderNormals() {
  HeapVector<RVertex>().swap(rverts);
  HeapVector<RNormal>().swap(extraNormals);
  rverts.resize(size_t(numVerts));
  // Faces at each vertex (each face once per distinct vertex), in face order.
  HeapVector<int64_t> start(size_t(numVerts) + 1, 0);
  // A face with vertices (4, 4, 7) counts once at vertex 4 and once at 7.
  auto distinct = [&](int f, int j) {
    const DWORD* v = faces[f].v;
    return (j == 0) || (j == 1 && v[1] != v[0]) || (j == 2 && v[2] != v[0] && v[2] != v[1]);
  };
  for (int f = 0; f < numFaces; ++f)
    if (faceValid(f))
      for (int j = 0; j < 3; ++j)
        if (distinct(f, j)) ++start[faces[f].v[j] + 1];
  // Running sums turn counts into ranges: counts of 2, 0 and 3 give starts 0, 2, 2, 5, and vertex
  // v owns the slots from start[v] up to start[v + 1].
  for (int v = 0; v < numVerts; ++v) start[size_t(v) + 1] += start[size_t(v)];
  HeapVector<int> incident(static_cast<size_t>(start[size_t(numVerts)]));
  // A separate write position per vertex, so that start still marks the ranges afterwards.
  HeapVector<int64_t> fill(start.begin(), start.end() - 1);
  for (int f = 0; f < numFaces; ++f)
    if (faceValid(f))
      for (int j = 0; j < 3; ++j)
        if (distinct(f, j)) incident[size_t(fill[faces[f].v[j]]++)] = f;

  auto unitNormal = [&](int f) {
    const Point3& a = verts[faces[f].v[0]];
    const Point3 n = CrossProd(verts[faces[f].v[1]] - a, verts[faces[f].v[2]] - a);
    const float len = std::sqrt(DotProd(n, n));
    // A face without area adds a zero vector instead of dividing by zero.
    return len > 0 ? n * (1.0f / len) : Point3();
  };
  struct Group {
    Point3 sum;
    DWORD sm;
  };
  std::vector<Group> groups;
  HeapVector<int64_t> extraAt(size_t(numVerts), -1);
  for (int v = 0; v < numVerts; ++v) {
    groups.clear();
    for (int64_t k = start[size_t(v)]; k < start[size_t(v) + 1]; ++k) {
      const int f = incident[size_t(k)];
      Group g{unitNormal(f), faces[f].smGroup};
      // Mask 0 joins nothing, so such a face keeps its own normal. Otherwise, groups with masks 1
      // and 2 stay apart until a face with mask 3 arrives and joins both.
      if (g.sm != 0) {
        // Take in every group that shares a bit; the merged mask may reach further ones.
        for (bool merged = true; merged;) {
          merged = false;
          for (size_t i = 0; i < groups.size(); ++i) {
            if (!(groups[i].sm & g.sm)) continue;
            g.sum += groups[i].sum;
            g.sm |= groups[i].sm;
            groups.erase(groups.begin() + std::ptrdiff_t(i));
            merged = true;
            break;
          }
        }
      }
      groups.push_back(g);
    }
    for (Group& g : groups) {
      const float len = std::sqrt(DotProd(g.sum, g.sum));
      if (len > 0) g.sum = g.sum * (1.0f / len);
    }
    RVertex& rv = rverts[size_t(v)];
    rv.rFlags = DWORD(std::min<size_t>(groups.size(), NORCT_MASK));
    if (groups.size() == 1) {
      rv.rn.normal = groups[0].sum;
      rv.rn.smGroup = groups[0].sm;
    } else if (groups.size() > 1) {
      // An index is noted rather than a pointer, because later push_back calls may move the array;
      // the last loop sets the pointers once it has its final size.
      extraAt[size_t(v)] = int64_t(extraNormals.size());
      for (size_t i = 0; i < size_t(rv.normalCount()); ++i) {
        RNormal n;
        n.normal = groups[i].sum;
        n.smGroup = groups[i].sm;
        extraNormals.push_back(n);
      }
    }
  }
  for (int v = 0; v < numVerts; ++v)
    if (extraAt[size_t(v)] >= 0) rverts[size_t(v)].ern = extraNormals.data() + extraAt[size_t(v)];
}

const RVertex& Mesh::getRVert(int i) const {
  static const RVertex none;
  return i >= 0 && size_t(i) < rverts.size() ? rverts[size_t(i)] : none;
}

// Returns the weights of the three vertices, or (-1, -1, -1) for a bad face. In the triangle
// (0,0,0), (1,0,0), (0,1,0), the point (0.25, 0.25, 0) gives 0.5, 0.25, 0.25. A point outside gets
// a negative weight.
Point3 Mesh::BaryCoords(DWORD face, Point3 p) const {
  const Point3 bad(-1.0f, -1.0f, -1.0f);
  if (face >= DWORD(numFaces) || !faceValid(int(face))) return bad;
  const Face& f = faces[face];
  double a[3], b[3], c[3], q[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = verts[f.v[0]][k];
    b[k] = verts[f.v[1]][k];
    c[k] = verts[f.v[2]][k];
    q[k] = p[k];
  }
  auto cross = [](const double* u, const double* v, double* out) {
    out[0] = u[1] * v[2] - u[2] * v[1];
    out[1] = u[2] * v[0] - u[0] * v[2];
    out[2] = u[0] * v[1] - u[1] * v[0];
  };
  auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  double ab[3], ac[3], n[3];
  for (int k = 0; k < 3; ++k) {
    ab[k] = b[k] - a[k];
    ac[k] = c[k] - a[k];
  }
  cross(ab, ac, n);
  const double area2 = dot(n, n);
  // Written as a negation so that NaN is turned away along with zero area.
  if (!(area2 > 0) || !std::isfinite(area2)) return bad;
  // Signed areas of the sub-triangles opposite each vertex, over the whole.
  double qb[3], qc[3], qa[3], t[3];
  for (int k = 0; k < 3; ++k) {
    qa[k] = a[k] - q[k];
    qb[k] = b[k] - q[k];
    qc[k] = c[k] - q[k];
  }
  cross(qb, qc, t);
  const double wa = dot(t, n) / area2;
  cross(qc, qa, t);
  const double wb = dot(t, n) / area2;
  return Point3(float(wa), float(wb), float(1.0 - wa - wb));
}

void Mesh::FindOpenEdges(BitArray& edges) const {
  edges.SetSize(numFaces * 3);
  std::unordered_map<uint64_t, int> uses;
  // Sorting the ends gives neighbours that run along an edge in opposite directions the same key.
  auto key = [](DWORD x, DWORD y) {
    if (x > y) std::swap(x, y);
    return (uint64_t(x) << 32) | y;
  };
  for (int f = 0; f < numFaces; ++f)
    if (faceValid(f))
      for (int j = 0; j < 3; ++j) ++uses[key(faces[f].v[j], faces[f].v[(j + 1) % 3])];
  // Bit 3 * f + j stands for the edge from corner j to the next. Faces (0,1,2) and (2,1,3) share
  // edge 1-2, so bits 1 and 3 stay clear and 0, 2, 4 and 5 are set. An invalid face has all three
  // edges open.
  for (int f = 0; f < numFaces; ++f)
    for (int j = 0; j < 3; ++j)
      if (!faceValid(f) || uses[key(faces[f].v[j], faces[f].v[(j + 1) % 3])] < 2) edges.Set(3 * f + j);
}
