// MeshTreeMax: one tree per node and key, updates and what makes them rebuild, deletion with
// the node, ray casts against a brute-force loop and on closed meshes, closest points,
// interpolated normals, the inside test and meshes with bad values.
#include "max/MeshTreeMax.h"
#include <gtest/gtest.h>
#include <max/notify.h>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include "Log.h"
#include "MeshFixtures.h"
#include "TempDir.h"

using namespace meshtest;
using LumoUtils::Vector;

namespace {

// A maker holding one reference, as the shaders hold their tree.
class Holder : public ReferenceTarget {
 public:
  // Dropping the reference here takes the holder off its target's list of dependents. Tests
  // declare the node before the holder, so the holder is destroyed first, while its target is
  // still alive.
  ~Holder() override { DeleteAllRefsFromMe(); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return ref; }
  void SetReference(int, RefTargetHandle t) override { ref = t; }
  // Each message is recorded in order of arrival and answered with REF_SUCCEED, so a holder never
  // asks to be deleted. ref is not touched here; it changes through SetReference.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m, BOOL) override {
    heard.push_back(m);
    return REF_SUCCEED;
  }
  RefTargetHandle ref = nullptr;
  std::vector<RefMessage> heard;
};

Point3 P(const Vector& v) { return Point3(v.x, v.y, v.z); }
Vector V(const Point3& p) { return Vector(p.x, p.y, p.z); }
float dist(Point3 a, Point3 b) { return std::sqrt(DotProd(a - b, a - b)); }

// A tree updated at time 0 over the mesh that fill makes.
template <class Fill>
MeshTreeMax* treeOver(MeshNode& n, Fill fill) {
  // The source mesh must be filled before Update, which copies it into the tree. Later edits of
  // n.tri.mesh stay unseen until the copy goes stale and Update runs again.
  fill(n.tri.mesh);
  MeshTreeMax* t = createMeshTreeMax(&n.node, true, 0);
  EXPECT_NE(t, nullptr);
  // ASSERT macros need a function returning void, so a null tree is reported by EXPECT_NE and then
  // guarded against by hand.
  if (t) {
    EXPECT_EQ(t->Update(0), 1);
  }
  return t;
}

// Sends the log to a file in a fresh directory and returns its path. The setting outlives the test
// body, so callers end with setLogFilePath(nullptr, 1).
std::string captureLog(const char* tag) {
  const std::string path = soltest::makeTempDir(tag) + "/mesh.log";
  setLogFilePath(path.c_str(), 1);
  return path;
}

TEST(MeshTreeMaxCreate, OneTreePerNodeAndKey) {
  MeshNode a(4301), b(4302);
  EXPECT_EQ(createMeshTreeMax(nullptr, true, 0), nullptr);
  // With false the call only looks a tree up. This check has to come before the first creation,
  // because afterwards the same call returns t0.
  EXPECT_EQ(createMeshTreeMax(&a.node, false, 0), nullptr);
  MeshTreeMax* t0 = createMeshTreeMax(&a.node, true, 0);
  ASSERT_NE(t0, nullptr);
  EXPECT_EQ(t0->GetReference(0), &a.node);
  EXPECT_EQ(t0->node, &a.node);
  EXPECT_EQ(t0->ClassID(), Class_ID(0x18071679, 0x145247eb));
  EXPECT_EQ(t0->flags, 0);
  // An empty validity contains no time, so the first Update has to build whatever time it is
  // given.
  EXPECT_TRUE(t0->validity.Empty());
  // Once a tree exists for this node and key, both values of the flag give back that same tree.
  EXPECT_EQ(createMeshTreeMax(&a.node, true, 0), t0);
  EXPECT_EQ(createMeshTreeMax(&a.node, false, 0), t0);
  MeshTreeMax* t1 = createMeshTreeMax(&a.node, true, 1);
  ASSERT_NE(t1, nullptr);
  EXPECT_NE(t1, t0);
  EXPECT_EQ(t1->key, 1);
  EXPECT_EQ(createMeshTreeMax(&a.node, false, 1), t1);
  MeshTreeMax* tb = createMeshTreeMax(&b.node, true, 0);
  EXPECT_NE(tb, t0);
  // Three trees exist by now, t0, t1 and tb, yet the rebuild code is registered once: the
  // registration is shared and not made per tree.
  EXPECT_EQ(maxstub::registeredNotifications(MeshTreeMax::kRebuildNotifyCode), 1);
}

