// The physical camera readers: the renderer's camera by parameter name, 3ds Max's through its
// lens queries.
#include "PhysicalLensParams.h"
#include <max/physicalcamera.h>
#include "max/ParamBlockLookup.h"

namespace {
// The factor is a double so that the product is rounded to float just once, at the end.
constexpr double kDegToRad = 0.017453292519943295;

// The float parameter name of object at t into out; false (out unchanged) when missing.
bool readFloat(ReferenceMaker* object, const MCHAR* name, TimeValue t, float& out) {
  IParamBlock2* block = nullptr;
  int id = -1;
  if (!findParamByNameIn(name, object, &block, &id) || !block) return false;
  out = block->GetFloat(ParamID(id), t);
  return true;
}

// Works like readFloat: out is written only after the lookup succeeds, so a caller can preset a
// default and use the result to tell a missing parameter from one that holds 0.
bool readInt(ReferenceMaker* object, const MCHAR* name, TimeValue t, int& out) {
  IParamBlock2* block = nullptr;
  int id = -1;
  if (!findParamByNameIn(name, object, &block, &id) || !block) return false;
  out = block->GetInt(ParamID(id), t);
  return true;
}
}  // namespace

// The class id test comes before any write, so a rejected camera leaves lens untouched. The
// readFloat results are ignored on purpose: a parameter that isn't found keeps what lens already
// held, and the answer is still true.
bool readLumoPhysicalCameraParams(TimeValue t, CameraObject* camera, Class_ID classId, PhysicalLensParams& lens) {
  if (!(classId == LUMO_PHYSICAL_CAMERA_CLASS_ID)) return false;
  readFloat(camera, u"lens_tilt", t, lens.lensTilt);
  readFloat(camera, u"lens_horTilt", t, lens.lensHorTilt);
  readFloat(camera, u"horizontal_shift", t, lens.horizontalShift);
  readFloat(camera, u"vertical_shift", t, lens.verticalShift);
  readFloat(camera, u"zoom_factor", t, lens.zoom);
  readFloat(camera, u"focus_distance", t, lens.focusDistance);
  readFloat(camera, u"shutter_offset", t, lens.aperture);
  int useBlades = 0;
  // Three outcomes: a missing switch leaves the blade fields as they came in, a switch of 0 forces
  // a round aperture, and anything else reads count and rotation.
  if (readInt(camera, u"use_blades", t, useBlades)) {
    if (useBlades != 0) {
      readInt(camera, u"blades_number", t, lens.bladesCount);
      readFloat(camera, u"blades_rotation", t, lens.bladesRotation);
    } else {
      lens.bladesCount = 0;
    }
  }
  readFloat(camera, u"anisotropy", t, lens.anisotropy);
  readFloat(camera, u"center_bias", t, lens.centerBias);
  return true;
}

bool readMaxPhysicalCameraParams(TimeValue t, CameraObject* camera, Class_ID classId, PhysicalLensParams& lens) {
  if (!camera || !(classId == MAX_PHYSICAL_CAMERA_CLASS_ID)) return false;
  // A matching class id doesn't prove the interface, so a failed cast also answers false, still
  // before lens is written.
  MaxSDK::IPhysicalCamera* physical = dynamic_cast<MaxSDK::IPhysicalCamera*>(camera);
  if (!physical) return false;
  // Each query may narrow the interval it is given, so valid is set back to FOREVER before each
  // one; the resulting interval itself is not used.
  Interval valid = FOREVER;
  const Point2 tilt = physical->GetTiltCorrection(t, valid);
  // The point holds the horizontal value in x and the vertical in y, hence the crossed order here.
  lens.lensTilt = tilt.y;
  lens.lensHorTilt = tilt.x;
  valid = FOREVER;
  const Point2 offset = physical->GetFilmPlaneOffset(t, valid);
  lens.horizontalShift = offset.x;
  lens.verticalShift = offset.y;
  valid = FOREVER;
  lens.zoom = physical->GetCropZoomFactor(t, valid);
  valid = FOREVER;
  lens.focusDistance = physical->GetFocusDistance(t, valid);
  valid = FOREVER;
  lens.aperture = physical->GetLensApertureFNumber(t, valid);
  valid = FOREVER;
  lens.anisotropy = physical->GetBokehAnisotropy(t, valid);
  valid = FOREVER;
  lens.centerBias = physical->GetBokehCenterBias(t, valid);
  valid = FOREVER;
  // A round aperture is stored as 0 blades and ends the read early; bladesRotation then keeps its
  // earlier value.
  if (!physical->GetBokehPolygonalShape(t, valid)) {
    lens.bladesCount = 0;
    return true;
  }
  valid = FOREVER;
  lens.bladesCount = physical->GetBokehBladeCount(t, valid);
  valid = FOREVER;
  // The query answers in degrees while lens holds radians: 90 becomes about 1.5708.
  lens.bladesRotation = float(double(physical->GetBokehBladeRotationDegrees(t, valid)) * kDegToRad);
  return true;
}
