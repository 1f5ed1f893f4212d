// MeshTreeMax: the shared tree per node and key, the mesh copy and rebuild, the face
// operations the tree's queries call, and the reference and broadcast handling.
#include "MeshTreeMax.h"
#include <max/notify.h>
#include <max/triobj.h>
#include <mutex>
#include <new>
#include "Log.h"

using LumoUtils::Vector;

namespace {
// Sent by 3ds Max to the trees of a node when their user count may have changed.
constexpr RefMessage kCheckUsersMessage = 0x103;

inline Vector toVector(const Point3& p) { return Vector(p.x, p.y, p.z); }
inline Point3 toPoint(const Vector& v) { return Point3(v.x, v.y, v.z); }

bool isTree(ReferenceMaker* m) { return m && m->ClassID() == MESHTREEMAX_CLASS_ID; }

// Every tree among the dependents of the broadcast's target is rebuilt at its next update.
void onRebuildNotification(void*, NotifyInfo* info) {
  // The broadcast only marks the trees; the copying and building wait for Update.
  ReferenceTarget* target = info ? static_cast<ReferenceTarget*>(info->callParam) : nullptr;
  if (!target) return;
  DependentIterator it(target);
  for (ReferenceMaker* m = it.Next(); m; m = it.Next())
    if (isTree(m)) static_cast<MeshTreeMax*>(m)->flags |= MeshTreeMax::kInvalid;
}

// D . ((Y - O) x (X - O)) in double.
double edgeValue(const Point3& X, const Point3& Y, const double* O, const double* D) {
  // The sign tells on which side of the edge the ray passes, and 0 means it meets the edge's line.
  // With O at the origin, D = (0,0,1), X = (1,0,0) and Y = (0,1,0), the result is 0*0 - 1*1 = -1.
  // Exchanging X and Y flips the sign.
  const double x[3] = {X.x - O[0], X.y - O[1], X.z - O[2]};
  const double y[3] = {Y.x - O[0], Y.y - O[1], Y.z - O[2]};
  return D[0] * (y[1] * x[2] - y[2] * x[1]) + D[1] * (y[2] * x[0] - y[0] * x[2]) + D[2] * (y[0] * x[1] - y[1] * x[0]);
}
}  // namespace

MeshTreeMax::MeshTreeMax() = default;

MeshTreeMax::~MeshTreeMax() { DeleteAllRefsFromMe(); }

// node stays null when the target is not an INode; Update then has nothing to evaluate and ends
// with an empty mesh.
void MeshTreeMax::SetReference(int i, RefTargetHandle target) {
  if (i != 0) return;
  nodeRef = target;
  node = dynamic_cast<INode*>(target);
}

int MeshTreeMax::RenderBegin(TimeValue, ULONG) {
  flags |= kRendering;
  return 1;
}

int MeshTreeMax::RenderEnd(TimeValue) {
  flags &= ~kRendering;
  return 1;
}

RefResult MeshTreeMax::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                        BOOL) {
  // REF_AUTO_DELETE asks 3ds Max to delete this tree along with its node. A change of the node
  // merely sets kInvalid, so a burst of changes costs one rebuild at the next Update.
  if (message == REFMSG_TARGET_DELETED) return REF_AUTO_DELETE;
  if (message == REFMSG_CHANGE && target == nodeRef && target) {
    flags |= kInvalid;
  } else if (message == kCheckUsersMessage) {
    // Counts the tree's own dependents: with two or more the copy stays valid, with one or none it
    // is marked for a rebuild.
    int users = 0;
    DependentIterator it(this);
    while (it.Next()) ++users;
    if (users <= 1) flags |= kInvalid;
  }
  return REF_SUCCEED;
}

int MeshTreeMax::Update(int t) {
  // An empty mesh does not count as up to date, so a node without faces is evaluated again on each
  // call.
  if (!(flags & kInvalid) && mesh.getNumFaces() > 0 && validity.InInterval(t)) return 0;
  clear();
  bool outOfMemory = false;
  ObjectState os = node ? node->EvalWorldState(t) : ObjectState();
  // Taken from the evaluated object before conversion, because the converted object may be a
  // temporary one. Without an object the interval is NEVER, which no time falls into.
  validity = os.obj ? os.obj->ObjectValidity(t) : NEVER;
  Object* tri = os.obj ? os.obj->ConvertToType(t, triObjectClassID) : nullptr;
  if (tri) {
    try {
      // A deep copy, so the queries do not depend on the node's pipeline object, which may be
      // deleted just below.
      mesh.DeepCopy(&static_cast<TriObject*>(tri)->GetMesh(), TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL | VERTCOLOR_CHANNEL);
    } catch (const std::bad_alloc&) {
      mesh.FreeAll();
      outOfMemory = true;
    }
    // ConvertToType returns the same object when it already is a TriObject; only a newly made one
    // belongs to this function. This line is also reached after a failed copy, so the temporary is
    // not leaked.
    if (tri != os.obj) tri->DeleteMe();
  } else {
    mesh.FreeAll();
  }
  // Faces that name missing vertices would send every query out of the vertex array.
  for (int f = 0; f < mesh.getNumFaces(); ++f) {
    // The comparison is unsigned. One bad face empties the whole mesh, and the build then runs
    // with 0 faces.
    const Face& face = mesh.faces[f];
    const DWORD n = DWORD(mesh.getNumVerts());
    if (face.v[0] < n && face.v[1] < n && face.v[2] < n) continue;
    logMessage("[ERROR] MeshTreeMax::Update: face %d names a vertex the mesh does not have\n", f);
    mesh.FreeAll();
    break;
  }
  flags &= ~kInvalid;
  // A failed copy skips the build and falls through to the shared failure path, as do a failed
  // build and a bad_alloc from the render normals.
  if (!outOfMemory && build(mesh.getNumFaces(), false, false, false)) {
    try {
      // getNormal reads the RVertex normals made here, so they must exist before render threads
      // start to query.
      if (mesh.getNumFaces() > 0) mesh.buildRenderNormals();
      return 1;
    } catch (const std::bad_alloc&) {
    }
  }
  logMessage("MeshTreeMax::Update out of memory\n");
  clear();
  // The copy is not usable: the next update tries again.
  flags |= kInvalid;
  return 0;
}

