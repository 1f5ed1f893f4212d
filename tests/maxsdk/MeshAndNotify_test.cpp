// Meshes (deep copies by channel, render normals by smoothing group, barycentric coordinates,
// open edges), the counting 3ds Max heap, deleting targets with their auto-deleted dependents,
// ReplaceReference's delOld, DependentIterator and broadcast notifications.
#include <gtest/gtest.h>
#include <max/inode.h>
#include <max/mesh.h>
#include <max/notify.h>
#include <max/ref.h>
#include <max/triobj.h>
#include <cmath>
#include <vector>

namespace {

// A cube-corner fan: three quads round vertex 0, sides in groups 1, 2 and 4 (or all in g).
void cornerMesh(Mesh& m, DWORD g1, DWORD g2, DWORD g3) {
  // Vertices 1 to 6 form a closed rim round vertex 0, so the three quads lie in the planes z = 0,
  // x = 0 and y = 0.
  m.setNumVerts(7);
  const Point3 v[7] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0),
                       Point3(0, 1, 1), Point3(0, 0, 1), Point3(1, 0, 1)};
  for (int i = 0; i < 7; ++i) m.setVert(i, v[i]);
  // Each row is three vertex indices and a smoothing group. The winding fixes the normals the
  // tests expect: for (0, 3, 2) the cross product of (0,1,0) and (1,1,0) is (0,0,-1), and the
  // other two sides face -x and -y in the same way.
  const DWORD f[6][4] = {{0, 3, 2, g1}, {0, 2, 1, g1}, {0, 5, 4, g2}, {0, 4, 3, g2}, {0, 1, 6, g3}, {0, 6, 5, g3}};
  m.setNumFaces(6);
  for (int i = 0; i < 6; ++i) {
    m.faces[i].setVerts(f[i][0], f[i][1], f[i][2]);
    m.faces[i].setSmGroup(f[i][3]);
  }
}

TEST(Mesh, RenderNormalsFollowSmoothingGroups) {
  struct Case {
    DWORD g[3];
    int count;
  };
  // Separate groups: three normals; shared bits (directly or through a third face): one; no
  // groups: one per face.
  const Case cases[] = {{{1, 2, 4}, 3}, {{1, 1, 1}, 1}, {{1, 3, 2}, 1}, {{1, 2, 1}, 2}, {{0, 0, 0}, 6}};
  // Grouping is transitive: in {1, 3, 2} the first and last sides share no bit, yet both share one
  // with the middle side, so a single normal results. In {1, 2, 1} the second side stands apart,
  // which gives two. Group 0 joins nothing, not even the two triangles of one quad, hence six.
  for (const Case& c : cases) {
    Mesh m;
    cornerMesh(m, c.g[0], c.g[1], c.g[2]);
    m.buildRenderNormals();
    const RVertex& rv = m.getRVert(0);
    ASSERT_EQ(rv.normalCount(), c.count) << c.g[0] << c.g[1] << c.g[2];
    // A lone normal is read from rn. The three sides contribute alike, so (-1,0,0), (0,-1,0) and
    // (0,0,-1) average to the unit vector whose components are all -1/sqrt(3), about -0.577.
    if (c.count == 1) {
      const float s = float(1 / std::sqrt(3.0));
      EXPECT_NEAR(rv.rn.getNormal().x, -s, 1e-6f);
      EXPECT_NEAR(rv.rn.getNormal().y, -s, 1e-6f);
      EXPECT_NEAR(rv.rn.getNormal().z, -s, 1e-6f);
    }
  }
  Mesh m;
  cornerMesh(m, 1, 2, 4);
  m.buildRenderNormals();
  const RVertex& rv = m.getRVert(0);
  // Several normals are read from the ern array. The expected direction is looked up by the
  // entry's smoothing group, so the test does not depend on the order of the entries.
  for (int k = 0; k < 3; ++k) {
    const DWORD g = rv.ern[k].getSmGroup();
    const Point3 want = g == 1 ? Point3(0, 0, -1) : g == 2 ? Point3(-1, 0, 0) : Point3(0, -1, 0);
    EXPECT_EQ(rv.ern[k].getNormal(), want) << g;
  }
  // Vertex 2 belongs only to faces 0 and 1, which are both in group 1.
  EXPECT_EQ(m.getRVert(2).normalCount(), 1) << "an edge vertex of one side";
  // The highest valid index is 6. One past it still gives a vertex that can be read, with no
  // normals.
  EXPECT_EQ(m.getRVert(7).normalCount(), 0) << "outside the mesh";
}

