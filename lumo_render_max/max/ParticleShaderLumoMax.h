// ParticleShaderLumoMax: the particle shader of one particle shader node as the host drives it:
// the renderer's particle shader with the host interface as its last base, followed by the
// render record the host reads in place, the host's object and the light instance.
// Thread contract: SampleTexture, isLinkedShader, getHostObject and bindContext run on render
// threads at once; everything else on the thread that prepares rendering while nothing renders.
#pragma once
#include <cstddef>
#include <new>

#include "lumo/ParticleShaderLumo.h"
#include "max/IParticleShader3dsMax.h"
#include "max/ParticleRenderData.h"

class HostParticleShader;

class ParticleShaderLumoMax : public ParticleShaderLumo, public IParticleShader3dsMax {
 public:
  ParticleShaderLumoMax(INode* node, void* simData, HostParticleShader* host);
  // Deletes the host's cached render object first and clears the host's pointer to it.
  ~ParticleShaderLumoMax() override;

  // On the renderer allocator.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // IParticleShader3dsMax.
  ISolvaneFXVolRendSampler* getVolRendSampler() override;
  ISolvaneFXParticleRendData* getParticleRendData() override;
  ParticleRenderData* getRenderData() override { return &renderData; }
  ParticleShaderCommon* getParticleShaderCommon() override;
  void releaseFrameData() override { releaseParticles(); }
  // At level 0 through the renderer's progress callback; nothing without one.
  void printMessage(const char* text) override;
  void readNodeProperties(INode* node) override;
  void checkRenderer(bool* showProgress, bool* showWarnings) override;
  // A new light instance for the node outside the geometry modes, replacing the one made
  // before; null otherwise.
  LightLumoInstanceMax* createLightInstance() override;
  ParticleShaderLumoObjectMax* getRenderObject() override;
  void releaseRenderObject() override;
  // The preparation of the frame, when the node renders and the host is ready for it.
  void prepareFrame(int t) override;
  void resetBounds() override { updateBounds(); }
  void updateBoundingBox() override { computeMotionBBox(true); }
  bool getMotionBlurSettings(int t, INode* node, const int32_t* override, int* start, int* end,
                             bool* hasVelocityElement) override;
  // The footprint follows the view unless the renderer's "camera_type" says otherwise.
  void updateCameraType() override;

  // VolumeShaderLumo.
  void bindContext(LumoUtils::LumoContext& context) override;

  // VolumeShader: progress through the shader's own window (nothing off a UI thread), the
  // frame's three maps, the liquid link and the host objects.
  LumoUtils::ProgressCallback* startProgress() override;
  void setProgressText(const char* text) override;
  bool setProgress(int64_t done, int64_t total) override;
  void endProgress() override;
  // Index 0 reflection, 1 environment, 2 colour map; alpha is always 1.
  LumoUtils::AColor SampleTexture(int index, const LumoUtils::Vector& p, const LumoUtils::Vector& q) override;
  bool isLinkedShader(const VolumeShader* other) override;
  // 1: the simulator data; any other index: the node.
  void* getHostObject(int which) override;

  // The job set: one collection job.
  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "ParticleShaderLumoMax"; }

  ParticleRenderData renderData;
  HostParticleShader* hostObject;      // the host's
  LightLumoInstanceMax* lightInstance;  // owned: replaced by each createLightInstance
};