void MeshTreeMax::getBox(int i, LumoUtils::Box& box) const {
  const Face& f = mesh.faces[i];
  const Point3& a = mesh.verts[f.v[0]];
  const Point3& b = mesh.verts[f.v[1]];
  const Point3& c = mesh.verts[f.v[2]];
  // Starting from the first corner keeps the box tight: a face lying in z = 2 gets lo.z = hi.z =
  // 2, a box without thickness.
  Point3 lo = a, hi = a;
  for (int k = 0; k < 3; ++k) {
    if (b[k] < lo[k]) lo[k] = b[k];
    if (c[k] < lo[k]) lo[k] = c[k];
    if (b[k] > hi[k]) hi[k] = b[k];
    if (c[k] > hi[k]) hi[k] = c[k];
  }
  box.pmin = toVector(lo);
  box.pmax = toVector(hi);
}

float MeshTreeMax::dist2(int i, const Vector& p) const {
  const Vector c = closestPointOnFace(i, p);
  const float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
  return dx * dx + dy * dy + dz * dz;
}

// The signed edge values g (AB), h (BC) and l (CA) decide the hit and then serve as its
// barycentric weights, so no plane equation is needed.
int MeshTreeMax::intersect(int i, Ray& ray, float) const {
  const Face& f = mesh.faces[i];
  const DWORD ia = f.v[0], ib = f.v[1], ic = f.v[2];
  const Point3& A = mesh.verts[ia];
  const Point3& B = mesh.verts[ib];
  const Point3& C = mesh.verts[ic];
  const double O[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
  const double D[3] = {ray.dir.x, ray.dir.y, ray.dir.z};
  // Each edge is evaluated from its lower vertex index, so that the faces on either side of it
  // compute the same value with opposite signs.
  const int orient = (ib < ia ? 1 : 0) | (ic < ib ? 2 : 0) | (ia < ic ? 4 : 0);
  const double g = (orient & 1) ? -edgeValue(B, A, O, D) : edgeValue(A, B, O, D);
  const double h = (orient & 2) ? -edgeValue(C, B, O, D) : edgeValue(B, C, O, D);
  const double l = (orient & 4) ? -edgeValue(A, C, O, D) : edgeValue(C, A, O, D);
  // A hit needs the three values to share a sign, zeros allowed, so a ray exactly on an edge is
  // accepted. For g = 1, h = 2, l = -1 the second product is -3: a miss. The negated tests also
  // reject NaN.
  if (!(g * h >= 0) || !(l * (g + h) >= 0)) return 0;
  const double s = g + h + l;
  // The sum is zero for a face seen edge-on or without area; leaving here also keeps the division
  // below defined.
  if (!(s != 0)) return 0;
  double num = 0;
  for (int k = 0; k < 3; ++k) {
    // Each corner is weighted by the value of the edge opposite it: h for A, l for B, g for C.
    const double hit = (h * A[k] + l * B[k] + g * C[k]) / s;
    num += (hit - O[k]) * D[k];
  }
  // Dividing by the squared length of the direction gives t in units of ray.dir, which need not be
  // normalised.
  const double t = num / (D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
  if (!(t >= ray.tmin && t <= ray.tmax)) return 0;
  ray.tmax = float(t);
  return s > 0 ? 1 : 2;
}

Vector MeshTreeMax::getNormal(int i, const Ray& ray) const {
  if (mesh.getNumFaces() == 0 || i < 0 || i >= mesh.getNumFaces()) return Vector(1.0f, 0.0f, 0.0f);
  const Face& f = mesh.faces[i];
  // Relies on ray.tmax being the hit distance, so intersect must have narrowed it for this face
  // first.
  const Point3 hit(ray.origin.x + ray.tmax * ray.dir.x, ray.origin.y + ray.tmax * ray.dir.y,
                   ray.origin.z + ray.tmax * ray.dir.z);
  const Point3 w = mesh.BaryCoords(DWORD(i), hit);
  Point3 sum;
  for (int j = 0; j < 3; ++j) {
    const RVertex& rv = mesh.getRVert(int(f.v[j]));
    // A vertex with one normal keeps it in rn; with several, those in ern whose smoothing groups
    // overlap the face's are added. A face with smoothing group 0 matches none of them.
    const int n = rv.normalCount();
    if (n == 1) {
      sum += w[j] * rv.rn.getNormal();
    } else {
      for (int k = 0; k < n; ++k)
        if (rv.ern[k].getSmGroup() & f.smGroup) sum += w[j] * rv.ern[k].getNormal();
    }
  }
  if (sum.x == 0 && sum.y == 0 && sum.z == 0) {
    // No normal at the corners serves this face's smoothing groups: the face's own normal.
    const Point3& A = mesh.verts[f.v[0]];
    sum = CrossProd(mesh.verts[f.v[1]] - A, mesh.verts[f.v[2]] - A);
  }
  return toVector(sum);
}

bool MeshTreeMax::getTriangle(int i, Vector& a, Vector& b, Vector& c) const {
  if (i < 0 || i >= mesh.getNumFaces()) return false;
  const Face& f = mesh.faces[i];
  a = toVector(mesh.verts[f.v[0]]);
  b = toVector(mesh.verts[f.v[1]]);
  c = toVector(mesh.verts[f.v[2]]);
  return true;
}

Vector MeshTreeMax::closestPointOnFace(int i, const Vector& pv) const {
  const Face& f = mesh.faces[i];
  const Point3 corner[3] = {mesh.verts[f.v[0]], mesh.verts[f.v[1]], mesh.verts[f.v[2]]};
  const Point3 p = toPoint(pv);
  const Point3 w = mesh.BaryCoords(DWORD(i), p);
  // The weights of a usable face add up to 1; a sum off by 0.001 or more, or NaN, is taken as a
  // face without area.
  const float sum = w.x + w.y + w.z - 1.0f;
  const bool valid = sum < 0.001f && sum > -0.001f;
  if (!valid) return toVector(corner[0]);
  if (w.x >= 0 && w.y >= 0 && w.z >= 0) return toVector(corner[0] * w.x + corner[1] * w.y + corner[2] * w.z);
  // Beyond an edge: the nearest point of each edge opposite a negative coordinate.
  Point3 best = corner[0];
  float bestD2 = 1e32f;
  for (int k = 0; k < 3; ++k) {
    if (!(w[k] < 0)) continue;
    // The edge opposite corner k: for k = 1 it runs from corner 2 to corner 0. Two negative
    // weights mean two edges are tried and the nearer point wins.
    const Point3& S = corner[(k + 1) % 3];
    const Point3& E = corner[(k + 2) % 3];
    const Point3 d = E - S;
    const float N = DotProd(d, d);
    // Projects onto the edge, then clamps to its ends. With S = (0,0,0), E = (2,0,0) and p =
    // (3,1,0), N is 4 and q is (3,0,0); 9 exceeds 4, so q becomes d and the result is E. An edge
    // of length zero ends at S.
    Point3 q = N != 0 ? d * (DotProd(p - S, d) / N) : p - S;
    const double along = double(d.x) * q.x + double(d.y) * q.y + double(d.z) * q.z;
    if (along >= 0) {
      if (N < DotProd(q, q)) q = d;
    } else {
      q = Point3();
    }
    const Point3 candidate = S + q;
    const Point3 off = candidate - p;
    const float d2 = DotProd(off, off);
    if (d2 < bestD2) {
      bestD2 = d2;
      best = candidate;
    }
  }
  return toVector(best);
}

// Trees are found through the node's dependents, so no separate registry is kept. A new tree is
// still empty: Update has to run before it is queried.
MeshTreeMax* createMeshTreeMax(ReferenceTarget* node, bool create, int key) {
  if (!node) return nullptr;
  DependentIterator it(node);
  for (ReferenceMaker* m = it.Next(); m; m = it.Next()) {
    if (!isTree(m)) continue;
    MeshTreeMax* tree = static_cast<MeshTreeMax*>(m);
    if (tree->key == key) return tree;
  }
  if (!create) return nullptr;
  MeshTreeMax* tree = new (std::nothrow) MeshTreeMax;
  if (!tree) {
    logMessage("[ERROR] createMeshTreeMax out of memory\n");
    return nullptr;
  }
  static std::once_flag registered;
  // One registration serves all trees, as the handler finds them through the broadcast's target.
  std::call_once(registered, [] { RegisterNotification(onRebuildNotification, nullptr, MeshTreeMax::kRebuildNotifyCode); });
  // Makes the tree a dependent of the node, which is how a later call with the same key finds it.
  tree->ReplaceReference(0, node, TRUE);
  tree->key = key;
  return tree;
}
