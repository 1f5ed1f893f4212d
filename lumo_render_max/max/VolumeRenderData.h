// VolumeRenderData: what a volume shader keeps between the preparations of its frames (node,
// textures, grid-to-world transforms, the time of the last preparation, fire lights, progress
// window). The host reads it in place behind the shader's host interface, so the field order
// and widths are the host's.
// Thread contract: the thread that prepares render data; render threads only read it.
#pragma once
#include <climits>
#include <cstdint>

#include <lumo/Transform.h>

#include "SolArray.h"
#include "volume/FireLightProps.h"

class VolumeShader;
class IVolumeShader3dsMax;
class INode;
class Texmap;
namespace SOLUtils {
class SolvaneProgressWnd;
}

// The shutter interval the host installs over the renderer's, in ticks.
struct MotionBlurOverride {
  int32_t on;
  int32_t start;
  int32_t end;
};
static_assert(sizeof(MotionBlurOverride) == 12, "the host's record");

struct VolumeRenderData {
  enum : int {
    kTextureSlots = 15,
    kEmissionTexture = 0,             // "etxt"
    kDiffuseTexture = 1,              // "dtxt"
    kTransparencyTexture = 2,         // "ttxt"
    kSurfaceTexture = 3,              // "stex"
    kDisplacementTexture = 6,         // "displ2"
    kEmissionTransparencyTexture = 11,  // "ettxt"
  };
  static constexpr int32_t kNoTime = INT32_MIN;

  VolumeRenderData(VolumeShader* shader, IVolumeShader3dsMax* hostInterface, INode* node, void* simData);
  // Frees the override record, deletes the progress window and frees both arrays.
  ~VolumeRenderData();
  VolumeRenderData(const VolumeRenderData&) = delete;
  VolumeRenderData& operator=(const VolumeRenderData&) = delete;

  VolumeShader* shader;
  IVolumeShader3dsMax* hostInterface;
  INode* node;    // may be null
  void* simData;  // the simulator's base object
  MotionBlurOverride* motionBlurOverride = nullptr;  // lumalloc block, installed by the host
  Texmap* textures[kTextureSlots] = {};
  LumoUtils::Transform mapToWorld;   // grid to world at shutter open
  LumoUtils::Transform objectToMap;  // inverse of the frame's grid transform
  int32_t preparedTime = kNoTime;
  SOLUtils::SolArray<INode*> fireLightNodes;
  SOLUtils::SolArray<FireLightProps> fireLights;
  SOLUtils::SolvaneProgressWnd* progressWindow = nullptr;  // owned
};