TEST(MeshTreeMaxCreate, OtherDependentsAreNotTrees) {
  MeshNode a(4303);
  Holder h;
  // This puts a dependent that is not a tree on the node, so the lookup has to tell trees from
  // other reference makers both when no tree exists and when one does.
  h.ReplaceReference(0, &a.node);
  EXPECT_EQ(createMeshTreeMax(&a.node, false, 0), nullptr);
  MeshTreeMax* t = createMeshTreeMax(&a.node, true, 0);
  EXPECT_EQ(createMeshTreeMax(&a.node, false, 0), t);
}

TEST(MeshTreeMaxCreate, RenderBeginAndEndSetAndClearBitZero) {
  MeshNode a(4304);
  MeshTreeMax* t = createMeshTreeMax(&a.node, true, 0);
  EXPECT_EQ(t->RenderBegin(0), 1);
  // The whole field is compared, so this also shows that RenderBegin sets no other flag.
  EXPECT_EQ(t->flags, MeshTreeMax::kRendering);
  EXPECT_EQ(t->RenderEnd(0), 1);
  EXPECT_EQ(t->flags, 0);
}

TEST(MeshTreeMaxUpdate, RebuildsOnlyWhenTheCopyIsStale) {
  MeshNode n(4310);
  makeBox(n.tri.mesh, Point3(-1, -1, -1), Point3(1, 1, 1));
  // The tree takes over the object's validity when it copies the mesh. Interval ends are
  // inclusive, so the copy made at time 0 still serves time 100 and first fails at 101.
  n.tri.validity = Interval(0, 100);
  MeshTreeMax* t = createMeshTreeMax(&n.node, true, 0);
  EXPECT_EQ(t->Update(0), 1);
  EXPECT_EQ(t->validity, Interval(0, 100));
  EXPECT_EQ(t->mesh.getNumFaces(), 12);
  // A return of 0 means here that the copy was still current and nothing was rebuilt.
  EXPECT_EQ(t->Update(0), 0);
  EXPECT_EQ(t->Update(100), 0);
  // No message goes out with this change, so the tree still holds 0 to 100. Asking for time 101 is
  // what makes it rebuild.
  n.tri.validity = Interval(101, 200);
  EXPECT_EQ(t->Update(101), 1) << "outside the validity";
  EXPECT_EQ(t->validity, Interval(101, 200));
  EXPECT_EQ(t->Update(101), 0);

  struct Case {
    const char* what;
    void (*poke)(MeshNode&, MeshTreeMax*);
  };
  // Each case makes the copy stale by a different route while the time stays at 101, inside the
  // validity, so the time itself cannot cause the rebuild.
  const Case cases[] = {
      {"a change of the node", [](MeshNode& m, MeshTreeMax*) { m.node.NotifyDependents(FOREVER, 0, REFMSG_CHANGE); }},
      {"the broadcast for the node",
       [](MeshNode& m, MeshTreeMax*) { BroadcastNotification(MeshTreeMax::kRebuildNotifyCode, &m.node); }},
      {"0x103 without users", [](MeshNode& m, MeshTreeMax*) { m.node.NotifyDependents(FOREVER, 0, 0x103, NOTIFY_ALL, FALSE); }},
  };
  for (const Case& c : cases) {
    c.poke(n, t);
    EXPECT_EQ(t->Update(101), 1) << c.what;
    // The second call must return 0: one poke costs one rebuild, and the rebuild makes the copy
    // current again.
    EXPECT_EQ(t->Update(101), 0) << c.what;
  }
  // A change sent by some other target is not the node's.
  Holder other;
  // NotifyRefChanged takes the part by non-const reference, so it needs a variable and not a
  // literal.
  PartID part = 0;
  t->NotifyRefChanged(FOREVER, &other, part, REFMSG_CHANGE, TRUE);
  EXPECT_EQ(t->Update(101), 0);
  // The broadcast for another target leaves this tree alone.
  BroadcastNotification(MeshTreeMax::kRebuildNotifyCode, &other);
  BroadcastNotification(MeshTreeMax::kRebuildNotifyCode, nullptr);
  EXPECT_EQ(t->Update(101), 0);
}

