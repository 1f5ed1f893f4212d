// The shading context of a texture lookup: its initial state, each query's answer through a
// map that reports it, UVW of mapping channels and the box-relative point.
#include <gtest/gtest.h>

#include <max/imtl.h>
#include <max/inode.h>
#include <max/mesh.h>

#include "max/TextureSampler.h"

namespace {

// Exercises the sampler as the shading context that texture maps query. Most tests fill one
// through lookup(), then either evaluate a probe map that returns one query's answer as a colour,
// or call the context's methods directly. Together they cover the initial state, point and UVW
// conversions, delegation to a parent or global context, and the fixed answers given to queries a
// volume lookup has no data for. This helper compares a colour's channels with x, y and z within
// float rounding, and expects alpha 1 unless told otherwise.
void expectPoint(const AColor& c, float x, float y, float z, float a = 1.0f) {
  EXPECT_FLOAT_EQ(c.r, x);
  EXPECT_FLOAT_EQ(c.g, y);
  EXPECT_FLOAT_EQ(c.b, z);
  EXPECT_FLOAT_EQ(c.a, a);
}

// Overload for conversions called directly on a sampler, which return a point and so have no alpha
// to check.
void expectPoint(const Point3& p, float x, float y, float z) {
  EXPECT_FLOAT_EQ(p.x, x);
  EXPECT_FLOAT_EQ(p.y, y);
  EXPECT_FLOAT_EQ(p.z, z);
}

// A sampler as a volume lookup fills it: texture coordinates, point, time, the box of a 4 x 8 x 2
// grid.
TextureSampler lookup(const Point3& point, const Point3& uvw = Point3(0.25f, 0.5f, 0.75f)) {
  TextureSampler s;
  s.uvw = uvw;
  s.point = point;
  s.time = 480;
  // The extents differ per axis, so a box-relative result that mixes up axes can't pass by
  // accident.
  s.box = Box3(Point3(0, 0, 0), Point3(4, 8, 2));
  return s;
}

TEST(TextureSampler, MembersInOrderWithTheirInitialValues) {
  TextureSampler s;
  const char* order[] = {reinterpret_cast<const char*>(&s.uvw),        reinterpret_cast<const char*>(&s.point),
                         reinterpret_cast<const char*>(&s.hasMapToWorld), reinterpret_cast<const char*>(&s.mapToWorld),
                         reinterpret_cast<const char*>(&s.hasObjectToMap),
                         reinterpret_cast<const char*>(&s.objectToMap), reinterpret_cast<const char*>(&s.box),
                         reinterpret_cast<const char*>(&s.time),       reinterpret_cast<const char*>(&s.node),
                         reinterpret_cast<const char*>(&s.object),     reinterpret_cast<const char*>(&s.parent),
                         reinterpret_cast<const char*>(&s.normal),     reinterpret_cast<const char*>(&s.view),
                         reinterpret_cast<const char*>(&s.mesh),       reinterpret_cast<const char*>(&s.faceIndex)};
  // The cast gives the start of the base part. The first member must lie at or past its end, and
  // each later member at a higher address than the one before it.
  const char* base = reinterpret_cast<const char*>(static_cast<ShadeContext*>(&s));
  EXPECT_GE(order[0], base + sizeof(ShadeContext));
  for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) EXPECT_LT(order[i - 1], order[i]) << i;

  EXPECT_EQ(s.hasMapToWorld, 0);
  EXPECT_TRUE(s.mapToWorld.IsIdentity());
  EXPECT_EQ(s.hasObjectToMap, 0);
  EXPECT_TRUE(s.objectToMap.IsIdentity());
  EXPECT_EQ(s.node, nullptr);
  EXPECT_EQ(s.object, nullptr);
  EXPECT_EQ(s.parent, nullptr);
  EXPECT_EQ(s.normal, Point3());
  EXPECT_EQ(s.view, Point3());
  EXPECT_EQ(s.mesh, nullptr);

  EXPECT_EQ(s.mode, ULONG(SCMODE_NORMAL));
  EXPECT_TRUE(s.doMaps);
  EXPECT_TRUE(s.filterMaps);
  EXPECT_TRUE(s.shadow);
  EXPECT_FALSE(s.backFace);
  EXPECT_EQ(s.mtlNum, 0);
  EXPECT_EQ(s.nLights, 0);
  EXPECT_EQ(s.rayLevel, 0);
  EXPECT_EQ(s.atmosSkipLight, nullptr);
  EXPECT_EQ(s.globContext, nullptr);
  EXPECT_EQ(s.out.c, Color());
  EXPECT_EQ(s.out.t, Color());
  EXPECT_EQ(s.out.gbufId, 0);
  EXPECT_EQ(s.out.NumInterfaces(), 0);
}

