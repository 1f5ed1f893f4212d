// Shading in the 3ds Max SDK: the shading context that materials and maps evaluate against (the
// point, normal, view, texture coordinates and reference-frame conversions of one shade), its
// shading output, and the light description a context lists.
// Thread contract: a shading context belongs to the thread that shades with it.
#pragma once
#include <cstdio>
#include "acolor.h"
#include "baseinterface.h"
#include "box3.h"
#include "matrix3.h"
#include "maxtypes.h"
#include "point2.h"
#include "point3.h"
#include "render.h"

class INode;
class Object;
class Texmap;
class ShadeContext;
class ExclList;

// The frames that PointTo, PointFrom, VectorTo and VectorFrom convert between; the shading
// context itself works in camera space.
enum RefFrame { REF_CAMERA = 0, REF_WORLD = 1, REF_OBJECT = 2 };

#define SCMODE_NORMAL 0
#define SCMODE_SHADOW 1

// What a shade hands back: colour, transparency, index of refraction and G-buffer id.
class ShadeOutput : public BaseInterfaceServer {
 public:
  ULONG flags = 0;
  Color c;
  Color t;
  float ior = 1.0f;
  int gbufId = 0;

  // Black, no transparency, an index of 1 and no id; n is the element count (unused here).
  void Reset(int = -1) {
    flags = 0;
    c = Color();
    t = Color();
    ior = 1.0f;
    gbufId = 0;
  }
};

// What the renderer keeps for a scene object during a render; the renderer deletes it with
// DeleteThis when the render ends.
class RenderData : public InterfaceServer {
 public:
  virtual void DeleteThis() { delete this; }
  virtual INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) { return 0; }
};

// One light of a shade.
class LightDesc : public RenderData {
 public:
  BOOL affectDiffuse = TRUE;
  BOOL affectSpecular = TRUE;
  BOOL ambientOnly = FALSE;
  DWORD extra = 0;

  // The light arriving at the context's point with the normal: its colour, the direction
  // towards the light, N . L and the diffuse coefficient. FALSE when no light arrives.
  virtual BOOL Illuminate(ShadeContext&, Point3&, Color& color, Point3& dir, float& dotNL, float& diffuseCoef) {
    color = Color();
    dir = Point3();
    dotNL = diffuseCoef = 0.0f;
    return FALSE;
  }
  virtual Point3 LightPosition() { return Point3(); }
  // The nodes the light includes or excludes; null when it names none.
  virtual ExclList* GetExclList() { return nullptr; }
};

class ShadeContext : public InterfaceServer {
 public:
  ULONG mode = SCMODE_NORMAL;
  BOOL doMaps = TRUE;
  BOOL filterMaps = TRUE;
  BOOL shadow = TRUE;
  BOOL backFace = FALSE;
  int mtlNum = 0;
  Color ambientLight;
  int nLights = 0;
  int rayLevel = 0;
  int xshadeID = 0;
  LightDesc* atmosSkipLight = nullptr;
  RenderGlobalContext* globContext = nullptr;
  ShadeOutput out;

  virtual void ResetOutput(int n = -1) { out.Reset(n); }
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual BOOL InMtlEditor() = 0;
  // Supersampling of maps: 0 none.
  virtual int Antialias() { return 0; }
  virtual int ProjType() { return 0; }
  virtual LightDesc* Light(int n) = 0;
  virtual TimeValue CurTime() = 0;
  // The render id of the node shaded, -1 none.
  virtual int NodeID() { return -1; }
  virtual INode* Node() { return nullptr; }
  virtual Object* GetEvalObject() { return nullptr; }
  virtual Point3 BarycentricCoords() { return Point3(); }
  virtual int FaceNumber() = 0;

  // Normals and view, camera space.
  virtual Point3 Normal() = 0;
  virtual void SetNormal(Point3 p) = 0;
  virtual Point3 OrigNormal() { return Normal(); }
  virtual Point3 GNormal() = 0;
  virtual Point3 V() = 0;
  virtual void SetView(Point3 p) = 0;
  virtual Point3 OrigView() { return V(); }
  virtual Point3 ReflectVector() = 0;
  virtual Point3 RefractVector(float ior) = 0;
  virtual void SetIOR(float) {}
  virtual float GetIOR() { return 1.0f; }
  virtual Point3 CamPos() = 0;