TEST(MeshTreeMaxUpdate, Message0x103InvalidatesWithAtMostOneUser) {
  MeshNode n(4311);
  MeshTreeMax* t = treeOver(n, [](Mesh& m) { makeBox(m, Point3(0, 0, 0), Point3(1, 1, 1)); });
  Holder h1, h2;
  // Users are the makers that reference the tree itself. With two of them message 0x103 leaves the
  // copy valid; with one, or with none as in the test above, it makes the copy stale.
  h1.ReplaceReference(0, t);
  h2.ReplaceReference(0, t);
  n.node.NotifyDependents(FOREVER, 0, 0x103, NOTIFY_ALL, FALSE);
  EXPECT_EQ(t->Update(0), 0) << "two users";
  h2.ReplaceReference(0, nullptr);
  n.node.NotifyDependents(FOREVER, 0, 0x103, NOTIFY_ALL, FALSE);
  EXPECT_EQ(t->Update(0), 1) << "one user";
  PartID part = 0;
  // These direct calls check the return values alone. When the reference system delivers the
  // deletion message, REF_AUTO_DELETE is the answer that has it delete the tree along with the
  // node.
  EXPECT_EQ(t->NotifyRefChanged(FOREVER, &n.node, part, 0x103, FALSE), REF_SUCCEED);
  EXPECT_EQ(t->NotifyRefChanged(FOREVER, &n.node, part, REFMSG_TARGET_DELETED, FALSE), REF_AUTO_DELETE);
}

TEST(MeshTreeMaxUpdate, DeletingTheNodeDeletesTheTree) {
  // The baseline is taken before anything is allocated, and the inner scopes end before each
  // comparison, so locals such as the mesh and the holder are gone when blocks are counted.
  const int64_t start = maxstub::maxHeapLiveBlocks();
  {
    TriObject tri;
    makeBox(tri.mesh, Point3(0, 0, 0), Point3(1, 1, 1));
    // The node comes from new because DeleteMe ends its life below, not the end of the scope.
    maxstub::Node* node = new maxstub::Node(u"Glass", 4312);
    node->setObjectRef(&tri);
    MeshTreeMax* t = createMeshTreeMax(node, true, 0);
    ASSERT_EQ(t->Update(0), 1);
    Holder user;
    // After DeleteMe the pointer t dangles, so the deletion is observed through this holder: its
    // reference becomes null and it has heard REFMSG_TARGET_DELETED.
    user.ReplaceReference(0, t);
    EXPECT_GT(maxstub::maxHeapLiveBlocks(), start);
    node->DeleteMe();
    EXPECT_EQ(user.ref, nullptr) << "the tree went with its node";
    EXPECT_NE(std::find(user.heard.begin(), user.heard.end(), REFMSG_TARGET_DELETED), user.heard.end());
  }
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), start);
  {
    // A node that goes out of scope takes its trees too.
    MeshNode n(4313);
    makeBox(n.tri.mesh, Point3(0, 0, 0), Point3(1, 1, 1));
    createMeshTreeMax(&n.node, true, 0)->Update(0);
    // A second key gives the node two trees, so the block count returns to the baseline only if
    // both are deleted with it.
    createMeshTreeMax(&n.node, true, 3)->Update(0);
  }
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), start);
}

TEST(MeshTreeMaxUpdate, ConvertedObjectsAreDeletedAndUnconvertibleOnesGiveNoMesh) {
  const int64_t start = maxstub::maxHeapLiveBlocks();
  {
    ConvertingObject obj;
    makeBox(obj.source, Point3(0, 0, 0), Point3(2, 2, 2));
    maxstub::Node node(u"Conv", 4314);
    node.setObjectRef(&obj);
    MeshTreeMax* t = createMeshTreeMax(&node, true, 0);
    // Counted after the tree is created but before its first Update, so this covers the tree
    // without a mesh copy. Both later comparisons depend on that moment.
    const int64_t withTree = maxstub::maxHeapLiveBlocks();
    EXPECT_EQ(t->Update(0), 1);
    EXPECT_EQ(obj.conversions, 1);
    EXPECT_EQ(t->mesh.getNumFaces(), 12);
    EXPECT_TRUE(t->isInside(Vector(1, 1, 1), 0));
    // The mesh copy and its normals stay; the converted object is gone.
    EXPECT_GT(maxstub::maxHeapLiveBlocks(), withTree);

    // A camera cannot be converted to a triangle mesh, so the next Update replaces the box with an
    // empty mesh but still returns 1.
    maxstub::Object camera(CAMERA_CLASS_ID);
    node.setObjectRef(&camera);
    node.NotifyDependents(FOREVER, 0, REFMSG_CHANGE);
    EXPECT_EQ(t->Update(0), 1);
    EXPECT_EQ(t->mesh.getNumFaces(), 0);
    EXPECT_FALSE(t->isInside(Vector(1, 1, 1), 0));
    EXPECT_EQ(t->Update(0), 1) << "an empty copy is never current";
    // Equality with the earlier count shows that emptying the copy also released the memory of the
    // box's faces, vertices and normals.
    EXPECT_EQ(maxstub::maxHeapLiveBlocks(), withTree);
  }
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), start);
}

