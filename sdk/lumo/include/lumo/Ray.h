// The ray server's ray and the hit record a geometry generator fills for the nearest hit.
// Plain data owned by the thread that traces the ray.
#pragma once
#include <cstdint>
#include "Vector.h"

class PluginBase;

namespace LumoUtils {

class LumoContext;
class GenericPrimitive;
class Shadeable;
class LumoShadeInstance;
class LumoShadeData;

struct Ray {
  Vector origin{0, 0, 0};
  Vector direction{0, 0, 1};  // world space; not necessarily of unit length
  float tMin = 0;
  float tMax = 1e18f;
  float tHit = 1e18f;  // distance of the closest hit so far
  LumoContext* context = nullptr;
  GenericPrimitive* hitPrimitive = nullptr;  // set by the primitive that reports the closest hit
  void* hitObject = nullptr;
};

struct HitRecord {
  GenericPrimitive* primitive = nullptr;
  Shadeable* shadeable = nullptr;
  LumoShadeInstance* shadeInstance = nullptr;
  LumoShadeData* shadeData = nullptr;
  void* instanceData = nullptr;
  void* reserved = nullptr;  // always 0
  void* hitObject = nullptr;
  float distance = 0;
  Vector point{0, 0, 0};
  int index64 = 0;  // the 64-way slot index of the shading context
  Vector geometricNormal{0, 0, 1};
  Vector normal{0, 0, 1};
};

}  // namespace LumoUtils
