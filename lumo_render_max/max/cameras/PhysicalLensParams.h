// PhysicalLensParams: the lens of a physical camera as the mesher cameras take it, and the
// readers that fill it from the renderer's physical camera or from 3ds Max's.
#pragma once
#include <cstdint>
#include <max/object.h>

struct PhysicalLensParams {
  float lensTilt = 0.0f;     // vertical
  float lensHorTilt = 0.0f;  // horizontal
  float horizontalShift = 0.0f;
  float verticalShift = 0.0f;
  float zoom = 1.0f;
  float aperture = 1.0f;
  float focusDistance = 1800.0f;
  int32_t bladesCount = 0;      // 0: a round aperture
  float bladesRotation = 0.0f;  // radians
  float centerBias = 0.0f;
  float anisotropy = 0.0f;
};

#define LUMO_PHYSICAL_CAMERA_CLASS_ID Class_ID(0x405e3feeu, 0x4f6513beu)
#define LUMO_DOME_CAMERA_CLASS_ID Class_ID(0x1d04418du, 0x4e486c84u)

// The renderer's physical camera: fills lens from its parameters at t (a missing parameter
// keeps its value) and answers true; another class id answers false and leaves lens alone.
bool readLumoPhysicalCameraParams(TimeValue t, CameraObject* camera, Class_ID classId, PhysicalLensParams& lens);
// 3ds Max's physical camera, through its lens queries at t; false for another class id or no
// object.
bool readMaxPhysicalCameraParams(TimeValue t, CameraObject* camera, Class_ID classId, PhysicalLensParams& lens);
