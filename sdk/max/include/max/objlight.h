// Lights in the 3ds Max SDK: the object a scene light node shows (LightObject, super class
// LIGHT_CLASS_ID) and ObjLightDesc, the description of one light that the renderer asks the
// light object for when a render begins, updates per frame and deletes when the render ends.
// Thread contract: made and updated on the render's set-up thread; Illuminate and
// LightPosition run on render threads while nothing updates it.
#pragma once
#include "inode.h"
#include "matrix3.h"
#include "object.h"
#include "shadectx.h"

#define LIGHT_CLASS_ID 0x00000030u

class ObjLightDesc : public LightDesc {
 public:
  explicit ObjLightDesc(INode* n);
  ~ObjLightDesc() override = default;

  Point3 LightPosition() override { return lightPos; }
  // The light's transforms and position at t from its node; 1 when done.
  virtual int Update(TimeValue t, RenderGlobalContext* rgc, BOOL shadows, BOOL shadowGeomChanged);
  virtual void UpdateGlobalLightLevel(Color level) { globalLightLevel = level; }
  // The camera-space transforms for a view; the position follows into camera space.
  virtual int UpdateViewDepParams(const Matrix3& worldToCam);

  INode* inode;
  int state = 0;  // non-zero: the light is off for the current shade
  BOOL uniformScale = TRUE;
  Point3 lightPos;
  Color globalLightLevel{1, 1, 1};
  Matrix3 lightToWorld;
  Matrix3 worldToLight;
  Matrix3 lightToCam;
  Matrix3 camToLight;
  int renderNumber = 0;
};

class LightObject : public Object {
 public:
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  // The light's description for a render of node, owned by the renderer (DeleteThis), or null.
  virtual ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE) {
    (void)n;
    (void)forceShadowBuf;
    return nullptr;
  }
};
