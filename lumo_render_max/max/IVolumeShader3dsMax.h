// IVolumeShader3dsMax: the volume shader as the host and the render bridge drive it, 17
// operations in table order. The defaults of the abstract interface: the fire-light and
// set-up operations do nothing, prepareLighting answers true, matchesFireLight false; the
// others are pure.
// Thread contract: prepared on the thread that prepares rendering; matchesFireLight from render
// threads.
#pragma once
#include <cstdint>
#include <lumo/Box.h>

class ISimulatorParams;
class ISolvaneFXVolRendSampler;
class INode;
class Matrix3;
class LightLumoInstanceMax;
struct VolumeRenderData;
namespace LumoUtils {
class LumoContext;
}

class IVolumeShader3dsMax {
 public:
  virtual ~IVolumeShader3dsMax() = default;                                      // 0
  virtual ISolvaneFXVolRendSampler* getVolRendSampler() = 0;                     // 1
  virtual VolumeRenderData* getRenderData() = 0;                                 // 2
  virtual LumoUtils::Box getBoundingBox() = 0;                                   // 3
  virtual int buildTransparencyMap() = 0;                                        // 4
  // Non-zero: aborted or failed.
  virtual uint8_t calcMotionBlurGrid(int arg) = 0;                               // 5
  virtual void createFireLightNode(ISimulatorParams*) {}                         // 6
  virtual bool prepareLighting(ISimulatorParams*, int) { return true; }          // 7
  virtual void clearFireLight() {}                                               // 8
  virtual void setTransforms(bool, const Matrix3*, const Matrix3*) {}            // 9
  virtual void checkRenderSettings(ISimulatorParams*, bool) {}                   // 10
  virtual void readNodeProperties(INode*) {}                                     // 11
  virtual void prepareThreadData(bool) {}                                        // 12
  virtual LightLumoInstanceMax* createLightInstance() { return nullptr; }        // 13
  virtual bool matchesFireLight(const LumoUtils::LumoContext*, int*) { return false; }  // 14
  virtual bool getMotionBlurSettings(int t, INode* node, const int32_t* override, int* start, int* end,
                                     bool* hasVelocityElement) = 0;              // 15
  virtual Matrix3* getSimulatorTransform(Matrix3* out, INode* node, int t) = 0;  // 16
};
