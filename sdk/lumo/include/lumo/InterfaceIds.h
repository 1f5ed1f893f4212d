// Interface and type identifiers of the renderer SDK that shading code asks for.
#pragma once
#include <cstdint>

namespace LumoUtils {

enum : uint32_t {
  kIdDefaultShadeInstance = 0xFFFF0001u,  // "EXT_DEFAULT_SHADE_INSTANCE"
  kIdDefaultShadeData = 0xFFFF0002u,      // "EXT_DEFAULT_SHADE_DATA"
  kIdBSDF = 0x77770020u,                  // "EXT_BSDF"
  kIdObjectShadeInstance = 0x77915061u,   // "EXT_OBJECT_SHADE_INSTANCE"
  kIdReferencedSurface = 0x77A1300Cu,     // "EXT_REFERENCED_SURFACE"
  kIdLightList = 0x7792B1E4u,             // "EXT_LIGHT_LIST"
};

// Interfaces of the renderer object (LumoCore), asked by 64-bit id.
enum : uint64_t {
  kIdRenderElementList = 0x7783DEF9u,
  // The scene-instancing interface, newest first; each also answers the instanced transform.
  kIdInstancing2018b = 0x2018191203ull,
  kIdInstancing2018a = 0x2018310523ull,
  kIdInstancing2016 = 0x2016020123ull,
  kIdInstancing2014 = 0x2014071721ull,
};

// Ray-type flags of a shading context.
enum : uint64_t {
  kRayCamera = 1,
  kRayReflect = 2,
  kRayRefract = 4,
  kRayShadow = 8,
  kRayGI = 0x10,
  kRayCaustics = 0x20,
};

}  // namespace LumoUtils
