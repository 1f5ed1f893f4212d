// TextureSampler: the 3ds Max shading context that a texture lookup of a volume builds on the
// stack, answering a map's queries from one grid point, its texture coordinates, the two mapping
// transforms and the box the point lies in.
// Thread contract: one sampler per lookup and thread; it reads only its members and the mesh.
#pragma once
#include <cstdint>

#include <max/box3.h>
#include <max/matrix3.h>
#include <max/mesh.h>
#include <max/shadectx.h>

class TextureSampler : public ShadeContext {
 public:
  Point3 uvw;                      // texture coordinates; barycentric weights with a mesh
  Point3 point;                    // the sample point
  uint8_t hasMapToWorld = 0;
  Matrix3 mapToWorld;              // point to world
  uint8_t hasObjectToMap = 0;
  Matrix3 objectToMap;             // point to object (map) space
  Box3 box;                        // for the box-relative point
  int32_t time = 0;
  INode* node = nullptr;
  Object* object = nullptr;
  ShadeContext* parent = nullptr;  // reference-frame conversions go to it
  Point3 normal;
  Point3 view;
  Mesh* mesh = nullptr;            // mapping channels for UVW
  int32_t faceIndex = -1;

  TextureSampler();
  ~TextureSampler() override = default;

  BOOL InMtlEditor() override { return FALSE; }
  int Antialias() override { return 1; }
  LightDesc* Light(int) override { return nullptr; }
  TimeValue CurTime() override { return time; }
  int NodeID() override;
  INode* Node() override { return node; }
  Object* GetEvalObject() override { return object; }
  Point3 BarycentricCoords() override { return Point3(); }
  int FaceNumber() override { return 0; }

  Point3 Normal() override { return normal; }
  void SetNormal(Point3 p) override { normal = p; }
  Point3 OrigNormal() override { return normal; }
  Point3 GNormal() override { return normal; }
  Point3 V() override { return view; }
  void SetView(Point3 p) override { view = p; }
  Point3 OrigView() override { return view; }
  Point3 ReflectVector() override { return Point3(0, 0, 1); }
  Point3 RefractVector(float) override { return Point3(0, 0, 1); }
  void SetIOR(float) override {}
  float GetIOR() override { return 1.0f; }
  Point3 CamPos() override { return Point3(); }

  Point3 P() override;
  Point3 DP() override { return Point3(); }
  void DP(Point3& dpdx, Point3& dpdy) override { dpdx = dpdy = Point3(); }
  Point3 PObj() override;
  Point3 DPObj() override { return Point3(); }
  Box3 ObjectBox() override { return Box3(Point3(0, 0, 0), Point3(1, 1, 1)); }
  // Per axis 2 a / b - 1 with a = point - box minimum and b = the box's extent (through
  // objectToMap as vectors when it is set); a flat box axis is the caller's concern.
  Point3 PObjRelBox() override;
  Point3 DPObjRelBox() override { return Point3(); }
  void ScreenUV(Point2& uv, Point2& duv) override { uv = duv = Point2(); }
  float GetSampleSizeScale() override { return 1.0f; }

  // uvw without a mesh or face; with one, the channel's mapping face weighted by uvw; (0, 0, 0)
  // for a channel the mesh lacks.
  Point3 UVW(int channel = 1) override;
  Point3 DUVW(int = 1) override { return Point3(); }
  void DPdUVW(Point3 dP[3], int = 1) override { dP[0] = dP[1] = dP[2] = Point3(); }
  Point3 UVWNormal(int = 1) override { return Point3(0, 0, 1); }
  float RayDiam() override;
  float RayConeAngle() override { return 0.0f; }
  float CamNearRange() override { return 0.0f; }
  float CamFarRange() override { return 0.0f; }

  AColor EvalEnvironMap(Texmap*, Point3) override { return AColor(0, 0, 0, 1); }
  AColor EvalGlobalEnvironMap(Point3) override { return AColor(0, 0, 0, 0); }
  void GetBGColor(Color&, Color&, BOOL = TRUE) override {}

  Point3 PointTo(const Point3& p, RefFrame ito) override { return parent ? parent->PointTo(p, ito) : p; }
  Point3 PointFrom(const Point3& p, RefFrame ifrom) override { return parent ? parent->PointFrom(p, ifrom) : p; }
  Point3 VectorTo(const Point3& p, RefFrame ito) override { return parent ? parent->VectorTo(p, ito) : p; }
  Point3 VectorFrom(const Point3& p, RefFrame ifrom) override { return parent ? parent->VectorFrom(p, ifrom) : p; }

  BOOL GetCache(Texmap*, AColor&) override { return FALSE; }
  BOOL GetCache(Texmap*, float&) override { return FALSE; }
  BOOL GetCache(Texmap*, Point3&) override { return FALSE; }
  void PutCache(Texmap*, const AColor&) override {}
  void PutCache(Texmap*, const float) override {}
  void PutCache(Texmap*, const Point3&) override {}
  void TossCache(Texmap*) override {}
  FILE* DebugFile() override { return nullptr; }
  INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) override { return 0; }
};
