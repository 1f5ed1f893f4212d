// The state of one ray segment through a volume shader: the grid ray, where the march stands
// and what its last step found. Marches, point shading, the isosurface search, the particle
// modes and the atmospheric walks all work on it.
// Thread contract: a context belongs to the ray that owns it and to that ray's thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include <lumo/AColor.h>
#include <lumo/Color.h>
#include <lumo/Vector.h>

#include "GridRay.h"

class VolumeShader;

struct RayMarchContext {
  enum : uint32_t {
    kDone = 0x1,        // the march reached the end of the segment
    kShading = 0x2,     // the ray wants colour (clear for shadow rays)
    kVelocity = 0x4,    // `velocity` holds a recorded velocity
    kNoLighting = 0x8,  // report opacity and emission only; shading waits for shadePoint
    kReMarch = 0x10,    // a march re-run from shadePoint
  };
  // Side flags of the isosurface search.
  enum : int32_t { kSideInside = 1, kSideOutside = 2, kSideUnknown = 3 };

  // The leading part, flags to worldScale: everything a march reads or writes. The particle
  // shader saves and restores it per thread (savedSize).
  uint32_t flags;
  VolumeShader* shader;
  float dirLength;      // |direction|
  float invDirLength;   // 1 / dirLength: ray parameter per unit of grid length
  LumoUtils::AColor emission;
  LumoUtils::AColor opacity;
  RayVector origin;
  RayVector direction;
  RayVector invDirection;
  int32_t dirSigns;
  float t;              // current (entry) parameter
  float tEnd;           // end (exit) parameter
  float step;           // the ray record's step, in ray parameter units
  float threshold;      // stochastic threshold, or the furthest parameter found empty
  LumoUtils::Color transmittance;
  LumoUtils::Vector samplePos;
  float stepLength;     // world length of the last step
  float fireOpacityUsed;
  float invOpacity;
  float time;           // motion-blur time of the last sample
  LumoUtils::Vector velocity;
  float rayWeight;
  int32_t insideSphere;
  int32_t previousSphere;
  RayMarchContext* next;  // the volume segment list; marches leave it alone
  float worldScale;     // world length of one unit of grid length along this ray

  // Surface state of the renderer binding's isosurface intersection.
  int32_t restartCount;
  int32_t sideFlags;
  LumoUtils::Vector normal;
  uint8_t cameFromThisVolume;
  uint8_t cutterNormal;

  // Takes the ray (origin, direction, inverse, sign mask, t, tEnd, step) and the shader;
  // flags 0; dirLength, invDirLength and worldScale from the direction and the shader's
  // gridUnitWorldSize. clear also zeroes threshold, transmittance, samplePos, stepLength,
  // fireOpacityUsed, invOpacity and time.
  void init(const GridRay& ray, VolumeShader* forShader, bool clear);

  // The ray part as a record.
  GridRay gridRay() const;
};

// Bytes of the leading part, flags to worldScale.
constexpr size_t kRayMarchContextSavedSize =
    offsetof(RayMarchContext, worldScale) + sizeof(float);