TEST(TextureSampler, PointsThroughTheProbeMap) {
  Matrix3 toWorld = RotAngleAxisMatrix(Point3(0, 0, 1), 1.5707964f);  // (x, y, z) -> (-y, x, z)
  toWorld.SetTrans(Point3(10, 20, 30));
  // Object space: (0.5 y, 2 x, 4 z) - (1, 1, 1).
  Matrix3 toObject;
  // Points are multiplied as row vectors, so each row is the image of one axis. Row 0 sends x to 2
  // along y, and row 1 sends y to 0.5 along x, which gives (0.5 y, 2 x, 4 z).
  toObject.SetRow(0, Point3(0, 2, 0));
  toObject.SetRow(1, Point3(0.5f, 0, 0));
  toObject.SetRow(2, Point3(0, 0, 4));
  toObject.SetTrans(Point3(-1, -1, -1));

  maxstub::ProbeMap world(maxstub::ProbeMap::kPoint), object(maxstub::ProbeMap::kObjectPoint),
      relative(maxstub::ProbeMap::kBoxRelative);
  const Point3 p(1, 6, 0.5f);
  {
    TextureSampler s = lookup(p);
    // With both transform flags at 0, world and object queries return the stored point as it is.
    expectPoint(world.EvalColor(s), 1, 6, 0.5f);
    expectPoint(object.EvalColor(s), 1, 6, 0.5f);
  }
  {
    TextureSampler s = lookup(p);
    s.hasMapToWorld = 1;
    s.mapToWorld = toWorld;
    s.hasObjectToMap = 1;
    s.objectToMap = toObject;
    // The quarter turn takes (1, 6, 0.5) to (-6, 1, 0.5), and the translation then makes it (4,
    // 21, 30.5).
    expectPoint(world.EvalColor(s), -6 + 10, 1 + 20, 0.5f + 30);
    // Works from the stored point, not from the world result: (3, 2, 2) less (1, 1, 1) is (2, 1,
    // 1).
    expectPoint(object.EvalColor(s), 0.5f * 6 - 1, 2 * 1 - 1, 4 * 0.5f - 1);
    // a = (1, 6, 0.5) and b = (4, 8, 2) as vectors in object space: (3, 2, 2) and (4, 8, 8).
    expectPoint(relative.EvalColor(s), 2 * 3.0f / 4 - 1, 2 * 2.0f / 8 - 1, 2 * 2.0f / 8 - 1);
  }
  // The world and object maps were evaluated in both blocks, the box-relative one only in the
  // second.
  EXPECT_EQ(world.evaluations.load(), 2);
  EXPECT_EQ(object.evaluations.load(), 2);
  EXPECT_EQ(relative.evaluations.load(), 1);
}

TEST(TextureSampler, BoxRelativePointWithoutObjectTransform) {
  maxstub::ProbeMap relative(maxstub::ProbeMap::kBoxRelative);
  struct Case {
    Point3 point;
    float x, y, z;
  };
  // Each axis maps the box to -1..1 as 2 x point / extent - 1. For (1, 6, 0.5) in 4 x 8 x 2 that
  // is 2/4 - 1 = -0.5, 12/8 - 1 = 0.5 and 1/2 - 1 = -0.5.
  const Case cases[] = {{Point3(2, 4, 1), 0, 0, 0},  // the centre
                        {Point3(0, 0, 0), -1, -1, -1},
                        {Point3(4, 8, 2), 1, 1, 1},
                        {Point3(1, 6, 0.5f), -0.5f, 0.5f, -0.5f}};
  for (const Case& c : cases) {
    TextureSampler s = lookup(c.point);
    expectPoint(relative.EvalColor(s), c.x, c.y, c.z);
  }
}

