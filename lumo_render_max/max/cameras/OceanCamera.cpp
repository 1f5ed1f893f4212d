// createOceanCameraForLumo and its steps: the view from the camera node or viewport, the output
// size, the camera kind, the stereo eye, and the mesher camera of that kind.
#include "OceanCamera.h"
#include <cmath>
#include <new>
#include <max/viewexp.h>
#include "Log.h"
#include "MesherCameraDefault.h"
#include "MesherCameraFactory.h"
#include "MesherCameraLumoDome.h"
#include "MesherCameraPhysical.h"
#include "max/SolLumoExports.h"
#include "StereoSceneTreeEnum.h"
#include "max/ParamBlockLookup.h"

using LumoUtils::Vector;

namespace {
// Turns a camera node or a viewport into a mesher camera. createOceanCameraForLumo gathers
// transform, fov and lens values, lets the renderer's settings replace size and fov, picks a kind,
// and fills one MesherView that the stereo step and the dome may still change by reference. Each
// input is checked before the step that divides by it, inverts it or converts it to an integer,
// and a failed check logs and returns null. The default kind is built there, the others by
// createMesherCameraOfKind.
constexpr double kDegToRad = 0.017453292519943295;

bool positiveFinite(float v) { return std::isfinite(v) && v > 0.0f; }

Renderer* currentRenderer() {
  Interface* core = GetCOREInterface();
  return core ? core->GetCurrentRenderer(false) : nullptr;
}

bool findParam(ReferenceMaker* object, const MCHAR* name, IParamBlock2*& block, ParamID& id) {
  int found = -1;
  block = nullptr;
  if (!findParamByNameIn(name, object, &block, &found) || !block) return false;
  id = ParamID(found);
  return true;
}

bool readRendererInt(const MCHAR* name, int& out) {
  IParamBlock2* b;
  ParamID id;
  // On failure out stays untouched, so the caller's initial value acts as the default.
  if (!findParam(currentRenderer(), name, b, id)) return false;
  out = b->GetInt(id, 0);
  return true;
}

Vector toVector(const Point3& p) { return Vector(p.x, p.y, p.z); }

// The determinant of the 3x3 part, in double.
double determinant(const Matrix43& m) {
  // The products are formed in double because small scales would vanish in float: a diagonal of
  // 1e-20 has the determinant 1e-60, which float rounds to 0.
  const Vector* r = m.row;
  return double(r[0].x) * (double(r[1].y) * r[2].z - double(r[1].z) * r[2].y) -
         double(r[0].y) * (double(r[1].x) * r[2].z - double(r[1].z) * r[2].x) +
         double(r[0].z) * (double(r[1].x) * r[2].y - double(r[1].y) * r[2].x);
}

// Whether one line of image points, from (x0, y0) in steps (dx, dy), hits, misses and hits again.
bool lineBreaks(const MesherCamera* camera, int32_t axis, float value, int32_t x0, int32_t y0, int32_t dx,
                int32_t dy, int32_t count) {
  // Misses before the first hit and after the last are allowed. Miss, hit, hit, miss passes, while
  // hit, miss, hit is a break.
  bool hit = false, missAfterHit = false;
  Vector out;
  for (int32_t i = 0; i < count; ++i) {
    const bool h = camera->intersectAxisPlane(float(x0 + i * dx), float(y0 + i * dy), value, axis, out);
    if (h && missAfterHit) return true;
    if (h) hit = true;
    if (!h && hit) missAfterHit = true;
  }
  return false;
}

MesherCamera* createDome(CameraObject* camera, MesherView& view, const OceanMesherParams* mesher, float fov) {
  bool flipX = false, flipY = false;
  IParamBlock2* b;
  ParamID id;
  if (findParam(camera, u"flip_x", b, id)) {
    flipX = b->GetInt(id, 0) != 0;
    if (findParam(camera, u"flip_y", b, id)) flipY = b->GetInt(id, 0) != 0;
  }
  // The axis is tested before the allocation, so this error path has nothing to free.
  const int32_t axis = mesher->planeAxis;
  if (axis < 0 || axis > 2) {
    logMessage("[ERROR] createOceanCameraForLumo: the dome camera needs a plane axis of 0 to 2, not %d\n", axis);
    return nullptr;
  }
  MesherCameraLumoDome* dome = new (std::nothrow) MesherCameraLumoDome();
  if (!dome) return nullptr;
  dome->setView(view, flipX, flipY);
  // A dome that sees the plane at 0 without breaks keeps the original view; only a broken one is
  // re-aimed below.
  if (checkPlaneCoverage(dome, axis, 0.0f)) return dome;
  // The sides grow by 2 pi / fov: width 100 at fov 2 gives floor(314.159) = 314. They stay in
  // double until the limit test has passed, so the integer conversion cannot overflow, and an
  // unusable fov gives 0 here and is refused by the test.
  const double w = positiveFinite(fov) ? std::floor(double(float(view.width) * 6.2831850f / fov)) : 0.0;
  const double h = positiveFinite(fov) ? std::floor(double(float(view.height) * 6.2831850f / fov)) : 0.0;
  if (!positiveFinite(fov) || w > kMaxDomeImageSide || h > kMaxDomeImageSide) {
    logMessage("[ERROR] createOceanCameraForLumo: the dome camera is not re-aimed (fov %g, image %d x %d)\n",
               double(fov), view.width, view.height);
    return dome;
  }
  Vector direction, up, right;
  makeAxisViewBasis(2, direction, up, right);
  view.width = int32_t(w);
  view.height = int32_t(h);
  view.setMaxAngles(3.1415925f, 3.1415925f);
  view.setFrame(view.position, direction, up, right, view.mesherTransform);
  // The dome holds its own copy of the view, so the changed view has to be set again to take
  // effect.
  dome->setView(view, flipX, flipY);
  return dome;
}
}  // namespace

