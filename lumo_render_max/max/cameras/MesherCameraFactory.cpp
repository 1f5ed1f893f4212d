// The mesher camera factory by renderer camera type: border margins, the axis view, the models'
// parameters, the panorama's backward test, and the choice of override, dome or default.
#include "MesherCameraFactory.h"
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include "CameraMath.h"
#include "CameraModelRelease.h"
#include "CylindricCamera.h"
#include "FishEyeCamera.h"
#include "MapToScreenApproximatorCylinder.h"
#include "MapToScreenApproximatorSphere.h"
#include "MesherCameraDefault.h"
#include "MesherCameraLumoDome.h"
#include "MesherCameraLumoOverride.h"
#include "OrthoCamera.h"
#include "PanoramaCamera.h"
#include "PinholeCamera.h"
#include "SphereCamera.h"
#include "WarpedSphereCamera.h"

using LumoUtils::Vector;

namespace {

// Picks and fills a mesher camera from a camera type number. Most types configure a renderer
// model, and some also an approximator, which are then handed to an override; types that need a
// dome return early with a square view along a chosen axis, and unknown types get the default
// camera. The panorama decides between the two by firing rays along the border rows, which must
// happen while its model still has the constructed frame.
const float kPiBelow = 3.1415925f;  // one unit in the last place below the float nearest pi
const float kInt32Bound = 2147483648.0f;

// A failed allocation yields an empty pointer, which callers must test before use.
template <class T>
std::unique_ptr<T> allocate() {
  return std::unique_ptr<T>(new (std::nothrow) T());
}

template <class T>
CameraModelPtr<T> allocateModel() {
  return CameraModelPtr<T>(new (std::nothrow) T());
}

// The caller owns the result, which is null when the allocation fails.
MesherCamera* defaultCamera(const MesherView& v) {
  MesherCameraDefault* c = new (std::nothrow) MesherCameraDefault();
  if (c) c->setup(v);
  return c;
}

MesherCamera* domeCamera(const MesherView& v) {
  MesherCameraLumoDome* c = new (std::nothrow) MesherCameraLumoDome();
  if (c) c->setView(v, false, false);
  return c;
}

bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

int32_t saturatedInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The margins for one fraction, false when they do not fit the test.
bool marginsFor(int32_t w, int32_t h, float fraction, float m0, MesherBorderMargins& out) {
  const float fx = float(w) * fraction + m0, fy = float(h) * fraction + m0;
  // Checked before the casts below, since converting a float outside the integer's range is
  // undefined.
  if (!(std::fabs(fx) < kInt32Bound) || !(std::fabs(fy) < kInt32Bound)) return false;  // also NaN
  const int64_t mx = int64_t(fx), my = int64_t(fy);
  if (!fitsInt32(int64_t(w) + mx) || !fitsInt32(int64_t(h) + my)) return false;
  // Counts the columns the backward test visits, from -mx to w + mx inclusive, which bounds the
  // work of its loop.
  if (int64_t(w) + 2 * mx + 1 > kMaxBorderTestColumns) return false;
  out = MesherBorderMargins{int32_t(mx), int32_t(my)};
  return true;
}

// An aspect of 0, below 0 or not finite means no aspect.
float meaningfulAspect(float a) { return a > 0.0f && std::isfinite(a) ? a : 1.0f; }

template <class SphereModel>
void setSphereFactors(SphereModel& m, float w, float h, float fovH) {
  m.width = w;
  m.height = h;
  m.s1 = 0.15915494f / w * fovH;
  // The cap holds the vertical term at 3.1415927: a square image with fovH 6.2 would otherwise
  // give about 9.74.
  m.s2 = 0.31830987f / h * std::min(h / w * 1.5707964f * fovH, 3.1415927f);
}

std::unique_ptr<MapToScreenApproximator> sphereApproximator(const MesherView& v, float angleX, float angleY) {
  auto a = allocate<MapToScreenApproximatorSphere>();
  // An empty pointer is passed on as it is, and the override then goes without an approximator.
  if (a) a->init(v.width, v.height, angleX, angleY, v.direction, v.up, v.right);
  return a;
}

std::unique_ptr<MapToScreenApproximator> cylinderApproximator(const MesherView& v, float extent, bool linear) {
  auto a = allocate<MapToScreenApproximatorCylinder>();
  if (a) a->init(v.width, v.height, v.fovH, extent, v.direction, v.up, v.right, linear);
  return a;
}

// Whether any ray of the two border rows of a panorama model in its constructed frame (looking
// along +y) points backward.
bool reachesBackward(const LumoUtils::PanoramaCamera& model, int32_t w, int32_t h, MesherBorderMargins m) {
  // The rows lie just outside the image by the margin: height 600 with m.y = 290 tests y = -290
  // and y = 890.
  const double rows[2] = {-double(m.y), double(int64_t(h) + m.y)};
  for (double y : rows) {
    // 64-bit columns keep the bounds and the increment from overflowing for wide images.
    for (int64_t x = -int64_t(m.x); x <= int64_t(w) + m.x; ++x) {
      LumoUtils::CameraRay ray;
      model.getScreenRay(double(x), y, 0.0f, 0.0f, ray, nullptr);
      // Valid only before setFrame, while +y is still forward; one backward ray settles the
      // answer.
      if (ray.direction.y < 0.0f) return true;
    }
  }
  return false;
}

}  // namespace