TEST(Mesh, BaryCoordsAndOpenEdges) {
  Mesh m;
  cornerMesh(m, 1, 2, 4);
  // The weights follow the face's corner order: vertex 2 alone has x = 1, so its weight is 0.25;
  // vertices 3 and 2 both have y = 1 and share 0.5, leaving 0.25 for vertex 3 and 0.5 for vertex
  // 0. The height 3 has no effect.
  const Point3 w = m.BaryCoords(0, Point3(0.25f, 0.5f, 3));  // face (0, 3, 2): projected into z = 0
  EXPECT_NEAR(w.x, 0.5f, 1e-6f);
  EXPECT_NEAR(w.y, 0.25f, 1e-6f);
  EXPECT_NEAR(w.z, 0.25f, 1e-6f);
  // Using vertex 0 twice leaves the face without area, so no weights exist; (-1, -1, -1) is the
  // answer for that and for face index 6, one past the last.
  m.faces[1].setVerts(0, 0, 2);
  EXPECT_EQ(m.BaryCoords(1, Point3(0, 0, 0)), Point3(-1, -1, -1));
  EXPECT_EQ(m.BaryCoords(6, Point3(0, 0, 0)), Point3(-1, -1, -1));
  // Face 1 was flattened above, so the mesh is rebuilt before its edges are examined.
  cornerMesh(m, 1, 2, 4);
  BitArray open;
  m.FindOpenEdges(open);
  // One bit per face edge, 6 faces times 3; edge e of face f is bit 3 * f + e and runs from corner
  // e to the next corner.
  ASSERT_EQ(open.GetSize(), 18);
  // The fan's rim is open (two edges per quad), the spokes and diagonals are shared.
  EXPECT_EQ(open.NumberSet(), 6);
  EXPECT_EQ(open[3 * 0 + 1], 1);  // 3 -> 2 on the rim
  EXPECT_EQ(open[3 * 0 + 0], 0);  // 0 -> 3 shared with the second side
}

TEST(Mesh, DeepCopyTakesTheChannelsOfTheMaskOnTheHeap) {
  // The count is taken before the inner scope opens and compared after it closes, so the
  // destructors of both meshes are part of what is checked.
  const int64_t start = maxstub::maxHeapLiveBlocks();
  {
    Mesh src, dst;
    cornerMesh(src, 1, 2, 4);
    src.setMapSupport(0);
    src.setNumMapVerts(0, 2);
    src.setMapSupport(1);
    src.setNumMapVerts(1, 3);
    src.setNumMapFaces(1, 6);
    src.mapVerts(1)[2] = Point3(0.5f, 0.25f, 0);
    // The mask selects what is copied: faces, vertices and map channel 1 arrive, while channel 0
    // needs VERTCOLOR_CHANNEL and follows in a second copy.
    dst.DeepCopy(&src, TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL);
    EXPECT_EQ(dst.getNumVerts(), 7);
    EXPECT_EQ(dst.getNumFaces(), 6);
    EXPECT_EQ(dst.faces[4].getSmGroup(), 4u);
    EXPECT_FALSE(dst.mapSupport(0)) << "vertex colours not asked for";
    ASSERT_TRUE(dst.mapSupport(1));
    EXPECT_EQ(dst.mapVerts(1)[2], Point3(0.5f, 0.25f, 0));
    EXPECT_EQ(dst.getNumMapFaces(1), 6);
    dst.DeepCopy(&src, VERTCOLOR_CHANNEL);
    EXPECT_EQ(dst.getNumMapVerts(0), 2);
    EXPECT_GT(maxstub::maxHeapLiveBlocks(), start);
    dst.FreeAll();
    // Gives dst some faces first, so that the failing copy below has earlier contents to lose.
    dst.DeepCopy(&src, TOPO_CHANNEL);
    // Makes the next heap allocation fail. The setting must go back to 0 before other code
    // allocates, or a later allocation could be the one refused.
    maxstub::failNthMaxHeapAllocation(1);
    EXPECT_THROW(dst.DeepCopy(&src, GEOM_CHANNEL), std::bad_alloc);
    maxstub::failNthMaxHeapAllocation(0);
    EXPECT_EQ(dst.getNumVerts(), 0) << "a refused copy leaves the mesh empty";
    EXPECT_EQ(dst.getNumFaces(), 0);
    EXPECT_EQ(dst.verts, nullptr);
  }
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), start);
}