void applyRendererOutputOverrides(bool useRendererOutputSize, bool isViewport, float& fov, float& focusDistance,
                                  int32_t& height, int32_t& width) {
  Renderer* renderer = currentRenderer();
  IParamBlock2 *wb, *hb, *gb;
  ParamID wid, hid, gid;
  // The size is replaced only when all three parameters exist and the renderer does not take its
  // settings from Max; otherwise width and height stay as passed.
  if (useRendererOutputSize && findParam(renderer, u"output_width", wb, wid) &&
      findParam(renderer, u"output_height", hb, hid) && findParam(renderer, u"output_getsetsfrommax", gb, gid) &&
      gb->GetInt(gid, 0) == 0) {
    width = wb->GetInt(wid, 0);
    height = hb->GetInt(hid, 0);
  }
  IParamBlock2 *ob, *fb;
  ParamID oid, fid;
  if (findParam(renderer, u"camera_overrideFOV", ob, oid) && findParam(renderer, u"camera_fov", fb, fid) &&
      ob->GetInt(oid, 0) != 0) {
    const float degrees = fb->GetFloat(fid, 0);
    const float newFov = float(double(degrees) * kDegToRad);
    if (!positiveFinite(newFov)) {
      logMessage("[ERROR] createOceanCameraForLumo: the renderer's camera_fov %g is not used\n", double(degrees));
      return;
    }
    // The distance must be scaled while fov still holds the old angle. Going from 1.0 to 0.5 turns
    // a focus distance of 100 into 200.
    if (isViewport) focusDistance = fov / newFov * focusDistance;
    fov = newFov;
  }
}

bool checkPlaneCoverage(const MesherCamera* camera, int32_t axis, float value) {
  const int32_t w = camera->view.width, h = camera->view.height;
  // With a side of 2 the step (2 - 1) / 2 would be 0 and the loop would never end, so such small
  // images count as covered.
  if (w <= 2 || h <= 2) return true;
  // Height 75 gives a step of 37 and tests rows 0, 37 and 74; height 100 gives 49 and tests rows
  // 0, 49 and 98.
  const int32_t k = (h - 1) / 2;
  for (int32_t y = 0; y <= h - 1; y += k)
    if (lineBreaks(camera, axis, value, 0, y, 1, 0, w)) return false;
  const int32_t kx = (w - 1) / 2;
  for (int32_t x = 0; x <= w - 1; x += kx)
    if (lineBreaks(camera, axis, value, x, 0, 0, 1, h)) return false;
  return true;
}

MesherCamera* createLumoTypeCamera(int32_t cameraType, const MesherView& view, float focusDistance, float zoom,
                                   int32_t axis, bool isOrthoView, float orthoScale, const OceanMesherParams* mesher) {
  // The factory is given the vertical angle in degrees, so a fovV of 1.0 becomes about 57.3.
  const float verticalExtent = float(double(view.fovV) * 57.29577951308232);
  return createMesherCameraForCameraType(cameraType, view, focusDistance, zoom, axis, verticalExtent, true, 2.0f, 1.0f,
                                         isOrthoView, orthoScale, mesher);
}