// A mesh with mapping channel 1 (three vertices, one face naming them in reverse) and channel 3
// (a face naming a vertex that is missing); channel 2 is off.
struct MappedMesh {
  Mesh mesh;
  MappedMesh() {
    // Four maps means channels 0 to 3, which is why channel 9 in the cases below is out of range
    // while channel 2 is in range but switched off.
    mesh.setNumMaps(4);
    mesh.setMapSupport(1);
    mesh.setNumMapVerts(1, 3);
    // Each vertex has its own axis and length, so a result shows which weight went to which
    // vertex.
    mesh.mapVerts(1)[0] = Point3(1, 0, 0);
    mesh.mapVerts(1)[1] = Point3(0, 2, 0);
    mesh.mapVerts(1)[2] = Point3(0, 0, 4);
    mesh.setNumMapFaces(1, 2);
    mesh.mapFaces(1)[0].setTVerts(0, 1, 2);
    // In reverse order the first weight goes to vertex 2: weights (0.2, 0.3, 0.5) give 0.2 x (0,
    // 0, 4) + 0.3 x (0, 2, 0) + 0.5 x (1, 0, 0) = (0.5, 0.6, 0.8).
    mesh.mapFaces(1)[1].setTVerts(2, 1, 0);
    mesh.setMapSupport(3);
    mesh.setNumMapVerts(3, 1);
    mesh.setNumMapFaces(3, 1);
    // The channel has a single vertex, so index 7 points past its end. The whole lookup must then
    // give zero, not a partial sum of the two valid corners.
    mesh.mapFaces(3)[0].setTVerts(0, 0, 7);
  }
};

TEST(TextureSampler, UVWOfAMappingChannel) {
  MappedMesh m;
  const Point3 weights(0.2f, 0.3f, 0.5f);
  struct Case {
    bool withMesh;
    int face;
    int channel;
    Point3 expected;
  };
  // Two kinds of fallback are kept apart. Without a mesh or a face there is nothing to
  // interpolate, and uvw itself is the answer for whatever channel is asked. Once both are given,
  // a channel, face or vertex that can't be resolved yields zero instead.
  const Case cases[] = {
      {false, 0, 1, weights},                              // no mesh: uvw itself
      {false, -1, 7, weights},
      {true, -1, 1, weights},                              // no face
      {true, 0, 1, Point3(0.2f, 0.3f * 2, 0.5f * 4)},      // t0 x u + t1 x v + t2 x w
      {true, 1, 1, Point3(0.5f, 0.3f * 2, 0.2f * 4)},
      {true, 0, 2, Point3()},                              // channel off
      {true, 0, 9, Point3()},                              // channel beyond the mesh's
      {true, 2, 1, Point3()},                              // face beyond the channel's
      {true, 0, 3, Point3()},                              // face naming a missing vertex
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.face) + " channel " + std::to_string(c.channel));
    maxstub::ProbeMap probe(maxstub::ProbeMap::kUVW, c.channel);
    TextureSampler s = lookup(Point3(1, 1, 1), weights);
    s.mesh = c.withMesh ? &m.mesh : nullptr;
    s.faceIndex = c.face;
    expectPoint(probe.EvalColor(s), c.expected.x, c.expected.y, c.expected.z);
  }
}