// A target holding one reference that answers target deletion with auto-delete or not.
class Dependent : public ReferenceTarget {
 public:
  Dependent(bool autoDelete, int* deaths) : autoDelete(autoDelete), deaths(deaths) {}
  // References are dropped here and not left to a base destructor, because virtual calls made from
  // a base destructor no longer reach this class's GetReference and SetReference. The counter
  // behind deaths must outlive the object.
  ~Dependent() override {
    DeleteAllRefsFromMe();
    ++*deaths;
  }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return ref; }
  void SetReference(int, RefTargetHandle t) override { ref = t; }
  // The message is recorded before the answer is chosen. Auto-delete is answered only to
  // REFMSG_TARGET_DELETED, so other messages get REF_SUCCEED even when autoDelete is set.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m, BOOL) override {
    heard.push_back(m);
    return m == REFMSG_TARGET_DELETED && autoDelete ? REF_AUTO_DELETE : REF_SUCCEED;
  }
  RefTargetHandle ref = nullptr;
  bool autoDelete;
  int* deaths;
  std::vector<RefMessage> heard;
};

TEST(References, DeletingATargetDeletesTheDependentsThatAskForIt) {
  const int64_t start = maxstub::maxHeapLiveBlocks();
  int deaths = 0;
  Dependent* target = new Dependent(false, &deaths);
  Dependent* goes = new Dependent(true, &deaths);
  Dependent* stays = new Dependent(false, &deaths);
  Dependent* chained = new Dependent(true, &deaths);  // depends on goes
  goes->ReplaceReference(0, target);
  stays->ReplaceReference(0, target);
  chained->ReplaceReference(0, goes);
  std::vector<ReferenceMaker*> seen;
  DependentIterator it(target);
  for (ReferenceMaker* m = it.Next(); m; m = it.Next()) seen.push_back(m);
  // Only direct dependents are listed, in the order their references were made; chained hangs on
  // goes and is absent.
  EXPECT_EQ(seen, (std::vector<ReferenceMaker*>{goes, stays}));
  it.Reset();
  EXPECT_EQ(it.Next(), goes);
  // The deletion runs down the chain: goes asks to be deleted, and its own end makes chained ask
  // too. Both pointers, like target, are dead after this line; only stays may still be used.
  target->DeleteMe();
  EXPECT_EQ(deaths, 3) << "the target, its auto-deleting dependent and that one's";
  EXPECT_EQ(stays->ref, nullptr);
  EXPECT_EQ(stays->heard, (std::vector<RefMessage>{REFMSG_TARGET_DELETED}));
  stays->DeleteMe();
  EXPECT_EQ(deaths, 4);
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), start);
  DependentIterator none(nullptr);
  EXPECT_EQ(none.Next(), nullptr);
}

