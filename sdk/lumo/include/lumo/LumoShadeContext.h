// The renderer's 3ds Max shading context: the context that 3ds Max materials, maps and
// atmospherics get while this renderer shades, carrying the renderer's own context of the ray
// and the ray's motion-blur time. Its queries answer from the ray's context in world space,
// which is also its camera space.
// Thread contract: a context belongs to the render thread that shades with it.
#pragma once
#include <max/shadectx.h>

namespace LumoUtils {

class LumoContext;
class LumoRenderInstance;

// The class id of the renderer's shading contexts.
#define LUMO_SHADE_CONTEXT_CLASS_ID Class_ID(0x777f469e, 0x4b0675f2)

class LumoShadeContext : public ShadeContext {
 public:
  Class_ID ClassID() override { return LUMO_SHADE_CONTEXT_CLASS_ID; }
  BOOL InMtlEditor() override { return FALSE; }
  LightDesc* Light(int) override { return nullptr; }
  TimeValue CurTime() override { return time; }
  int FaceNumber() override { return 0; }
  Point3 Normal() override;
  void SetNormal(Point3 p) override { normal = p; }
  Point3 GNormal() override;
  Point3 V() override;
  void SetView(Point3 p) override { view = p; }
  Point3 ReflectVector() override;
  Point3 RefractVector(float ior) override;
  Point3 CamPos() override { return Point3(); }
  Point3 P() override;
  Point3 DP() override { return Point3(); }
  Point3 PObj() override { return P(); }
  Point3 DPObj() override { return Point3(); }
  Box3 ObjectBox() override { return Box3(); }
  Point3 PObjRelBox() override { return Point3(); }
  Point3 DPObjRelBox() override { return Point3(); }
  void ScreenUV(Point2& uv, Point2& duv) override {
    uv = Point2();
    duv = Point2();
  }
  Point3 UVW(int) override { return Point3(); }
  Point3 DUVW(int) override { return Point3(); }
  void DPdUVW(Point3 dP[3], int) override { dP[0] = dP[1] = dP[2] = Point3(); }
  void GetBGColor(::Color& bg, ::Color& transp, BOOL) override {
    bg = ::Color();
    transp = ::Color(1, 1, 1);
  }
  Point3 PointTo(const Point3& p, RefFrame) override { return p; }
  Point3 PointFrom(const Point3& p, RefFrame) override { return p; }
  Point3 VectorTo(const Point3& p, RefFrame) override { return p; }
  Point3 VectorFrom(const Point3& p, RefFrame) override { return p; }

  // Table position 77: shading of context goes on with instance's material and shade data.
  virtual void bindInstance(LumoRenderInstance* instance, LumoContext* context) {
    boundInstance = instance;
    if (context) lumoContext = context;
  }

  LumoContext* lumoContext = nullptr;  // the ray's context, with its thread data
  LumoRenderInstance* boundInstance = nullptr;  // the last instance bound
  double motionBlurTime = 0;           // the ray's time within the shutter interval
  TimeValue time = 0;                  // the frame's time

 private:
  // Set through SetNormal and SetView; until then the ray context's.
  Point3 normal{0, 0, 0}, view{0, 0, 0};
};

}  // namespace LumoUtils
