// VolumeShader::Illuminator: the lighting callback of the volume shader core. The renderer
// binding derives from it; the base holds the per-ray fields that the core and the binding
// share and answers every slot with nothing, zero or false (illuminate alone is pure).
// Thread contract: one illuminator per ray and rendering thread; nothing in it is shared.
#pragma once
#include <cstdint>

#include <lumo/AColor.h>
#include <lumo/Color.h>
#include <lumo/Transform.h>
#include <lumo/Vector.h>

#include "VolumeShader.h"

namespace LumoUtils {
struct LightingResult;
}

class VolumeShader::Illuminator {
 public:
  // rayKindFlags.
  enum : int {
    kRayDirectLight = 0x1,       // light directly even with the light cache
    kRayCacheFill = 0x2,         // the light cache evaluates a cell
    kRayCacheCell = 0x4,         // ... with the cell's own seed
    kRayIndirect = 0x8,          // not a camera ray (a secondary diffuse bounce)
    kRayThisVolume = 0x10,       // the context already shades the volume set by setShader
    kRayCaustics = 0x20,
    kRaySecondary = 0x40,        // secondary bounce or the renderer's pass 3
    kRaySeesVolumesNoGI = 0x80,
    kRayReduced = 0x100,
    kRayShadow = 0x200,          // reduced-quality (shadow) ray
    kRayMarchNormal = 0x1000,    // a march normal was recorded
  };
  // rayTypeFlags, tested against the shader's objectFlags visibility bits.
  enum : int {
    kTypeCamera = ObjectFlag::kHiddenFromCamera,
    kTypeReflection = ObjectFlag::kHiddenFromReflections,
    kTypeRefraction = ObjectFlag::kHiddenFromRefractions,
  };
  enum { kOutputs = 15, kElementOutputs = 12 };

  // The renderer camera as getCameraParams reports it.
  struct CameraParams {
    LumoUtils::Vector axes[3];  // the two screen axes, then the view axis
    LumoUtils::Vector position;
    float pixelSizeFactor;      // angular pixel size (0 for orthographic cameras)
    float pixelSizeOffset;      // orthographic pixel size (0 otherwise)
    uint8_t valid;
  };

  int threadIndex;
  int elementFlags;       // output n is wanted when bit n is set
  int rayKindFlags;
  int rayTypeFlags;       // the object mask
  float screenX;          // the ray's screen position, for log lines (-1 unknown)
  float screenY;
  int sampleOffset;       // added to the sample index for light sampling
  float timeScale;        // of the velocity output
  uint32_t seed;          // state of getRandom's generator
  VolumeShader* shader;
  LumoUtils::AColor rayWeight;
  LumoUtils::AColor selectColour;
  float rayRandom;        // in [0, 1): jitter and stochastic threshold
  LumoUtils::AColor transmittance;  // in front of the current step
  LumoUtils::AColor diffuseGiven;   // the diffuse colour handed to lighting
  LumoUtils::AColor elements[kElementOutputs];  // outputs 0x1 to 0x800
  LumoUtils::AColor marchNormal;    // output 0x1000
  LumoUtils::AColor sampleDepth;    // output 0x2000
  LumoUtils::AColor sampleTag;      // output 0x4000
  CameraParams camera;

  Illuminator();
  Illuminator(const Illuminator&) = default;
  Illuminator& operator=(const Illuminator&) = default;

  virtual ~Illuminator();
  // The light arriving at grid position p times colour, into out.
  virtual LumoUtils::Color& illuminate(LumoUtils::Color& out, const LumoUtils::Vector& p,
                                       const LumoUtils::Color& colour,
                                       LightSampleArray* samples,
                                       LumoUtils::LightingResult* selectTarget) = 0;
  virtual int getRayDepth();
  // The next value in [0, 1) of the generator seeded by `seed`.
  virtual float getRandom();
  virtual void setShader(VolumeShader* forShader);
  virtual void beginShade();
  virtual void endShade();
  // Scales colour by the renderer's media over distance.
  virtual void attenuateByMedia(LumoUtils::AColor& colour, float distance);
  // A ray that leaves through a cutter: false when the trace ended the march (the record then
  // holds the traced colour).
  virtual bool traceThroughCutter(const void* shadeData, float time, int flag,
                                  RayMarchContext* record, const SOLUtils::SolKDTree* cutterTree,
                                  const LumoUtils::Transform* cutterTransforms,
                                  const VolumeShader* liquidShader, SolvaneFrameData* liquidFrame,
                                  const LumoUtils::Vector& delta, int& caustics,
                                  int& reflectionDepth, float& weight);
  // Reflection and refraction rays of an isosurface hit; false when none was traced.
  virtual bool traceSecondaryRays(bool through, bool refracted, float weight, float cosine,
                                  const LumoUtils::Vector& hitPos,
                                  const LumoUtils::Vector& normal,
                                  const LumoUtils::Vector& direction,
                                  const LumoUtils::Vector& reflected, int depth, int bounces,
                                  float minWeight, int rayFlags, float roughness,
                                  RayMarchContext* record, const VolumeShader* liquidShader,
                                  SolvaneFrameData* liquidFrame, float reflectance, float cosT,
                                  float sin2T, LumoUtils::AColor& rayWeightInOut,
                                  uint8_t& addEnvironment, uint8_t& secondColour,
                                  LumoUtils::Color& colour1, LumoUtils::Color& colour2);
  virtual void getRayKind(int& caustics, int& reflectOrRefract);
  // Position (P, Q) and direction (R, S) differentials along the two screen axes.
  virtual void projectToScreen(LumoUtils::Vector& P, LumoUtils::Vector& Q, LumoUtils::Vector& R,
                               LumoUtils::Vector& S);
  virtual void getCameraParams(CameraParams& out);
  virtual bool isRayWeightZero();
  virtual void scaleLightResults(float factor, float second, float third);
  virtual void addLightResult(const LumoUtils::AColor& weight);

  // The renderer's attenuation of a segment's emission at the segment's position.
  void attenuateEmission(LumoUtils::AColor& emission, const RayMarchContext& segment) {
    attenuateByMedia(emission, segment.t);
  }
  // The output of one output flag bit (0x1 to 0x4000); null for anything else.
  LumoUtils::AColor* output(int flagBit);
};