MesherCamera* createMesherCameraOfKind(int32_t kind, CameraObject* camera, MesherView& view,
                                       const OceanMesherParams* mesher, float fov, int32_t axis, bool isOrthoView,
                                       float orthoScale, const PhysicalLensParams& lens) {
  switch (kind) {
    case kMesherCameraPhysical: {
      MesherCameraPhysical* p = new (std::nothrow) MesherCameraPhysical();
      if (!p) return nullptr;
      p->setup(view, lens.lensHorTilt, lens.lensTilt, lens.horizontalShift, lens.verticalShift, lens.zoom,
               lens.aperture, lens.focusDistance, float(lens.bladesCount), lens.centerBias, lens.bladesRotation,
               lens.anisotropy);
      return p;
    }
    case kMesherCameraOrtho:
      return createLumoTypeCamera(7, view, lens.focusDistance, lens.zoom, axis, isOrthoView, orthoScale, mesher);
    case kMesherCameraLumoType: {
      // Type 8 is used when the renderer has no readable camera_type.
      int cameraType = 8;
      readRendererInt(u"camera_type", cameraType);
      return createLumoTypeCamera(cameraType, view, lens.focusDistance, lens.zoom, axis, isOrthoView, orthoScale,
                                  mesher);
    }
    case kMesherCameraDome:
      return createDome(camera, view, mesher, fov);
    default:
      return nullptr;
  }
}

