// The ocean mesher's camera made for the render: the camera node or viewport, the renderer's
// camera type, output size and fov override, its physical and dome cameras and its stereo
// helper decide which mesher camera is built and from which view.
#pragma once
#include <cstdint>
#include <max/maxapi.h>
#include "MesherCamera.h"
#include "OceanMesherParams.h"
#include "PhysicalLensParams.h"

enum MesherCameraKind : int32_t {
  kMesherCameraDefault = 0,
  kMesherCameraPhysical = 1,
  kMesherCameraOrtho = 2,     // the renderer's camera type 7
  kMesherCameraLumoType = 3,  // the renderer's "camera_type"
  kMesherCameraDome = 4,
};

// Images grown by the dome's re-aim may not exceed this many pixels along either side.
constexpr int32_t kMaxDomeImageSide = 16384;

// The renderer's output size and fov override, read at time 0. A "camera_fov" that is not
// positive and finite leaves the override unapplied, with a log line.
void applyRendererOutputOverrides(bool useRendererOutputSize, bool isViewport, float& fov, float& focusDistance,
                                  int32_t& height, int32_t& width);
// A new camera of kind (1 to 4) over view, or null (another kind, an allocation failure, a dome
// with a plane axis outside 0-2).
MesherCamera* createMesherCameraOfKind(int32_t kind, CameraObject* camera, MesherView& view,
                                       const OceanMesherParams* mesher, float fov, int32_t axis, bool isOrthoView,
                                       float orthoScale, const PhysicalLensParams& lens);
// False when a tested row or column of the image hits the plane, misses it and hits it again.
bool checkPlaneCoverage(const MesherCamera* camera, int32_t axis, float value);
MesherCamera* createLumoTypeCamera(int32_t cameraType, const MesherView& view, float focusDistance, float zoom,
                                   int32_t axis, bool isOrthoView, float orthoScale, const OceanMesherParams* mesher);
