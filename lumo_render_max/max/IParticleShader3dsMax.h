// IParticleShader3dsMax: the particle shader as the host and the render bridge drive it, 17
// operations in table order. The defaults of the abstract interface: printMessage,
// readNodeProperties, createLightInstance and the frame operations do nothing, checkRenderer
// sets both flags, getRenderObject answers null; the others are pure.
// Thread contract: driven from the thread that prepares rendering; printMessage from any thread.
#pragma once
#include <cstdint>

class INode;
class ISolvaneFXVolRendSampler;
class ISolvaneFXParticleRendData;
class LightLumoInstanceMax;
class ParticleShaderCommon;
class ParticleShaderLumoObjectMax;
struct ParticleRenderData;

class IParticleShader3dsMax {
 public:
  virtual ~IParticleShader3dsMax() = default;                                        // 0
  virtual ISolvaneFXVolRendSampler* getVolRendSampler() = 0;                         // 1
  virtual ISolvaneFXParticleRendData* getParticleRendData() = 0;                     // 2
  virtual ParticleRenderData* getRenderData() = 0;                                   // 3
  virtual ParticleShaderCommon* getParticleShaderCommon() = 0;                       // 4
  virtual void releaseFrameData() = 0;                                               // 5
  virtual void printMessage(const char*) {}                                          // 6
  virtual void readNodeProperties(INode*) {}                                         // 7
  virtual void checkRenderer(bool* showProgress, bool* showWarnings) {               // 8
    *showProgress = true;
    *showWarnings = true;
  }
  virtual LightLumoInstanceMax* createLightInstance() { return nullptr; }            // 9
  virtual ParticleShaderLumoObjectMax* getRenderObject() { return nullptr; }         // 10
  virtual void releaseRenderObject() {}                                              // 11
  virtual void prepareFrame(int) {}                                                  // 12
  virtual void resetBounds() {}                                                      // 13
  virtual void updateBoundingBox() {}                                                // 14
  virtual bool getMotionBlurSettings(int t, INode* node, const int32_t* override, int* start,
                                     int* end, bool* hasVelocityElement) = 0;        // 15
  virtual void updateCameraType() = 0;                                               // 16
};
