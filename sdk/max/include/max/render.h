// Rendering in the 3ds Max SDK: renderer plug-ins (the current renderer with its parameter
// blocks), atmospheric effects, the render global context (the render elements) and the render
// instance, a renderer's record of one node it renders, with a table of queries whose order is
// the SDK's. maxstub::Renderer is the stand-in's renderer object.
// Thread contract: renderer objects belong to one thread; render instances are read by the
// render threads while nothing changes them.
#pragma once
#include <vector>
#include "box3.h"
#include "matrix3.h"
#include "maxtypes.h"
#include "ref.h"

class INode;
class Color;
class Point3;
class ShadeContext;
class Mesh;
class Mtl;
class LightDesc;
class ObjLightDesc;

class Renderer : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
};

// What the render set-up fills from the current render settings: the output size in pixels.
class RendParams {
 public:
  int width = 0, height = 0;
};
class ViewParams;

#define ATMOSPHERIC_CLASS_ID 0x00000C80u

// Render effects of the scene's environment.
class SpecialFX : public ReferenceTarget {
 public:
  // Whether the effect is on at t.
  virtual BOOL Active(TimeValue) { return TRUE; }
  // The renderer's call before it renders the frame at t: the effect gets ready and narrows
  // valid to the time its state holds.
  virtual void Update(TimeValue, Interval&) {}
};

// An atmospheric effect of the scene (fog, volumes); the scene lists them in order.
// Thread contract: Shade is called by every render thread at once.
class Atmospheric : public SpecialFX {
 public:
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  // Shades the segment from p0 to p1 (camera space of sc): color, the colour seen at p1 on
  // entry, becomes what is seen at p0; trans receives what the effect covers of it per channel
  // (0: nothing). isBG: p1 lies on the background. Leaves both as they are where the effect
  // has nothing on the segment.
  virtual void Shade(ShadeContext&, const Point3&, const Point3&, Color&, Color&, BOOL = FALSE) {}
};

// The renderer's record of one node. Members hold what the renderer set up for the node.
class RenderInstance {
 public:
  virtual ~RenderInstance() = default;                                        // 0
  virtual RenderInstance* Next() = 0;                                         // 1
  virtual Interval MeshValidity() = 0;                                        // 2
  virtual int NumLights() = 0;                                                // 3
  virtual LightDesc* Light(int n) = 0;                                        // 4
  virtual BOOL CastsShadowsFrom(const ObjLightDesc& light) = 0;               // 5
  virtual INode* GetINode() = 0;                                              // 6
  virtual Object* GetEvalObject() = 0;                                        // 7
  virtual ULONG MtlRequirements(int mtlNum, int faceNum) = 0;                 // 8
  virtual Point3 GetFaceNormal(int faceNum) = 0;                              // 9
  virtual Point3 GetFaceVertNormal(int faceNum, int vertNum) = 0;             // 10
  virtual void GetFaceVertNormals(int faceNum, Point3 n[3]) = 0;              // 11
  virtual Point3 GetCamVert(int vertNum) = 0;                                 // 12
  virtual void GetObjVerts(int faceNum, Point3 obp[3]) = 0;                   // 13
  virtual void GetCamVerts(int faceNum, Point3 cp[3]) = 0;                    // 14
  virtual int ReservedQuery() = 0;                                            // 15
  virtual Mtl* GetMtl(int faceNum) = 0;                                       // 16

  ULONG flags = 0;
  Mesh* mesh = nullptr;
  int nodeID = -1;
  Matrix3 objToWorld;
  Matrix3 objToCam;
  Matrix3 normalObjToCam;
  Matrix3 camToObj;
  Box3 obBox;
  Point3 center;
  float radius = 0;
};

class IRenderElement;

// What a renderer shares with every shading context of a render: here its render elements.
class RenderGlobalContext {
 public:
  virtual ~RenderGlobalContext() = default;
  virtual int NRenderElements() { return 0; }
  // Element n, or null.
  virtual IRenderElement* GetRenderElement(int) { return nullptr; }
};

// A second renderer class besides the render bridge's own renderer.
#define SECOND_RENDERER_CLASS_ID Class_ID(0x698a4b98u, 0x4edd05f5u)

// The production renderer (0) and the material editor's (1).
#define RS_Production 0
#define RS_MEdit 1

namespace maxstub {
// A renderer object of a class id with parameter blocks the tests fill.
class Renderer final : public ::Renderer {
 public:
  explicit Renderer(Class_ID id) : id(id) {}
  Class_ID ClassID() override { return id; }
  int NumParamBlocks() override { return int(blocks.size()); }
  IParamBlock2* GetParamBlock(int i) override {
    return i >= 0 && size_t(i) < blocks.size() ? blocks[size_t(i)] : nullptr;
  }

  Class_ID id;
  std::vector<IParamBlock2*> blocks;
};

// The renderer of a render setting (null: none, a default renderer is made on request).
void setRenderer(int which, ::Renderer* renderer);
// The scene's atmospheric effects: appended at the end, removed wherever they are (not owned).
void addAtmospheric(::Atmospheric* effect);
void removeAtmospheric(::Atmospheric* effect);
}  // namespace maxstub