TEST(TextureSampler, EnvironmentsAndTheConstantMap) {
  TextureSampler s = lookup(Point3(1, 1, 1));
  s.SetView(Point3(0, 0, -1));
  maxstub::ProbeMap environment(maxstub::ProbeMap::kEnvironment);
  maxstub::ProbeMap global(maxstub::ProbeMap::kGlobalEnvironment);
  // Both environment queries give black and differ only in alpha: 1 for the context's environment,
  // 0 for the global one.
  expectPoint(environment.EvalColor(s), 0, 0, 0, 1);
  expectPoint(global.EvalColor(s), 0, 0, 0, 0);
  maxstub::Texmap constant(FOREVER, AColor(0.1f, 0.2f, 0.3f, 0.4f));
  expectPoint(constant.EvalColor(s), 0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_EQ(constant.evaluations.load(), 1);
}

// A parent context that moves points by (1, 2, 3) and scales vectors by 2 for each frame.
class ParentContext : public TextureSampler {
 public:
  // The factor f + 1 gives each frame its own result, so a frame that is dropped or swapped on the
  // way to the parent shows up. The factors are 1 for camera, 2 for world and 3 for object.
  Point3 PointTo(const Point3& p, RefFrame f) override { return p + Point3(1, 2, 3) * float(f + 1); }
  Point3 PointFrom(const Point3& p, RefFrame f) override { return p - Point3(1, 2, 3) * float(f + 1); }
  Point3 VectorTo(const Point3& p, RefFrame f) override { return p * (2.0f * float(f + 1)); }
  Point3 VectorFrom(const Point3& p, RefFrame f) override { return p * (0.5f / float(f + 1)); }
};

TEST(TextureSampler, ConversionsGoToTheParentOrLeaveTheInput) {
  const Point3 p(1, -2, 4);
  TextureSampler s = lookup(p);
  // The sampler has no parent yet, so every conversion must hand back its input exactly.
  for (RefFrame f : {REF_CAMERA, REF_WORLD, REF_OBJECT}) {
    EXPECT_EQ(s.PointTo(p, f), p);
    EXPECT_EQ(s.PointFrom(p, f), p);
    EXPECT_EQ(s.VectorTo(p, f), p);
    EXPECT_EQ(s.VectorFrom(p, f), p);
    EXPECT_EQ(s.VectorToNoScale(p, f), p);
  }
  ParentContext parent;
  s.parent = &parent;
  // World has factor 2: (1, -2, 4) + 2 x (1, 2, 3) = (3, 2, 10).
  expectPoint(s.PointTo(p, REF_WORLD), 3, 2, 10);
  // Object has factor 3: (1, -2, 4) - 3 x (1, 2, 3) = (-2, -8, -5).
  expectPoint(s.PointFrom(p, REF_OBJECT), -2, -8, -5);
  expectPoint(s.VectorTo(p, REF_WORLD), 4, -8, 16);
  expectPoint(s.VectorFrom(p, REF_CAMERA), 0.5f, -1, 2);
  // The conversions that keep the length: the parent's direction, the input's length.
  expectPoint(s.VectorToNoScale(p, REF_WORLD), 1, -2, 4);
  // The parent shrinks the vector to a sixth without turning it, so restoring the input's length
  // gives the input back.
  expectPoint(s.VectorFromNoScale(p, REF_OBJECT), 1, -2, 4);
}

class TwoElements : public RenderGlobalContext {
 public:
  int NRenderElements() override { return 2; }
  // The object's own address serves as a recognisable element pointer. It is only compared, never
  // dereferenced. Index 0 gives null, so the test can see that the index is passed through.
  IRenderElement* GetRenderElement(int n) override { return n == 1 ? reinterpret_cast<IRenderElement*>(this) : nullptr; }
};

TEST(TextureSampler, QueriesByRole) {
  TextureSampler s = lookup(Point3(1, 2, 3));
  // Queries go through the base reference, the type a texture map receives, so the overrides are
  // reached by virtual dispatch.
  ShadeContext& sc = s;
  EXPECT_EQ(sc.CurTime(), 480);
  EXPECT_EQ(sc.NodeID(), -1);
  EXPECT_EQ(sc.Node(), nullptr);
  maxstub::Node node(u"volume", 77);
  node.renderID = 12;
  s.node = &node;
  // The id comes from the node's renderID, not from the 77 passed to its constructor; without a
  // node it was -1.
  EXPECT_EQ(sc.NodeID(), 12);
  EXPECT_EQ(sc.Node(), &node);
  EXPECT_EQ(sc.GetEvalObject(), nullptr);
  EXPECT_EQ(sc.FaceNumber(), 0);
  EXPECT_EQ(sc.BarycentricCoords(), Point3());
  EXPECT_EQ(sc.CamPos(), Point3());
  EXPECT_EQ(sc.DP(), Point3());
  // Starting from 9 shows that the call writes zeros, since outputs left untouched would fail. The
  // same trick is used for ScreenUV and DPdUVW.
  Point3 dx(9, 9, 9), dy(9, 9, 9);
  sc.DP(dx, dy);
  EXPECT_EQ(dx, Point3());
  EXPECT_EQ(dy, Point3());
  EXPECT_EQ(sc.DPObj(), Point3());
  EXPECT_EQ(sc.DPObjRelBox(), Point3());
  Point2 uv(9, 9), duv(9, 9);
  sc.ScreenUV(uv, duv);
  EXPECT_EQ(uv, Point2());
  EXPECT_EQ(duv, Point2());
  EXPECT_EQ(sc.DUVW(1), Point3());
  Point3 dP[3] = {Point3(9, 9, 9), Point3(9, 9, 9), Point3(9, 9, 9)};
  sc.DPdUVW(dP, 1);
  for (const Point3& d : dP) EXPECT_EQ(d, Point3());

  sc.SetNormal(Point3(0, 1, 0));
  EXPECT_EQ(sc.Normal(), Point3(0, 1, 0));
  EXPECT_EQ(sc.OrigNormal(), Point3(0, 1, 0));
  EXPECT_EQ(sc.GNormal(), Point3(0, 1, 0));
  sc.SetView(Point3(0, 0, -1));
  EXPECT_EQ(sc.V(), Point3(0, 0, -1));
  EXPECT_EQ(sc.OrigView(), Point3(0, 0, -1));
  // The view is perpendicular to the normal set above, and both the reflected and the refracted
  // vector are expected to be the view reversed.
  EXPECT_EQ(sc.ReflectVector(), Point3(0, 0, 1));
  EXPECT_EQ(sc.RefractVector(1.5f), Point3(0, 0, 1));
  sc.SetIOR(1.5f);
  // The index just set is not kept; 1.0 is still reported.
  EXPECT_EQ(sc.GetIOR(), 1.0f);

  // A fixed unit box is expected here, not the 4 x 8 x 2 box that lookup() stored in the sampler.
  const Box3 b = sc.ObjectBox();
  EXPECT_EQ(b.pmin, Point3(0, 0, 0));
  EXPECT_EQ(b.pmax, Point3(1, 1, 1));
  EXPECT_EQ(sc.UVWNormal(1), Point3(0, 0, 1));
  EXPECT_EQ(sc.GetSampleSizeScale(), 1.0f);
  EXPECT_EQ(sc.RayDiam(), 0.0f);
  EXPECT_EQ(sc.RayConeAngle(), 0.0f);
  EXPECT_EQ(sc.CamNearRange(), 0.0f);
  EXPECT_EQ(sc.CamFarRange(), 0.0f);
  Color bg(0.5f, 0.5f, 0.5f), transp(0.25f, 0.25f, 0.25f);
  sc.GetBGColor(bg, transp);
  // Background and transparency must come back as passed in. Non-zero inputs are needed to tell
  // that apart from being cleared.
  EXPECT_EQ(bg, Color(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(transp, Color(0.25f, 0.25f, 0.25f));

  sc.SetGBufferID(5);
  EXPECT_EQ(s.out.gbufId, 5);
  maxstub::Texmap map;
  AColor ac;
  float f = 0;
  Point3 pc;
  EXPECT_FALSE(sc.GetCache(&map, ac));
  EXPECT_FALSE(sc.GetCache(&map, f));
  EXPECT_FALSE(sc.GetCache(&map, pc));
  sc.PutCache(&map, AColor(1, 1, 1, 1));
  sc.PutCache(&map, 1.0f);
  sc.PutCache(&map, Point3(1, 1, 1));
  // Still a miss after the values were put: the context caches nothing, so maps must evaluate
  // every time.
  EXPECT_FALSE(sc.GetCache(&map, ac));
  sc.TossCache(&map);
  EXPECT_EQ(sc.DebugFile(), nullptr);
  EXPECT_EQ(sc.Execute(3, 1, 2, 3), 0);
  EXPECT_EQ(sc.Antialias(), 1);
  EXPECT_FALSE(sc.InMtlEditor());
  EXPECT_EQ(sc.Light(0), nullptr);
  EXPECT_EQ(sc.DiffuseIllum(), Color());

  EXPECT_EQ(sc.NRenderElements(), 0);
  EXPECT_EQ(sc.GetRenderElement(1), nullptr);
  TwoElements global;
  // Render elements are answered by the global context once there is one; before that the count is
  // 0 and the element null.
  s.globContext = &global;
  EXPECT_EQ(sc.NRenderElements(), 2);
  EXPECT_EQ(sc.GetRenderElement(1), reinterpret_cast<IRenderElement*>(&global));
  EXPECT_EQ(sc.GetRenderElement(0), nullptr);
}

TEST(TextureSampler, ANormalAndViewSetThroughTheMapAreReadBack) {
  maxstub::ProbeMap view(maxstub::ProbeMap::kView), normal(maxstub::ProbeMap::kNormal);
  TextureSampler s = lookup(Point3(1, 1, 1));
  // Before SetView is called, the map sees a zero view vector.
  expectPoint(view.EvalColor(s), 0, 0, 0);
  s.SetView(Point3(0.6f, 0, -0.8f));
  s.SetNormal(Point3(0, 1, 0));
  expectPoint(view.EvalColor(s), 0.6f, 0, -0.8f);
  expectPoint(normal.EvalColor(s), 0, 1, 0);
}

TEST(TextureSampler, OnTheMaxHeap) {
  // Live blocks are compared with the count before the allocation, so blocks held elsewhere don't
  // matter. One new sampler must add exactly one block to this heap, and deleting it must give
  // that block back to the same heap.
  const int64_t before = maxstub::maxHeapLiveBlocks();
  TextureSampler* s = new TextureSampler;
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), before + 1);
  delete s;
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), before);
}

}  // namespace
