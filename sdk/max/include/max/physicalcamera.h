// The physical camera of 3ds Max: the lens and bokeh queries at a time, each narrowing a
// validity interval. maxstub::PhysicalCamera answers the values the tests set.
// Thread contract: an object belongs to one thread at a time.
#pragma once
#include "object.h"
#include "point2.h"

#define MAX_PHYSICAL_CAMERA_CLASS_ID Class_ID(0x46697218u, 0x28e8008du)

namespace MaxSDK {
class IPhysicalCamera : public ::CameraObject {
 public:
  Class_ID ClassID() override { return MAX_PHYSICAL_CAMERA_CLASS_ID; }
  // (horizontal, vertical) tilt correction.
  virtual Point2 GetTiltCorrection(TimeValue t, Interval& valid) = 0;
  // (horizontal, vertical) film plane offset.
  virtual Point2 GetFilmPlaneOffset(TimeValue t, Interval& valid) = 0;
  virtual float GetCropZoomFactor(TimeValue t, Interval& valid) = 0;
  virtual float GetFocusDistance(TimeValue t, Interval& valid) = 0;
  virtual float GetLensApertureFNumber(TimeValue t, Interval& valid) = 0;
  virtual float GetBokehAnisotropy(TimeValue t, Interval& valid) = 0;
  virtual float GetBokehCenterBias(TimeValue t, Interval& valid) = 0;
  virtual bool GetBokehPolygonalShape(TimeValue t, Interval& valid) = 0;
  virtual int GetBokehBladeCount(TimeValue t, Interval& valid) = 0;
  // Degrees.
  virtual float GetBokehBladeRotationDegrees(TimeValue t, Interval& valid) = 0;
};
}  // namespace MaxSDK

namespace maxstub {
// A physical camera with fixed answers; every query counts as made with a valid interval.
class PhysicalCamera final : public MaxSDK::IPhysicalCamera {
 public:
  float GetFOV(TimeValue, Interval* = nullptr) override { return fov; }
  int IsOrtho() override { return ortho ? 1 : 0; }
  Point2 GetTiltCorrection(TimeValue, Interval& v) override { return note(v), tilt; }
  Point2 GetFilmPlaneOffset(TimeValue, Interval& v) override { return note(v), offset; }
  float GetCropZoomFactor(TimeValue, Interval& v) override { return note(v), zoom; }
  float GetFocusDistance(TimeValue, Interval& v) override { return note(v), focusDistance; }
  float GetLensApertureFNumber(TimeValue, Interval& v) override { return note(v), fNumber; }
  float GetBokehAnisotropy(TimeValue, Interval& v) override { return note(v), anisotropy; }
  float GetBokehCenterBias(TimeValue, Interval& v) override { return note(v), centerBias; }
  bool GetBokehPolygonalShape(TimeValue, Interval& v) override { return note(v), blades; }
  int GetBokehBladeCount(TimeValue, Interval& v) override { return note(v), bladeCount; }
  float GetBokehBladeRotationDegrees(TimeValue, Interval& v) override { return note(v), bladeRotationDegrees; }

  float fov = 0.785398f;
  bool ortho = false;
  Point2 tilt{0, 0}, offset{0, 0};
  float zoom = 1, focusDistance = 1000, fNumber = 8, anisotropy = 0, centerBias = 0;
  bool blades = false;
  int bladeCount = 6;
  float bladeRotationDegrees = 0;
  // Queries made with an interval other than FOREVER.
  int narrowQueries = 0;

 private:
  void note(const Interval& v) {
    if (!(v == FOREVER)) ++narrowQueries;
  }
};
}  // namespace maxstub
