// The volume shader's flag words: the bits of `flags`, of `objectFlags` (the node's global
// illumination, caustics and visibility switches) and the texture ids of SampleTexture.
#pragma once
#include <cstdint>

namespace VolumeFlag {
enum : uint32_t {
  kEmission = 0x1,
  kDiffuse = 0x2,
  kSingleStep = 0x4,          // render mode 2
  kIsosurface = 0x8,          // render mode 3
  kNotGeometry = 0x10,        // render modes outside 1 to 3
  kDisplaced = 0x20,
  kEmissionTexture = 0x40,
  kEmissionOpacityTexture = 0x80,
  kDiffuseTexture = 0x100,
  kOpacityTexture = 0x200,
  kSurfaceTexture = 0x400,
  kLightCache = 0x800,
  kJitter = 0x1000,
  kGridBound = 0x2000,
  kEmissionModulated = 0x4000,
  kEmissionOpacityModulated = 0x8000,
  kDiffuseModulated = 0x10000,
  kOpacityModulated = 0x20000,
  kStochasticBounces = 0x40000,   // "pmbounces"
  kIdentityTransforms = 0x80000,  // world-space shaders (particles)
  kInvertCutter = 0x100000,       // "invgizmo"
  kAtmosphere = 0x200000,
  kLinkedShader = 0x400000,       // particles: "nolqshadows"
  kStochasticPrimary = 0x1000000, // "pmprimary"
  kAdditionalLights = 0x4000000,  // "al_enable"
  kInstancedCopy = 0x8000000,     // made by the render object for one instanced node
};
// The flags of a released (or freshly constructed) shader.
constexpr uint32_t kReleased = kAtmosphere | kLightCache | kJitter;
}  // namespace VolumeFlag

namespace ObjectFlag {
enum : int {
  kGIGenerate = 0x1,
  kGIReceive = 0x2,
  kNoShadows = 0x4,
  kCausticsGenerate = 0x8,
  kCausticsReceive = 0x10,
  kHiddenFromCamera = 0x20,
  kHiddenFromReflections = 0x40,
  kHiddenFromRefractions = 0x80,
  kHiddenFromGI = 0x100,
};
// A released shader generates and receives global illumination.
constexpr int kReleased = kGIGenerate | kGIReceive;
}  // namespace ObjectFlag

namespace TextureId {
enum : int {
  kEmission = 0,         // "etxt"
  kDiffuse = 1,          // "dtxt"
  kOpacity = 2,          // "ttxt"
  kSurface = 3,          // "stex"
  kDisplacement0 = 4,
  kDisplacement1 = 5,
  kDisplacement = 6,     // "displ2"
  kEmissionOpacity = 11, // "ettxt"
};
}  // namespace TextureId
