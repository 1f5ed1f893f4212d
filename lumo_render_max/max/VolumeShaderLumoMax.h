// VolumeShaderLumoMax: the volume shader of one simulator node as the host drives it: the
// renderer's volume primitive with the host interface as its last base, followed by the render
// data the host reads in place and the shader's render and light instances.
// Thread contract: SampleTexture, getVelocity, getHostObject, hasTexture, shadeSurface and
// bindContext run on render threads at once; everything else on the preparing thread while
// nothing renders.
#pragma once
#include <cstddef>
#include <new>

#include "lumo/VolumeShaderLumo.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/VolumeRenderData.h"

class VolumeShaderLumoInstanceMax;

class VolumeShaderLumoMax : public VolumeShaderLumo, public IVolumeShader3dsMax {
 public:
  // node and simData may be null. Without a render instance (the 3ds Max heap refused it) the
  // shader prepares but hands the renderer nothing.
  VolumeShaderLumoMax(INode* node, void* simData);
  ~VolumeShaderLumoMax() override;

  // On the renderer allocator.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // IVolumeShader3dsMax.
  ISolvaneFXVolRendSampler* getVolRendSampler() override;
  VolumeRenderData* getRenderData() override { return &renderData; }
  LumoUtils::Box getBoundingBox() override;
  int buildTransparencyMap() override;
  uint8_t calcMotionBlurGrid(int arg) override;
  // The host's fire-light object for the simulator, with its scene light node, when the fire
  // lights the scene; none in a preview render.
  void createFireLightNode(ISimulatorParams* sim) override;
  // The frame's fire lights and self-illumination; false, with the render aborted once and no
  // gathered lights, when a pass was cancelled.
  bool prepareLighting(ISimulatorParams* sim, int t) override;
  void clearFireLight() override { fireLight = nullptr; }
  // World box over the shutter, the shade instance's object transforms, the object box (0, 0,
  // 0)-(1, 1, 1).
  void setTransforms(bool moblur, const Matrix3* open, const Matrix3* close) override;
  // The messages about renderer settings that do not suit the volume (1, 15, 9); message 9's
  // light-cache flag is cleared even when quiet.
  void checkRenderSettings(ISimulatorParams* sim, bool quiet) override;
  void readNodeProperties(INode* node) override;
  // Points the generator at the render instance and, withRenderer, makes one thread buffer per
  // render thread of the current renderer.
  void prepareThreadData(bool withRenderer) override;
  // A new light instance for the node outside the geometry modes, replacing the one made
  // before; null otherwise.
  LightLumoInstanceMax* createLightInstance() override;
  bool getMotionBlurSettings(int t, INode* node, const int32_t* override, int* start, int* end,
                             bool* hasVelocityElement) override;
  Matrix3* getSimulatorTransform(Matrix3* out, INode* node, int t) override;
  // Whether the light the context samples is this shader's fire light and on; *lightOff = 1
  // when it is the fire light but switched off.
  bool matchesFireLight(const LumoUtils::LumoContext* context, int* lightOff) override;

  // VolumeShaderLumo.
  void shadeSurface(LumoUtils::LumoContext& context) override;
  // The light instance outside the geometry modes, else the render instance, to the context's
  // 3ds Max shading context; nothing without either.
  void bindContext(LumoUtils::LumoContext& context) override;

  // VolumeShader: progress through the shader's own window (nothing off a UI thread), the host's
  // texture maps, the velocity frame and the host objects.
  LumoUtils::ProgressCallback* startProgress() override;
  void setProgressText(const char* text) override;
  bool setProgress(int64_t done, int64_t total) override;
  void endProgress() override;
  LumoUtils::AColor SampleTexture(int textureId, const LumoUtils::Vector& texCoords,
                                  const LumoUtils::Vector& gridPos) override;
  bool hasTexture(int textureId) override;
  bool isLinkedShader(const VolumeShader*) override { return false; }
  LumoUtils::Vector getVelocity(const LumoUtils::Vector& gridPos) override;
  // 1: the simulator data; any other index: the node.
  void* getHostObject(int index) override;

  VolumeRenderData renderData;
  VolumeShaderLumoInstanceMax* renderInstance;  // owned; null when it could not be made
  LightLumoInstanceMax* lightInstance;          // owned: replaced by each createLightInstance
  void* fireLight;                              // the host's fire-light object, the scene's
};