TEST(MeshTreeMaxUpdate, TheHeapRefusingTheCopyFailsAndTheNextUpdateRetries) {
  const std::string log = captureLog("meshheap");
  MeshNode n(4315);
  makeBox(n.tri.mesh, Point3(0, 0, 0), Point3(1, 1, 1));
  MeshTreeMax* t = createMeshTreeMax(&n.node, true, 0);
  // Armed after the tree exists, so the allocation that fails belongs to Update and not to the
  // creation. Passing 0 afterwards disarms it; otherwise the setting could reach into later
  // allocations.
  maxstub::failNthMaxHeapAllocation(1);
  EXPECT_EQ(t->Update(0), 0);
  maxstub::failNthMaxHeapAllocation(0);
  EXPECT_EQ(soltest::readFile(log), "MeshTreeMax::Update out of memory\n");
  // After the failure the root is an empty leaf, so a query has a valid tree to walk and finds
  // nothing.
  EXPECT_TRUE(t->root.isLeaf());
  EXPECT_EQ(t->root.count, 0);
  // No message is sent in between. The failed attempt did not mark the copy as current, so calling
  // again is enough.
  EXPECT_EQ(t->Update(0), 1);
  EXPECT_EQ(t->mesh.getNumFaces(), 12);
  setLogFilePath(nullptr, 1);
}

TEST(MeshTreeMaxUpdate, FacesNamingMissingVerticesGiveAnEmptyTree) {
  const std::string log = captureLog("meshbad");
  MeshNode n(4316);
  makeBox(n.tri.mesh, Point3(0, 0, 0), Point3(1, 1, 1));
  // A box has eight vertices, numbered 0 to 7, so 8 is the first index out of range.
  n.tri.mesh.faces[5].v[1] = 8;
  MeshTreeMax* t = createMeshTreeMax(&n.node, true, 0);
  EXPECT_EQ(t->Update(0), 1);
  // One bad face empties the whole copy, not just that face. Update still returns 1, and the log
  // names the face.
  EXPECT_EQ(t->mesh.getNumFaces(), 0);
  EXPECT_NE(soltest::readFile(log).find("[ERROR] MeshTreeMax::Update: face 5 names a vertex"), std::string::npos);
  setLogFilePath(nullptr, 1);
}

TEST(MeshTreeMaxRays, NearestHitMatchesBruteForceOnRandomSoups) {
  std::mt19937 rng(4320);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  for (int round = 0; round < 4; ++round) {
    MeshNode n(4320 + ULONG(round));
    // The rounds use 400, 1000, 1600 and 2200 faces, with new random positions each time.
    MeshTreeMax* t = treeOver(n, [&](Mesh& m) { makeSoup(m, rng, 400 + 600 * round, 0.3f); });
    int agreeFace = 0;
    for (int r = 0; r < 800; ++r) {
      const Point3 o(u(rng), u(rng), u(rng));
      const Point3 d(u(rng), u(rng), u(rng));
      int kind, face;
      float tt;
      const int hit = castRay(*t, o, d, &kind, &tt);
      // Exactly the loop of the tree's own face test over all faces.
      SOLUtils::SolKDTree::Ray ray;
      // The direction is not normalized, so distances count in lengths of d, in this loop as in
      // castRay.
      ray.set(V(o), V(d), 0.0f, 1e30f);
      int loopHit = -1;
      // A hit shortens ray.tmax, so a later face is accepted only if it is no farther than the
      // best so far. The last index stored is therefore the nearest hit.
      for (int i = 0; i < t->mesh.getNumFaces(); ++i)
        if (t->intersect(i, ray, 0)) loopHit = i;
      ASSERT_EQ(hit, loopHit);
      if (hit >= 0) {
        // Exact equality is justified because the tree walk and the loop run the same float face
        // test.
        EXPECT_EQ(tt, ray.tmax);
      }
      // And an independent ray-triangle test in double.
      const double bt = bruteForceHit(t->mesh, o, d, &face);
      ASSERT_EQ(hit >= 0, bt >= 0) << "ray " << r;
      if (hit < 0) continue;
      // The tolerance is absolute up to a distance of 1 and relative beyond it: at bt = 5 it
      // allows 5e-4.
      EXPECT_NEAR(tt, bt, 1e-4 * std::max(1.0, bt));
      // Matching faces are counted and not required per ray, since float and double can order two
      // nearly equidistant faces differently.
      agreeFace += face == hit;
    }
    EXPECT_GT(agreeFace, 0);
  }
}

