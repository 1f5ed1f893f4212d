// VolumeShaderLumo::IlluminatorLumo: the renderer's illuminator of volume samples. Each ray
// record holds one: the shading context it serves, the child context it lights through, the
// light-select results of the grid light cache and its own, its shade data and the media that
// enclose a lit point.
// Thread contract: one illuminator per ray on one render thread; nothing in it is shared.
#pragma once
#include <cstdint>

#include <lumo/LightingResult.h>
#include <lumo/LumoContext.h>
#include <lumo/Vector.h>

#include "SolArray.h"
#include "VolumeShadeData.h"
#include "VolumeShaderLumo.h"
#include "volume/Illuminator.h"

class VolumeShaderLumo::IlluminatorLumo : public VolumeShader::Illuminator {
 public:
  // A renderer medium that encloses a lit point, with how often it was entered.
  struct EnclosingVolume {
    void* medium;
    int32_t count;
  };

  uint8_t childResultShared;  // the child context's shade result is borrowed from the host
  uint8_t cacheSelectValid;   // cacheSelect holds the grid light cache's light-select values
  uint8_t keepChildContext;
  int32_t normalChannel;      // render channels of normal, depth and shader tag; -1 none
  int32_t depthChannel;
  int32_t shaderChannel;
  LumoUtils::LumoContext* context;       // the shading context served; null: none
  LumoUtils::LumoContext* childContext;  // spawned from context for light evaluation
  LumoUtils::LightingResult cacheSelect;
  LumoUtils::LightingResult ownSelect;
  VolumeShadeData shadeData;
  SOLUtils::SolArray<EnclosingVolume> enclosingVolumes;

  // The marker of findEnclosingVolumes' probe casts.
  static constexpr float kProbeMarker[3] = {-1.0f, -2.0f, -4.0f};
  enum { kMaxProbeCasts = 100 };

  // Render-element bits of elementFlags beyond the twelve accumulators.
  enum : int {
    kElementShader = 0x100,      // 9th accumulator, channel 101
    kElementSelect = 0x200,      // 10th, channel 104, light select type 2
    kElementReflect = 0x800,     // 12th, channel 115
    kElementNormal = 0x1000,
    kElementDepth = 0x2000,
    kElementTag = 0x4000,
  };
  // The renderer channel id of each accumulator's bit (bit i of 0x1 to 0x800).
  static const int kElementChannelIds[kElementOutputs];

  IlluminatorLumo();
  // Serves context from the start (setContext).
  IlluminatorLumo(LumoUtils::LumoContext* forContext, bool keep);
  // A copy serves the same context with its own copies of the light-select colours (from the
  // same allocators; a copy that gets no array is empty). The child context stays with the
  // illuminator that spawned it: a copy starts without one, and assignment keeps the target's.
  IlluminatorLumo(const IlluminatorLumo& other);
  IlluminatorLumo& operator=(const IlluminatorLumo& other);
  // Releases the child context, frees the enclosing volumes and returns both light-select
  // arrays to their allocators.
  ~IlluminatorLumo() override;

  // Serves forContext (null: none): channel indices -1, the ray's kind and type from its ray
  // flags, a held child released, the own light select emptied onto the thread's allocator.
  void setContext(LumoUtils::LumoContext* forContext, bool keep);
  // Gives the child context back (and the shade result it borrowed).
  void releaseChild();

