// ParticleRenderData: the particle shader's per-frame render record, read and written in place
// by the host (field order and widths are shared with it), and the collection job body.
// Thread contract: written on the thread that prepares the frame; collectJob runs on job threads
// and only reads the record and the prepared collection settings.
#pragma once
#include <cstddef>
#include <cstdint>

#include <lumo/Transform.h>

class INode;
class Texmap;
class HostParticleShader;
class ParticleShaderCommon;
struct VolumeRenderParams;
namespace SOLUtils {
class Job;
class SolvaneProgressWnd;
}  // namespace SOLUtils

// The host's motion-blur interval that overrides the renderer's.
struct MotionBlurOverride {
  int32_t on;
  int32_t start;
  int32_t end;
};

struct ParticleRenderData {
  void* reserved = nullptr;
  INode* node = nullptr;
  void* simData = nullptr;
  MotionBlurOverride* motionBlurOverride = nullptr;  // owned
  Texmap* reflMap = nullptr;
  Texmap* envMap = nullptr;
  Texmap* colorMap = nullptr;
  int32_t time = 0;
  LumoUtils::Transform mapToWorld = identity();
  LumoUtils::Transform objectToMap = identity();
  float mapBox[6] = {0, 0, 0, 1, 1, 1};
  SOLUtils::SolvaneProgressWnd* progressWindow = nullptr;  // owned

  // One job of a collection pass over the host's current source, with the settings that
  // buildPerFrameData read before the jobs started.
  static void collectJob(SOLUtils::Job* job, ParticleShaderCommon* common,
                         HostParticleShader* host, VolumeRenderParams* params);

  static LumoUtils::Transform identity() {
    LumoUtils::Transform t;
    t.m.f[0] = LumoUtils::Vector(1, 0, 0);
    t.m.f[1] = LumoUtils::Vector(0, 1, 0);
    t.m.f[2] = LumoUtils::Vector(0, 0, 1);
    t.offs = LumoUtils::Vector(0, 0, 0);
    return t;
  }
};

static_assert(offsetof(ParticleRenderData, node) == 8, "host layout");
static_assert(offsetof(ParticleRenderData, motionBlurOverride) == 24, "host layout");
static_assert(offsetof(ParticleRenderData, colorMap) == 48, "host layout");
static_assert(offsetof(ParticleRenderData, time) == 56, "host layout");
static_assert(offsetof(ParticleRenderData, mapToWorld) == 60, "host layout");
static_assert(offsetof(ParticleRenderData, objectToMap) == 108, "host layout");
static_assert(offsetof(ParticleRenderData, mapBox) == 156, "host layout");
static_assert(offsetof(ParticleRenderData, progressWindow) == 184, "host layout");
static_assert(sizeof(ParticleRenderData) == 192, "host layout");