TEST(MeshTreeMaxRays, NoRayPassesBetweenFacesOfClosedMeshes) {
  std::mt19937 rng(4330);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  MeshNode a(4330), b(4331), c(4332);
  MeshTreeMax* trees[3] = {
      treeOver(a, [](Mesh& m) { makeBox(m, Point3(-1.3f, -0.7f, -1.1f), Point3(0.9f, 1.7f, 0.3f)); }),
      treeOver(b, [](Mesh& m) { makeOctahedron(m, 1.1f); }),
      treeOver(c, [](Mesh& m) { makeSphere(m, 1.0f, 12, 17); })};
  for (MeshTreeMax* t : trees) {
    const Mesh& m = t->mesh;
    std::vector<Point3> targets;
    // Every vertex and points along every edge, the shared ones included.
    for (int v = 0; v < m.getNumVerts(); ++v) targets.push_back(m.verts[v]);
    for (int f = 0; f < m.getNumFaces(); ++f)
      for (int j = 0; j < 3; ++j) {
        // In a closed mesh with consistent winding, neighbouring faces run along a shared edge in
        // opposite directions. The fraction 0.25 thus also gives the point at 0.75, and 1/3 the
        // one at 2/3.
        const Point3 s = m.verts[m.faces[f].v[j]], e = m.verts[m.faces[f].v[(j + 1) % 3]];
        for (float k : {0.5f, 0.25f, 1.0f / 3.0f}) targets.push_back(s + (e - s) * k);
      }
    int misses = 0;
    for (const Point3& p : targets)
      for (int r = 0; r < 6; ++r) {
        // Along a line through an inside point, so that the ray crosses the surface at p:
        // from outside it enters there, from inside it leaves there.
        const Point3 in(0.2f * u(rng), 0.2f * u(rng), 0.2f * u(rng));
        // The origin lies 5 units beyond p on the line from the inside point. With the direction p
        // - o left at length 5, the surface is met at parameter 1, and the same holds for p - in
        // below.
        const Point3 o = p + normalize(p - in) * 5.0f;
        int kind;
        float tt;
        if (castRay(*t, o, p - o, &kind, &tt) < 0) ++misses;
        else {
          // Kind 1 is a hit on the side the winding faces, kind 2 one from behind, so the ray
          // coming in gives 1 and the ray going out gives 2.
          EXPECT_EQ(kind, 1);
          EXPECT_NEAR(tt, 1.0f, 1e-4f);
        }
        if (castRay(*t, in, p - in, &kind, &tt) < 0) ++misses;
        else {
          EXPECT_EQ(kind, 2);
          EXPECT_NEAR(tt, 1.0f, 1e-4f);
        }
      }
    EXPECT_EQ(misses, 0);
  }
}

TEST(MeshTreeMaxRays, FrontOrBackByWindingAndDegenerateFacesNeverHit) {
  MeshNode n(4340);
  MeshTreeMax* t = treeOver(n, [](Mesh& m) {
    // Vertices 0, 1 and 3 lie on the x axis, so face 2 collapses to the segment from x = 0 to x =
    // 2, which extends past face 0's edge ending at x = 1.
    setMesh(m, {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(2, 0, 0), Point3(0, 0, 5)},
            {{0, 1, 2, 1},    // counter-clockwise seen from +z
             {0, 0, 1, 1},    // repeated index
             {0, 1, 3, 1},    // three points on a line
             {4, 4, 4, 1}});  // one point
  });
  struct Case {
    Point3 o, d;
    int face, kind;
  };
  const Case cases[] = {
      {Point3(0.25f, 0.25f, 3), Point3(0, 0, -1), 0, 1},  // seen from the side the winding faces
      {Point3(0.25f, 0.25f, -3), Point3(0, 0, 1), 0, 2},
      {Point3(0.5f, 0, 1), Point3(0, 0, -1), 0, 1},  // on an edge shared with the degenerate faces
      {Point3(1.5f, 0, 1), Point3(0, 0, -1), -1, 0},
      {Point3(1.5f, 1, 0), Point3(0, -1, 0), -1, 0},
      {Point3(-1, 0, 0), Point3(1, 0, 0), -1, 0},  // along the line, edge-on to face 0
      {Point3(0, 1, 5), Point3(0, -1, 0), -1, 0},
  };
  // The ray through (1.5, 0, 0) crosses the collapsed face 2 but lies outside face 0, so it must
  // miss, while the one through (0.5, 0, 0) meets face 0's edge and must hit.
  for (const Case& c : cases) {
    int kind;
    float tt;
    EXPECT_EQ(castRay(*t, c.o, c.d, &kind, &tt), c.face) << c.o.x << " " << c.o.y << " " << c.o.z;
    if (c.face >= 0) {
      EXPECT_EQ(kind, c.kind);
    }
  }
  for (int i = 1; i < 4; ++i) {
    SOLUtils::SolKDTree::Ray ray;
    ray.set(Vector(0.5f, 0, 1), Vector(0, 0, -1), 0, 1e30f);
    EXPECT_EQ(t->intersect(i, ray, 0), 0) << "face " << i;
  }
  // The segment's ends count.
  SOLUtils::SolKDTree::Ray ray;
  // The plane z = 0 is exactly 3 units from the origin, equal to tmax, and still counts as a hit.
  // With 2.9 the segment ends short, and a miss must leave tmax as it was.
  ray.set(Vector(0.25f, 0.25f, 3), Vector(0, 0, -1), 0, 3);
  EXPECT_EQ(t->intersect(0, ray, 0), 1);
  EXPECT_EQ(ray.tmax, 3.0f);
  ray.set(Vector(0.25f, 0.25f, 3), Vector(0, 0, -1), 0, 2.9f);
  EXPECT_EQ(t->intersect(0, ray, 0), 0);
  EXPECT_EQ(ray.tmax, 2.9f);
}

