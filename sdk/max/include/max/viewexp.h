// Viewports: ViewExp answers a view's field of view, zoom, validity and projection, and gives
// its extended interface through viewport command 3. maxstub::View is the stand-in's viewport.
// Thread contract: a viewport belongs to 3ds Max's main thread.
#pragma once
#include "matrix3.h"
#include "maxtypes.h"

// The viewport command that answers the extended view (ViewExp13*), or null.
#define VIEWEXP_GET_EXTENDED 3

class ViewExp {
 public:
  virtual ~ViewExp() = default;
  // The horizontal field of view in radians.
  virtual float GetFOV() = 0;
  // The zoom of an orthographic view: view units per world unit.
  virtual float GetZoom() = 0;
  virtual bool IsAlive() = 0;
  virtual BOOL IsPerspView() = 0;
  // The focal distance of the view's camera.
  virtual float GetFocalDist() = 0;
  // The world-to-view transform.
  virtual void GetAffineTM(Matrix3& tm) = 0;
  // A viewport command: VIEWEXP_GET_EXTENDED gives the extended view, other commands 0.
  virtual INT_PTR Execute(int cmd) = 0;
};

// The extended view: its own zoom factor besides the base view's answers.
class ViewExp13 : public ViewExp {
 public:
  // The viewport zoom as a scale of the view's image.
  virtual float GetViewportZoom() = 0;
};

namespace maxstub {
// A viewport with the answers the tests set; extended = false hides the extended view.
class View final : public ::ViewExp13 {
 public:
  float GetFOV() override { return fov; }
  float GetZoom() override { return zoom; }
  bool IsAlive() override { return alive; }
  BOOL IsPerspView() override { return perspective ? TRUE : FALSE; }
  float GetFocalDist() override { return focalDistance; }
  void GetAffineTM(Matrix3& tm) override { tm = affine; }
  INT_PTR Execute(int cmd) override {
    return cmd == VIEWEXP_GET_EXTENDED && extended ? reinterpret_cast<INT_PTR>(static_cast<ViewExp13*>(this)) : 0;
  }
  float GetViewportZoom() override { return viewportZoom; }

  float fov = 0.785398f;
  float zoom = 1.0f;
  float viewportZoom = 1.0f;
  float focalDistance = 200.0f;
  bool alive = true;
  bool perspective = true;
  bool extended = true;
  Matrix3 affine;
};
}  // namespace maxstub