MesherCamera* createOceanCameraForLumo(INode* cameraNode, ViewExp* viewport, int t, OceanMesherParams* mesher,
                                       bool keepResolution, bool useRendererOutputSize) {
  if (!mesher || (!cameraNode && !viewport)) {
    logMessage("[ERROR] createOceanCameraForLumo: no %s\n", mesher ? "camera node or viewport" : "mesher record");
    return nullptr;
  }
  Interface* core = GetCOREInterface();
  Matrix3 tm;
  float fov = 0.0f;
  PhysicalLensParams lens;
  float orthoScale = 100.0f;
  bool isOrthoView = false, isViewport = false, dome = false, physical = false, ortho = false;
  CameraObject* camera = nullptr;
  if (cameraNode) {
    Object* ref = cameraNode->GetObjectRef();
    Object* base = ref ? ref->FindBaseObject() : nullptr;
    // The superclass test has to come before the cast to CameraObject.
    if (!base || base->SuperClassID() != CAMERA_CLASS_ID) {
      logMessage("[ERROR] createOceanCameraForLumo: the camera node holds no camera\n");
      return nullptr;
    }
    camera = static_cast<CameraObject*>(base);
    fov = camera->GetFOV(t);
    const Class_ID classId = camera->ClassID();
    dome = classId == LUMO_DOME_CAMERA_CLASS_ID;
    physical = readLumoPhysicalCameraParams(t, camera, classId, lens);
    // The call stands left of the || so that it runs even when the first reader succeeded; either
    // one may fill lens.
    physical = readMaxPhysicalCameraParams(t, camera, classId, lens) || physical;
    tm = cameraNode->GetNodeTM(t);
    ortho = camera->IsOrtho() != 0;
  } else {
    fov = viewport->GetFOV();
    const float viewZoom = viewport->GetZoom();
    // The guard keeps a zero or non-finite zoom out of the division. The extended viewport's zoom,
    // when there is one, replaces either result.
    if (positiveFinite(viewZoom)) {
      lens.zoom = 1.0f / viewZoom;
    } else {
      logMessage("[ERROR] createOceanCameraForLumo: viewport zoom %g, 1 is used\n", double(viewZoom));
    }
    if (viewport->IsAlive()) {
      ViewExp13* extended = reinterpret_cast<ViewExp13*>(viewport->Execute(VIEWEXP_GET_EXTENDED));
      if (extended) lens.zoom = extended->GetViewportZoom();
    }
    ortho = !viewport->IsPerspView();
    if (ortho) {
      isOrthoView = true;
      // This needs the final zoom: 0.5 gives a scale of 200.
      orthoScale = lens.zoom * 400.0f;
    }
    isViewport = true;
    lens.focusDistance = viewport->GetFocalDist();
    Matrix3 affine;
    viewport->GetAffineTM(affine);
    // The affine matrix maps world to view, so its inverse places the camera in the world as a
    // node transform does.
    tm = Inverse(affine);
  }

  bool finiteFrame = std::isfinite(fov);
  for (int i = 0; i < 4; ++i)
    finiteFrame = finiteFrame && std::isfinite(tm[i].x) && std::isfinite(tm[i].y) && std::isfinite(tm[i].z);
  if (!finiteFrame) {
    logMessage("[ERROR] createOceanCameraForLumo: the camera's transform or fov is not finite\n");
    return nullptr;
  }

  RendParams rp;
  if (core) core->SetupRendParams(rp, nullptr, 0);
  int32_t width = rp.width, height = rp.height;
  // The overrides come before the size check and before the view is filled, since both must see
  // the final size and fov.
  applyRendererOutputOverrides(useRendererOutputSize, isViewport, fov, lens.focusDistance, height, width);
  if (width < 1 || height < 1) {
    logMessage("[ERROR] createOceanCameraForLumo: output size %d x %d\n", width, height);
    return nullptr;
  }

  int32_t kind = kMesherCameraDefault;
  int cameraType = 0;
  // The order sets the priority: orthographic beats dome, dome beats the renderer's camera type,
  // and a type of 0 or an unreadable one leaves the choice to the physical camera or the default.
  if (ortho)
    kind = kMesherCameraOrtho;
  else if (dome)
    kind = kMesherCameraDome;
  else if (readRendererInt(u"camera_type", cameraType) && cameraType != 0)
    kind = kMesherCameraLumoType;
  else if (physical)
    kind = kMesherCameraPhysical;

  const double det = determinant(mesher->mesherTransform);
  if (!std::isfinite(det) || det == 0.0 || !std::isfinite(mesher->mesherTransform.row[3].x) ||
      !std::isfinite(mesher->mesherTransform.row[3].y) || !std::isfinite(mesher->mesherTransform.row[3].z)) {
    logMessage("[ERROR] createOceanCameraForLumo: the mesher transform cannot be inverted\n");
    return nullptr;
  }

  MesherView view;
  // A Max camera looks down its own negative z axis, so the direction is row 2 negated; rows 0 and
  // 1 are right and up, row 3 the position.
  view.setFrame(toVector(tm[3]), Vector(-tm[2].x, -tm[2].y, -tm[2].z), toVector(tm[1]), toVector(tm[0]),
                mesher->mesherTransform);
  view.setMesherTransform(mesher->mesherTransform);
  view.fovH = fov;
  // The vertical angle follows the image sides linearly: fov 1.0 at 640 x 480 gives 0.75.
  view.fovV = float(height) * fov / float(width);
  view.width = width;
  view.height = height;
  view.pixelAspect = core ? core->GetRendApect() : 1.0f;

  StereoSceneTreeEnum stereo;
  IScene* scene = core ? core->GetScene() : nullptr;
  if (scene) scene->EnumTree(&stereo);
  if (stereo.enabled) stereo.applyToView(view, lens.focusDistance);

  if (!keepResolution) {
    if (view.width < 1) {
      logMessage("[ERROR] createOceanCameraForLumo: image width %d\n", view.width);
      return nullptr;
    }
    // The image shrinks to 100 pixels wide with unchanged angles: 1920 x 1080 gives 56.25, stored
    // as 56.
    const float h = float(view.height) / float(view.width) * 100.0f;
    // Written as a negated comparison so that NaN fails too, before the conversion to int32_t.
    if (!(h < 2147483648.0f)) {
      logMessage("[ERROR] createOceanCameraForLumo: image size %d x %d\n", view.width, view.height);
      return nullptr;
    }
    view.height = int32_t(h);
    view.width = 100;
  }
  // A very wide image can reach height 0 above: 1000 x 5 gives 0.5, truncated to 0.
  if (view.width < 1 || view.height < 1) {
    logMessage("[ERROR] createOceanCameraForLumo: image size %d x %d\n", view.width, view.height);
    return nullptr;
  }

  if (kind == kMesherCameraDefault) {
    MesherCameraDefault* c = new (std::nothrow) MesherCameraDefault();
    if (c) c->setup(view);
    return c;
  }
  return createMesherCameraOfKind(kind, camera, view, mesher, fov, 2, isOrthoView, orthoScale, lens);
}