TEST(MeshTreeMaxClosestPoint, NeverFartherThanDenseSampling) {
  std::mt19937 rng(4350);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  MeshNode n(4350);
  MeshTreeMax* t = treeOver(n, [&](Mesh& m) { makeSoup(m, rng, 30, 1.5f); });
  // With 120 steps there are 121 * 122 / 2 = 7381 sample points on each face for every query.
  const int steps = 120;
  for (int f = 0; f < t->mesh.getNumFaces(); ++f) {
    const Point3 A = t->mesh.verts[t->mesh.faces[f].v[0]], B = t->mesh.verts[t->mesh.faces[f].v[1]],
                 C = t->mesh.verts[t->mesh.faces[f].v[2]];
    for (int r = 0; r < 10; ++r) {
      const Point3 p(2 * u(rng), 2 * u(rng), 2 * u(rng));
      float best = 1e30f;
      for (int i = 0; i <= steps; ++i)
        for (int j = 0; i + j <= steps; ++j) {
          const float a = float(i) / steps, b = float(j) / steps;
          best = std::min(best, dist(A * (1 - a - b) + B * a + C * b, p));
        }
      const Point3 q = P(t->closestPointOnFace(f, V(p)));
      // The samples all lie on the face, so the true closest point can be no farther than the best
      // of them. The margin covers float rounding.
      EXPECT_LE(dist(q, p), best + 1e-4f) << "face " << f;
      EXPECT_NEAR(t->dist2(f, V(p)), DotProd(q - p, q - p), 1e-5f);
      // And it lies on the face.
      const Point3 w = t->mesh.BaryCoords(DWORD(f), q);
      // A clearly negative barycentric weight would put q outside the triangle. Without this check
      // a point that is merely close to p would pass.
      EXPECT_GE(std::min({w.x, w.y, w.z}), -1e-3f);
    }
  }
}

TEST(MeshTreeMaxClosestPoint, SnapsToVerticesAndEdges) {
  MeshNode n(4351);
  MeshTreeMax* t = treeOver(n, [](Mesh& m) {
    setMesh(m, {Point3(0, 0, 0), Point3(2, 0, 0), Point3(0, 2, 0), Point3(3, 3, 3), Point3(5, 5, 5)},
            {{0, 1, 2, 1}, {3, 3, 4, 1}, {3, 4, 3, 0}});
  });
  struct Case {
    Point3 p, want;
  };
  // The cases cover all seven regions around face 0: three corners, three edges and the interior.
  // For example (2, 2, 1) projects onto the edge x + y = 2 at (1, 1, 0).
  const Case cases[] = {
      {Point3(-1, -1, 0.5f), Point3(0, 0, 0)},    // beyond A
      {Point3(3, -0.5f, 0), Point3(2, 0, 0)},     // beyond B
      {Point3(-0.1f, 4, -1), Point3(0, 2, 0)},    // beyond C
      {Point3(1, -1, 0.3f), Point3(1, 0, 0)},     // beside AB
      {Point3(-2, 0.5f, 0), Point3(0, 0.5f, 0)},  // beside CA
      {Point3(2, 2, 1), Point3(1, 1, 0)},         // beside BC
      {Point3(0.5f, 0.5f, 7), Point3(0.5f, 0.5f, 0)},
  };
  for (const Case& c : cases) {
    const Point3 q = P(t->closestPointOnFace(0, V(c.p)));
    EXPECT_LT(dist(q, c.want), 1e-6f) << c.p.x << " " << c.p.y << " " << c.p.z;
  }
  // Faces 1 and 2 collapse to the segment from (3, 3, 3) to (5, 5, 5). Vertex A is also the
  // nearest point of that segment: (9, 0, 0) projects onto the line x = y = z at 9 / 3 = 3.
  EXPECT_EQ(P(t->closestPointOnFace(1, Vector(9, 0, 0))), Point3(3, 3, 3)) << "degenerate face: A";
  EXPECT_EQ(P(t->closestPointOnFace(2, Vector(0, 0, 0))), Point3(3, 3, 3));
}