MesherBorderMargins mesherBorderMargins(int32_t w, int32_t h, float borderFraction) {
  // The sum is taken in 64 bits so that large sizes cannot overflow. For 800 by 600, m0 is 140,
  // and a fraction of 0.25 then gives margins of 340 and 290.
  const int64_t m0 = (int64_t(w) + int64_t(h)) / 10;
  MesherBorderMargins m;
  if (std::isfinite(borderFraction) && marginsFor(w, h, borderFraction, float(m0), m)) return m;
  // The fallback margins are saturated rather than tested again, so this path always gives a
  // result.
  return MesherBorderMargins{saturatedInt32(int64_t(float(m0))), saturatedInt32(int64_t(float(m0)))};
}

MesherCamera* createMesherCameraForCameraType(int32_t cameraType, const MesherView& view, float focusDistance,
                                              float zoom, int32_t axis, float verticalExtent, bool fishEyeAutoFit,
                                              float fishEyeDistance, float fishEyeCurve, bool isOrthoView,
                                              float orthoScale, const OceanMesherParams* mesher) {
  const int32_t wi = view.width, hi = view.height;
  const float w = float(wi), h = float(hi), fovH = view.fovH, fovV = view.fovV;
  const MesherBorderMargins margins = mesherBorderMargins(wi, hi, mesher ? mesher->borderFraction : 0.0f);

  // Only the dome cases, 4, 9 and 10, use this copy; the other cases keep the caller's own
  // direction and angles.
  MesherView axisView = view;
  Vector axisDirection, axisUp, axisRight;
  makeAxisViewBasis(axis, axisDirection, axisUp, axisRight);
  axisView.setFrame(view.position, axisDirection, axisUp, axisRight, view.mesherTransform);
  axisView.setMaxAngles(kPiBelow, kPiBelow);

  CameraModelPtr<LumoUtils::Camera> model;
  std::unique_ptr<MapToScreenApproximator> approximator;
  // A case that breaks leaves a filled model behind, and types 1, 7 and 8 leave the approximator
  // empty. A case that returns hands back a finished camera.
  switch (cameraType) {
    case 1: {
      auto m = allocateModel<LumoUtils::SphereCamera>();
      if (!m) return defaultCamera(view);
      setSphereFactors(*m, w, h, fovH);
      model = std::move(m);
      break;
    }
    case 2:
    case 3: {
      auto m = allocateModel<LumoUtils::CylindricCamera>();
      if (!m) return defaultCamera(view);
      const bool perspective = cameraType == 2;
      m->setParams(w, h, fovH, fovV, perspective, perspective ? 0.0f : verticalExtent);
      model = std::move(m);
      // Type 2 maps height by the tangent of elevation; type 3 maps it linearly against
      // verticalExtent.
      approximator = cylinderApproximator(view, perspective ? fovV : verticalExtent, !perspective);
      break;
    }
    case 4:
      // Made square so that the dome has the same angular scale along both image axes.
      axisView.height = axisView.width;
      return domeCamera(axisView);
    case 5: {
      auto m = allocateModel<LumoUtils::FishEyeCamera>();
      if (!m) return defaultCamera(view);
      m->setParams(w, h, fovH, fovV, fishEyeAutoFit, fishEyeDistance, fishEyeCurve, 0.0f, 1.0f);
      model = std::move(m);
      approximator = sphereApproximator(view, 1.5f * fovH, 1.5f * fovV);
      break;
    }
    case 6: {
      auto m = allocateModel<LumoUtils::WarpedSphereCamera>();
      if (!m) return defaultCamera(view);
      setSphereFactors(*m, w, h, fovH);
      model = std::move(m);
      approximator = sphereApproximator(view, fovH, fovV);
      break;
    }
    case 7: {
      auto m = allocateModel<LumoUtils::OrthoCamera>();
      if (!m) return defaultCamera(view);
      // Outside an orthographic view, the width is what a perspective view would show at the focus
      // distance, times zoom: tan(fovH / 2) = 1, focus 100 and zoom 1 give W = 200.
      const float W = isOrthoView ? orthoScale : std::tan(fovH * 0.5f) * (2.0f * focusDistance) * zoom;
      m->width = w;
      m->height = h;
      m->orthoWidth = W;
      // Keeps the image's proportions: W = 200 at 800 by 400 with aspect 1 gives a height of 100.
      m->orthoHeight = h * (1.0f / w) * (W / meaningfulAspect(view.pixelAspect));
      m->invWidth = 1.0f / w;
      m->invHeight = 1.0f / h;
      model = std::move(m);
      break;
    }
    case 8: {
      auto m = allocateModel<LumoUtils::PinholeCamera>();
      if (!m) return defaultCamera(view);
      m->setParams(w, h, fovH, view.pixelAspect, 0.0f, 1.0f, 0.0f, false, 6, 0.0f, 0.0f, 1.0f);
      model = std::move(m);
      break;
    }
    case 9: {
      auto m = allocateModel<LumoUtils::PanoramaCamera>();
      if (!m) return defaultCamera(view);
      // Here verticalExtent is an angle in degrees, while the cylinder cases take it as a height
      // or ignore it.
      const float fovVp = float(double(verticalExtent) * 0.017453292519943295);
      m->width = w;
      m->height = h;
      m->s1 = 0.15915494f / w * fovH;
      m->s2 = std::sin(fovVp * 0.5f) / h;
      m->fovH = fovH;
      m->fovV = fovVp;
      // The parameters above must be set first, because the test fires rays through this model.
      if (reachesBackward(*m, wi, hi, margins)) {
        // Enlarges the image as its angle widens to the dome's, keeping roughly the same pixels
        // per radian: a larger angle of 1.5708 at 800 by 600 gives about 1600.
        const float n = kPiBelow / std::fmax(fovVp, fovH) * std::max(w, h);
        // Angles that give no size keep the larger image side.
        const int32_t size = std::fabs(n) < kInt32Bound ? int32_t(n) : std::max(wi, hi);
        axisView.width = size;
        axisView.height = size;
        return domeCamera(axisView);
      }
      model = std::move(m);
      approximator = sphereApproximator(view, fovH, fovVp);
      break;
    }
    case 10:
      // The product is formed in 64 bits and then saturated, as three times a large height can
      // exceed 32 bits.
      axisView.width = saturatedInt32(3 * int64_t(hi));
      axisView.height = axisView.width;
      return domeCamera(axisView);
    default:
      return defaultCamera(view);
  }

  // The factory's reference goes on return, leaving the override's as the only one.
  std::optional<ApproximatorRef> ref;
  if (approximator) ref.emplace(approximator.release());
  MesherCameraLumoOverride* result = new (std::nothrow) MesherCameraLumoOverride(!(cameraType == 1 || cameraType == 6));
  // The model and the approximator reference are still held by local owners here, so both are
  // released on this path.
  if (!result) return nullptr;
  // Replaces the constructed frame with the caller's view, so it has to follow the panorama's
  // backward test.
  model->setFrame(view.position, view.direction, view.up, view.right);
  result->view = view;
  // Ownership passes from the local pointer to the override.
  result->setModel(model.release());
  // The reference can be empty when its allocation failed; the override is then returned without
  // an approximator.
  if (ref && ref->get()) result->setApproximator(*ref);
  return result;
}
