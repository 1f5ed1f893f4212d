// ParticleShaderLumo: the particles of a simulator node as a volume primitive of the renderer.
// It is a VolumeShaderLumo whose march dispatches by render mode (fog through the core march,
// points, spheres), carries the ParticleShaderCommon with the frame's particles and trees, and
// shows them to the host through ISolvaneFXParticleRendData.
// Thread contract: render threads march and shade at once, each in its own thread slot (by the
// illuminator's thread index); filling, bounds and release run while nothing renders.
#pragma once
#include <atomic>
#include <cstdint>

#include "VolumeShaderLumo.h"
#include "particles/ISolvaneFXParticleRendData.h"
#include "particles/ParticleShaderCommon.h"

class ParticleShaderLumo : public VolumeShaderLumo,
                           public ParticleShaderCommon,
                           public ISolvaneFXParticleRendData {
 public:
  ParticleShaderLumo();
  ~ParticleShaderLumo() override;
  ParticleShaderLumo(const ParticleShaderLumo&) = delete;
  ParticleShaderLumo& operator=(const ParticleShaderLumo&) = delete;

  // Logs the statistics and frees the frame's particles, trees and liquid frame (the one
  // registry reference handed over with it), then releases the volume shader.
  void releaseParticles();
  // The primitive's box from the particle bounds; the shade instance follows the liquid's node.
  void updateBounds();

  // VolumeShader slots.
  LumoUtils::Color& getDiffuseColor(LumoUtils::Color& out, const VolumeSample& s) override;
  bool isLinkedShader(const VolumeShader* shader) override;
  int marchRay(RayMarchContext& record, Illuminator& illum, float time, bool firstStep,
               LumoUtils::Color* out) override;
  void shadePoint(RayMarchContext& record, Illuminator& illum, float time, bool flag) override;
  int marchRayStochastic(RayMarchContext& record, Illuminator& illum, float time,
                         bool firstStep) override;

  // ISolvaneFXParticleRendData.
  int getParticleCount() override { return getRendParticleCount(); }
  bool hasChannel(const char* name) override { return hasRendChannel(name); }
  bool getChannel(const char* name, void* out) override { return getRendChannel(name, out); }

  // The point-mode march (mode 3) and the sphere-mode shading (modes 0 to 2) of one segment:
  // 1 when the record holds a sample, 0 when the ray passes. saved: the record was put aside
  // for a later shadePoint.
  int marchPoints(VolumeShader* shader, RayMarchContext& record, Illuminator& illum,
                  bool firstStep, bool saved, LumoUtils::Color* out);
  int shadeSpheres(VolumeShader* shader, RayMarchContext& record, Illuminator& illum, float time,
                   bool firstStep, bool saved, LumoUtils::Color* out);

 protected:
  enum : uint32_t { kLogThreadIndex = 0x1, kLogPointMarch = 0x2, kLogSphereShading = 0x4 };
  // True for the first caller that asks for this log bit.
  bool firstLog(uint32_t bit) { return !(loggedOnce.fetch_or(bit) & bit); }
  // The thread slot of an illuminator, or -1 (logged once) outside 0..255.
  int threadSlot(const Illuminator& illum);
  // Ends the segment: the ray passes to its end distance.
  static int passThrough(RayMarchContext& record);
  // The particles' diffuse colour at world point p: the shader's colour, or the colour map's
  // (in the linked liquid's grid space when there is one).
  LumoUtils::Color particleColour(VolumeShader* shader, const LumoUtils::Vector& p);

 private:
  std::atomic<uint32_t> loggedOnce{0};
};