TEST(MeshTreeMaxNormals, InterpolatedBySmoothingGroup) {
  // A tent of two faces in one smoothing group: one normal per vertex.
  MeshNode a(4360);
  MeshTreeMax* tent = treeOver(a, [](Mesh& m) {
    setMesh(m, {Point3(0, 0, 0), Point3(2, 0, 1), Point3(0, 2, 0), Point3(2, 2, 1), Point3(-2, 0, 1), Point3(-2, 2, 1)},
            {{0, 1, 3, 1}, {0, 3, 2, 1}, {0, 2, 5, 1}, {0, 5, 4, 1}});
  });
  // Unit face normals by hand: the right half leans to -x, the left half to +x.
  const Point3 right = normalize(Point3(-1, 0, 2)), left = normalize(Point3(1, 0, 2));
  // Vertex 0 touches two faces of each half and vertex 2 one of each. Both sums are balanced, so
  // they normalize to the same vector, (0, 0, 1).
  const Point3 shared = normalize(right + left);  // vertices 0 and 2 touch both halves
  SOLUtils::SolKDTree::Ray ray;
  // The right half is split along y = x. Here y = 1.5 exceeds x = 1, so the ray lands on face 1,
  // at height x / 2 = 0.5.
  ray.set(Vector(1.0f, 1.5f, 5), Vector(0, 0, -1), 0, 1e30f);
  // The walk leaves the hit distance in ray.tmax, and getNormal works out the hit point from the
  // ray. The two calls must share the ray, in this order.
  const int face = tent->root.intersectRay(tent, ray, nullptr, 0, nullptr);
  ASSERT_EQ(face, 1);
  // Hit (1, 1.5, 0.5) on face (0, 3, 2): weights solved by hand from x = 2 w3, y = 2 w3 + 2 w2.
  const float w3 = 0.5f, w2 = 0.25f, w0 = 0.25f;
  // The blend is not normalized again: it is about (-0.224, 0, 0.947), of length 0.97. Callers
  // that need a unit normal have to normalize the result themselves.
  const Point3 want = shared * w0 + right * w3 + shared * w2;
  const Point3 got = P(tent->getNormal(face, ray));
  EXPECT_LT(dist(got, want), 1e-5f);

  // A box whose sides have their own groups: every corner has three normals, and a side only
  // takes its own.
  MeshNode b(4361);
  MeshTreeMax* box = treeOver(b, [](Mesh& m) { makeBox(m, Point3(0, 0, 0), Point3(2, 2, 2)); });
  EXPECT_EQ(box->mesh.getRVert(0).normalCount(), 3);
  ray.set(Vector(0.3f, 1.1f, 5), Vector(0, 0, -1), 0, 1e30f);
  const int top = box->root.intersectRay(box, ray, nullptr, 0, nullptr);
  ASSERT_GE(top, 0);
  EXPECT_LT(dist(P(box->getNormal(top, ray)), Point3(0, 0, 1)), 1e-5f);

  // Sides without smoothing groups: no corner normal serves them, so the face's own normal.
  MeshNode c(4362);
  MeshTreeMax* flat = treeOver(c, [](Mesh& m) { makeBox(m, Point3(0, 0, 0), Point3(2, 2, 2), 0); });
  ray.set(Vector(0.3f, 1.1f, 5), Vector(0, 0, -1), 0, 1e30f);
  const int f = flat->root.intersectRay(flat, ray, nullptr, 0, nullptr);
  ASSERT_GE(f, 0);
  const Mesh& m = flat->mesh;
  const Point3 A = m.verts[m.faces[f].v[0]];
  const Point3 geometric = CrossProd(m.verts[m.faces[f].v[1]] - A, m.verts[m.faces[f].v[2]] - A);
  // The fallback is the raw cross product and not a unit vector. Two perpendicular edges of length
  // 2 give length 4, twice the face's area.
  EXPECT_EQ(P(flat->getNormal(f, ray)), geometric);
  EXPECT_EQ(geometric, Point3(0, 0, 4));
}