  // The renderer's direct light (and GI, for a GI-receiving node) at grid point p times colour,
  // through a child context and a white BRDF; light-select values go to selectTarget (the grid
  // light cache's record) or, unless the child is kept, into the own light select.
  LumoUtils::Color& illuminate(LumoUtils::Color& out, const LumoUtils::Vector& p,
                               const LumoUtils::Color& colour, LightSampleArray* samples,
                               LumoUtils::LightingResult* selectTarget) override;
  // Collects the renderer media that enclose the world point into enclosingVolumes, from at most
  // 100 probe casts of child along one diagonal and the renderer's global media; the child's
  // ray fields are restored.
  void findEnclosingVolumes(const LumoUtils::Vector& point, LumoUtils::LumoContext& child);
  // Rescales colour, seen at distance along a camera ray inside media, from the transmittance
  // the renderer applies at the context's reference distance to the one at distance.
  void attenuateByMedia(LumoUtils::AColor& colour, float distance) override;
  // The ray leaves through the cutter: with one medium around the ray and the leaving point
  // outside the liquid, the ray behind the cutter face is traced into the record (done, opaque)
  // and false ends the march. time: the motion blend of the cutter transforms (world to cutter
  // at open and close); delta: the ray's world direction, from the context's ray origin; the
  // shade data and the flag are not needed here.
  // Always writes the ray's largest weight channel, whether it is a caustics ray and how many
  // contexts of its chain shade this volume as reflection or refraction rays.
  bool traceThroughCutter(const void* shadeData, float time, int flag, RayMarchContext* record,
                          const SOLUtils::SolKDTree* cutterTree,
                          const LumoUtils::Transform* cutterTransforms,
                          const VolumeShader* liquidShader, SolvaneFrameData* liquidFrame,
                          const LumoUtils::Vector& delta, int& caustics, int& reflectionDepth,
                          float& weight) override;
  // Reflection and refraction rays of an isosurface hit (world space): skip, refract asked,
  // weight factor, cosine of the incoming direction with the normal, hit point, normal,
  // incoming and reflected directions, depth and maximum depth, weight threshold, spare flags,
  // roughness of the refraction, then (unused here) the record and liquid, the Fresnel
  // reflectance, the refraction's weight scale and its bending index; outputs: the caller's
  // weight, the spare environment flag, the refracted flag, reflected and refracted colours.
  bool traceSecondaryRays(bool skip, bool refract, float factor, float cosine,
                          const LumoUtils::Vector& hitPos, const LumoUtils::Vector& normal,
                          const LumoUtils::Vector& direction, const LumoUtils::Vector& reflected,
                          int depth, int maxDepth, float threshold, int rayFlags,
                          float roughness, RayMarchContext* record,
                          const VolumeShader* liquidShader, SolvaneFrameData* liquidFrame,
                          float fresnel, float scale, float index,
                          LumoUtils::AColor& rayWeightInOut, uint8_t& addEnvironment,
                          uint8_t& refracted, LumoUtils::Color& reflectColour,
                          LumoUtils::Color& refractColour) override;
  int getRayDepth() override;
  // The renderer's sampler value for the context's sample state; the base generator without.
  float getRandom() override;
  void setShader(VolumeShader* forShader) override;
  // Decides which render elements this sample collects and clears their accumulators.
  void beginShade() override;
  // Writes the light-select values and render elements into the context's results. Nothing
  // to write without a context, or when there are no own light-select colours, no light-select
  // element and no render-channel result.
  void endShade() override {
    if (context && (ownSelect.colors || (elementFlags & kElementSelect) || context->channels))
      writeShadeResults(*context);
  }
  // The work of endShade.
  void writeShadeResults(LumoUtils::LumoContext& c);
  void getRayKind(int& caustics, int& reflectOrRefract) override;
  void projectToScreen(LumoUtils::Vector& P, LumoUtils::Vector& Q, LumoUtils::Vector& R,
                       LumoUtils::Vector& S) override;
  void getCameraParams(CameraParams& out) override;
  bool isRayWeightZero() override;
  // Scales the render-channel result and the own light select by factor.
  void scaleLightResults(float factor, float second, float third) override;
  // Adds weight times the current per-light results into the own light select.
  void addLightResult(const LumoUtils::AColor& weight) override;

  // The normal in the camera frame of the context (its camera-plane vectors and view
  // direction), unit length.
  static LumoUtils::Vector transformNormalToView(const LumoUtils::Vector& normal,
                                                 const LumoUtils::LumoContext& context);
  // Routes one contribution of a light-select type (2 or 3; others only through the ray's
  // indices) into the context's light-select channels or render-channel result.
  static void distributeLightSelect(LumoUtils::LumoContext& context, int type,
                                    const LumoUtils::AColor& colour,
                                    const LumoUtils::AColor& second,
                                    const LumoUtils::AColor& third);
  // What the light type adds to that: its light-select channel and the per-light tables (the
  // current build), or nothing (the previous build, whose SDK has neither).
  static void distributeTypedLightSelect(LumoUtils::LumoContext& context, int type,
                                         const LumoUtils::AColor& colour);

 private:
  void copyFrom(const IlluminatorLumo& other);

  int32_t randomDraws;  // sampler dimensions used since the context was set
  // setShader's last shader and the primitive it is (null: not one), until the context is set.
  VolumeShader* primitiveOfShader;
  const LumoUtils::GenericPrimitive* shaderPrimitive;
};