  // The point, camera space, and in the object's space; their derivatives.
  virtual Point3 P() = 0;
  virtual Point3 DP() = 0;
  virtual void DP(Point3& dpdx, Point3& dpdy) { dpdx = dpdy = Point3(); }
  virtual Point3 PObj() = 0;
  virtual Point3 DPObj() = 0;
  virtual Box3 ObjectBox() = 0;
  // The object point relative to the object box, -1 to 1 per axis.
  virtual Point3 PObjRelBox() = 0;
  virtual Point3 DPObjRelBox() = 0;
  virtual void ScreenUV(Point2& uv, Point2& duv) = 0;
  virtual int IsSuperSampleOn() { return 0; }
  virtual int IsTextureSuperSampleOn() { return 0; }
  virtual int GetNSuperSample() { return 0; }
  virtual float GetSampleSizeScale() { return 1.0f; }

  // Texture coordinates of a mapping channel and their derivatives.
  virtual Point3 UVW(int channel = 1) = 0;
  virtual Point3 DUVW(int channel = 1) = 0;
  virtual void DPdUVW(Point3 dP[3], int channel = 1) = 0;
  virtual Point3 UVWNormal(int = 1) { return Point3(0, 0, 1); }

  virtual float RayDiam() { return 0.0f; }
  virtual float RayConeAngle() { return 0.0f; }
  virtual float CamNearRange() { return 0.0f; }
  virtual float CamFarRange() { return 0.0f; }

  // The environment as seen along a direction: through a map, or the scene's own.
  virtual AColor EvalEnvironMap(Texmap*, Point3) { return AColor(0, 0, 0, 0); }
  virtual AColor EvalGlobalEnvironMap(Point3) { return AColor(0, 0, 0, 0); }
  virtual void GetBGColor(Color& bg, Color& transp, BOOL fogBG = TRUE) = 0;

  // Conversions between the context's camera space and another frame.
  virtual Point3 PointTo(const Point3& p, RefFrame ito) = 0;
  virtual Point3 PointFrom(const Point3& p, RefFrame ifrom) = 0;
  virtual Point3 VectorTo(const Point3& p, RefFrame ito) = 0;
  virtual Point3 VectorFrom(const Point3& p, RefFrame ifrom) = 0;
  // As VectorTo and VectorFrom, keeping the vector's length.
  virtual Point3 VectorToNoScale(const Point3& p, RefFrame ito) { return sameLength(VectorTo(p, ito), p); }
  virtual Point3 VectorFromNoScale(const Point3& p, RefFrame ifrom) { return sameLength(VectorFrom(p, ifrom), p); }

  // The diffuse light of every light of the context at the normal.
  virtual Color DiffuseIllum();

  virtual void SetGBufferID(int id) { out.gbufId = id; }
  virtual FILE* DebugFile() { return nullptr; }

  // A map's last value at this shade, cached by the context; FALSE when none is kept.
  virtual BOOL GetCache(Texmap*, AColor&) { return FALSE; }
  virtual BOOL GetCache(Texmap*, float&) { return FALSE; }
  virtual BOOL GetCache(Texmap*, Point3&) { return FALSE; }
  virtual void PutCache(Texmap*, const AColor&) {}
  virtual void PutCache(Texmap*, const float) {}
  virtual void PutCache(Texmap*, const Point3&) {}
  virtual void TossCache(Texmap*) {}
  virtual INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) { return 0; }

  // The render elements of the render, from the render global context (0 and null without one).
  virtual int NRenderElements() { return globContext ? globContext->NRenderElements() : 0; }
  virtual IRenderElement* GetRenderElement(int n) { return globContext ? globContext->GetRenderElement(n) : nullptr; }

 private:
  static Point3 sameLength(const Point3& v, const Point3& like);
};