TEST(MeshTreeMaxNormals, EmptyMeshAndTriangleRange) {
  MeshNode n(4363);
  MeshTreeMax* t = treeOver(n, [](Mesh& m) { makeBox(m, Point3(0, 0, 0), Point3(1, 1, 1)); });
  Vector a, b, c;
  // A box has 12 faces, so 11 is the last valid index. Both 12 and -1 are refused with false.
  EXPECT_TRUE(t->getTriangle(11, a, b, c));
  EXPECT_EQ(P(a), t->mesh.verts[t->mesh.faces[11].v[0]]);
  EXPECT_EQ(P(c), t->mesh.verts[t->mesh.faces[11].v[2]]);
  EXPECT_FALSE(t->getTriangle(12, a, b, c));
  EXPECT_FALSE(t->getTriangle(-1, a, b, c));
  // Freeing the source alone does not reach the tree's copy. The change message makes that copy
  // stale, and Update then takes over the empty mesh.
  n.tri.mesh.FreeAll();
  n.node.NotifyDependents(FOREVER, 0, REFMSG_CHANGE);
  t->Update(0);
  SOLUtils::SolKDTree::Ray ray;
  ray.set(Vector(0, 0, 0), Vector(0, 0, 1), 0, 1);
  // With no faces to read, getNormal returns the fixed vector (1, 0, 0), so even an index from
  // before the rebuild gives a defined result.
  EXPECT_EQ(P(t->getNormal(0, ray)), Point3(1, 0, 0));
  EXPECT_FALSE(t->getTriangle(0, a, b, c));
}

TEST(MeshTreeMaxInside, BoxInsideAndOutside) {
  MeshNode n(4370);
  MeshTreeMax* t = treeOver(n, [](Mesh& m) { makeBox(m, Point3(-1, -2, -3), Point3(1, 2, 3)); });
  struct Case {
    Vector p;
    bool inside;
  };
  // The box reaches 1, 2 and 3 units from the centre in x, y and z. The inside points come as
  // close as 0.01 to a side, and four of the outside ones exceed a single axis by 0.5.
  const Case cases[] = {{Vector(0, 0, 0), true},      {Vector(0.9f, -1.9f, 2.9f), true}, {Vector(-0.99f, 1.5f, -2.9f), true},
                        {Vector(0, 0, 3.5f), false},  {Vector(0, 0, -3.5f), false},      {Vector(1.5f, 0, 0), false},
                        {Vector(0, -2.5f, 0), false}, {Vector(5, 5, 5), false}};
  for (const Case& c : cases) EXPECT_EQ(t->isInside(c.p, 0), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
}

TEST(MeshTreeMaxBadValues, NaNHugeAndRepeatedVerticesNeitherCrashNorHang) {
  std::mt19937 rng(4380);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float nan = std::nanf("");
  const float values[] = {nan, 3e38f, -3e38f, 1e30f, INFINITY, -INFINITY, 0.0f};
  MeshNode n(4380);
  Mesh& m = n.tri.mesh;
  makeSoup(m, rng, 300, 0.4f);
  // Every seventh vertex gets one bad coordinate, and both the axis and the value rotate: vertex 0
  // gets NaN in x, vertex 7 gets 3e38 in y, vertex 14 gets -3e38 in z.
  for (int i = 0; i < m.getNumVerts(); i += 7) m.verts[i][i % 3] = values[(i / 7) % 7];
  // Every fifth face repeats a vertex, by turns the first and the third: face 0 copies v[0] into
  // v[1], face 5 copies v[2].
  for (int f = 0; f < m.getNumFaces(); f += 5) m.faces[f].v[1] = m.faces[f].v[(f / 5) % 2 * 2];
  MeshTreeMax* t = createMeshTreeMax(&n.node, true, 0);
  EXPECT_EQ(t->Update(0), 1);
  for (int r = 0; r < 300; ++r) {
    int kind;
    float tt;
    const Point3 o(u(rng), u(rng), u(rng));
    // Results are not compared with anything from here on. Reaching the end without a crash or an
    // endless loop is what passes.
    const int hit = castRay(*t, o, Point3(u(rng), u(rng), u(rng)), &kind, &tt);
    if (hit >= 0) {
      SOLUtils::SolKDTree::Ray ray;
      ray.set(V(o), Vector(0, 0, 1), 0, tt);
      t->getNormal(hit, ray);
    }
    SOLUtils::SolKDTree::PT near[4];
    t->findNearest(V(o), near, 4, 10.0f, nullptr);
    t->isInside(V(o), 0);
  }
  // Here the query point itself is NaN, so comparisons with it are false, and each face must still
  // come to an answer.
  for (int f = 0; f < m.getNumFaces(); ++f) t->closestPointOnFace(f, Vector(nan, 0, 0));
}

}  // namespace