TEST(References, ReplaceReferenceDeletesAnOldTargetLeftAloneOnlyWithDelOld) {
  int deaths = 0;
  Dependent a(false, &deaths), b(false, &deaths);
  // Allocated with new because delOld may delete it, whereas a and b live on the stack and are
  // never a target here.
  Dependent* t = new Dependent(false, &deaths);
  a.ReplaceReference(0, t);
  b.ReplaceReference(0, t);
  a.ReplaceReference(0, nullptr, TRUE);
  EXPECT_EQ(deaths, 0) << "b still refers to it";
  b.ReplaceReference(0, nullptr);
  EXPECT_EQ(deaths, 0) << "without delOld it stays";
  // The slot is empty at this point, so TRUE has no old target to delete. The target survived
  // without dependents and can be linked again; the next line then removes its last reference with
  // delOld set.
  b.ReplaceReference(0, t, TRUE);
  b.ReplaceReference(0, nullptr, TRUE);
  EXPECT_EQ(deaths, 1);
}

struct Heard {
  int calls = 0;
  int code = 0;
  void* param = nullptr;
};

// param must be the same Heard address that was registered, since the cast cannot check it.
void recordNotification(void* param, NotifyInfo* info) {
  Heard* h = static_cast<Heard*>(param);
  ++h->calls;
  h->code = info->intcode;
  h->param = info->callParam;
}

TEST(Notifications, BroadcastReachesTheCallbacksOfItsCode) {
  Heard h1, h2;
  const int code = 0x7123;
  EXPECT_EQ(RegisterNotification(recordNotification, &h1, code), 1);
  // Registering the same callback, parameter and code again reports success but adds no second
  // entry: the count stays 1 and the broadcast calls it once.
  EXPECT_EQ(RegisterNotification(recordNotification, &h1, code), 1);
  EXPECT_EQ(RegisterNotification(recordNotification, &h2, code + 1), 1);
  EXPECT_EQ(RegisterNotification(nullptr, &h2, code), 0);
  EXPECT_EQ(maxstub::registeredNotifications(code), 1);
  int payload = 0;
  BroadcastNotification(code, &payload);
  EXPECT_EQ(h1.calls, 1);
  EXPECT_EQ(h1.code, code);
  EXPECT_EQ(h1.param, &payload);
  EXPECT_EQ(h2.calls, 0);
  EXPECT_EQ(UnRegisterNotification(recordNotification, &h1, code), 1);
  // The single entry is already gone, so a second removal reports 0.
  EXPECT_EQ(UnRegisterNotification(recordNotification, &h1, code), 0);
  BroadcastNotification(code);
  EXPECT_EQ(h1.calls, 1);
  // h2 is a local, so its entry has to go before the test returns, or the list would keep a
  // pointer to a dead object.
  UnRegisterNotification(recordNotification, &h2, code + 1);
  EXPECT_EQ(maxstub::registeredNotifications(code + 1), 0);
}

TEST(Objects, TriObjectsConvertToThemselvesAndAnswerTheirValidity) {
  TriObject tri;
  tri.validity = Interval(10, 20);
  EXPECT_EQ(tri.ObjectValidity(15), Interval(10, 20));
  // A matching class id gives back the object itself and not a copy, so there is nothing extra to
  // free.
  EXPECT_EQ(tri.ConvertToType(0, triObjectClassID), &tri);
  EXPECT_EQ(tri.ConvertToType(0, Class_ID(1, 2)), nullptr);
  EXPECT_EQ(tri.SuperClassID(), GEOMOBJECT_CLASS_ID);
  maxstub::Object other(GEOMOBJECT_CLASS_ID);
  EXPECT_EQ(other.ConvertToType(0, triObjectClassID), nullptr);
  EXPECT_EQ(other.ObjectValidity(0), FOREVER);
  maxstub::Node node(u"N", 777);
  // A node without an object still evaluates, to a state whose obj is null; callers have to test
  // it.
  EXPECT_EQ(node.EvalWorldState(0).obj, nullptr);
  node.setObjectRef(&tri);
  EXPECT_EQ(node.EvalWorldState(5).obj, &tri);
}

}  // namespace
