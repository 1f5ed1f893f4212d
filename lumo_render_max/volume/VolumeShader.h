// The renderer-independent volume shader: render parameters and flags, the render channel
// slots bound to a frame's grid channels, the world-to-grid transforms at shutter open and
// close, the grid light cache and the maps of the pre-render passes. Its virtual table is the
// sampling and shading interface that the renderer binding and the render bridge override.
// Thread contract: prepared and released on one thread; while rendering, read-only, so the
// const operations and the sampling slots may run on every rendering thread at once.
#pragma once
#include <cstdint>

#include <lumo/AColor.h>
#include <lumo/Box.h>
#include <lumo/Color.h>
#include <lumo/Transform.h>
#include <lumo/Vector.h>

#include "SolArray.h"
#include "SolBitMap.h"
#include "GridHandle.h"
#include "ISolvaneFXVolRendSampler.h"
#include "RayMarchContext.h"
#include "FireLightProps.h"
#include "VolumeFlags.h"
#include "VolumeRenderParams.h"
#include "VolumeSample.h"

class SolvaneFrameData;
namespace LumoUtils {
class ProgressCallback;
}
namespace SOLUtils {
class SolKDTree;
}

class VolumeShader : public ISolvaneFXVolRendSampler {
 public:
  class Illuminator;          // Illuminator.h
  class ISolGridLightCache;   // ISolGridLightCache.h
  class SolGridLightCacheBasic;  // SolGridLightCacheBasic.h

  // One light's sample at a lit point.
  struct LightSample {
    LumoUtils::Color colour;
    LumoUtils::Vector direction;  // towards the light
  };
  typedef SOLUtils::SolArray<LightSample, int, 0, 1> LightSampleArray;

  enum { kRenderChannels = 15, kRemappedChannels = 4, kDisplacedChannels = 4 };
  // Render channel slots.
  enum {
    kSlotEmission = 0,
    kSlotDiffuse = 1,
    kSlotOpacity = 2,
    kSlotSurface = 3,
    kSlotRed = 4,
    kSlotGreen = 5,
    kSlotBlue = 6,
    kSlotVelocity = 7,
    kSlotTexU = 12,
    kSlotTexV = 13,
    kSlotTexW = 14,
  };

  // A remapped value is value * scale + offset.
  struct ChannelRemap {
    float offset;
    float scale;
  };

  uint32_t flags;
  int objectFlags;
  const LumoUtils::Color* emissionRamp;
  const float* emissionOpacityRamp;
  const LumoUtils::Color* diffuseRamp;
  const float* opacityRamp;
  VolumeRenderParams renderParams;
  LumoUtils::Box gridBox;          // rays are clipped to it, grid coordinates
  int gridSize[3];
  ISolGridLightCache* lightCache;  // owned
  SOLUtils::SolBitMap TransparencyBitMap;
  ColorGridHandle velocityGrid;
  ColorGridHandle selfIllumMap;
  int selfIllumMapSize[3];
  float selfIllumMapFactor;        // grid cells per map cell
  SOLUtils::SolArray<LumoUtils::Vector, int64_t> displacementOffsets;
  SOLUtils::SolArray<LumoUtils::Vector, int64_t> displacementDirections;
  FloatGridHandle displacedChannels[kDisplacedChannels];
  const SOLUtils::SolKDTree* cutter;  // not owned
  LumoUtils::Transform cutterInverse[2];
  LumoUtils::Matrix cutterNormalMatrix[2];
  LumoUtils::Color shaderColor;
  void* rendererContext;           // not owned
  LumoUtils::Transform worldToGrid[2];
  LumoUtils::Transform gridToWorld[2];
  LumoUtils::Transform frameTransform;
  LumoUtils::Vector gridLinearMotion;
  LumoUtils::Matrix gridAngularMotion;
  float gridScale[2];              // grid cells per world unit at open and close
  FloatGridHandle renderChannels[kRenderChannels];
  SolvaneFrameData* channelFrames[kRenderChannels];  // one registry reference each
  ChannelRemap channelRemap[kRemappedChannels];
  uint8_t lightCacheFailed;
  uint32_t flags2;                 // second flag word (particle render preparation)
  int shaderChannelIndex;          // render channel of the shader tag, -1 none
  void* materialLink;              // the renderer's material handle, not owned

  VolumeShader();
  VolumeShader(const VolumeShader&) = delete;
  VolumeShader& operator=(const VolumeShader&) = delete;

  // Sampling slots (ISolvaneFXVolRendSampler).
  void sample(const LumoUtils::Vector& p, VolumeSample& out, int request,
              DisplacementSample* displacement, float time, int interpolation) override;
  LumoUtils::Color& getSelfIllumination(LumoUtils::Color& out,
                                        const LumoUtils::Vector& p) override;
  LumoUtils::Color& getEmission(LumoUtils::Color& out, const VolumeSample& s,
                                float stepLength) override;
  LumoUtils::Color& getDiffuseColor(LumoUtils::Color& out, const VolumeSample& s) override;
  LumoUtils::Color& getOpacity(LumoUtils::Color& out, const VolumeSample& s,
                               float stepLength) override;
  bool getFireOpacity(const VolumeSample& s, float stepLength, LumoUtils::Color& out) override;
  void getGridSize(int size[3]) const override;
  void getGridTransforms(LumoUtils::Transform& open, LumoUtils::Transform& close) const override;
  ~VolumeShader() override;

  // The shader's own slots, in table order after the destructor.
  virtual ISolGridLightCache* createLightCache();
  virtual LumoUtils::ProgressCallback* startProgress();
  virtual void setProgressText(const char* text);
  // True when the user aborted.
  virtual bool setProgress(int64_t done, int64_t total);
  virtual void endProgress();
  // The host texture bound to a texture id (TextureId) at these coordinates.
  virtual LumoUtils::AColor SampleTexture(int textureId, const LumoUtils::Vector& texCoords,
                                          const LumoUtils::Vector& gridPos);
  virtual bool hasTexture(int textureId);
  virtual bool isLinkedShader(const VolumeShader* other);
  // Velocity at a grid position, grid units.
  virtual LumoUtils::Vector getVelocity(const LumoUtils::Vector& gridPos);
  // Advances to the next sample that matters: 1 when it stopped at one, 0 at the segment's end.
  virtual int marchRay(RayMarchContext& ctx, Illuminator& illum, float time, bool start,
                       LumoUtils::Color* diffuseOut);
  virtual void shadePoint(RayMarchContext& ctx, Illuminator& illum, float time,
                          bool stochastic);
  // 1 when the ray stopped in the medium, 0 when it passed through.
  virtual int marchRayStochastic(RayMarchContext& ctx, Illuminator& illum, float time,
                                 bool start);
  virtual void* getHostObject(int index);
  virtual void release();

  // Back to the constructed state; safe in any state and any number of times.
  void releaseVolumeShaderInternal();

  // Binds a grid size (negative components become 0), sets kGridBound, replaces the light
  // cache and makes gridBox the grid's box.
  void setGridSize(const int size[3]);
  // World-to-grid at open and close, and the frame transform; inverses, scales and the grid's
  // own motion follow. A singular or non-finite transform is logged and given a finite inverse.
  void setTransforms(const LumoUtils::Transform& open, const LumoUtils::Transform& close,
                     const LumoUtils::Transform& frame);
  // Cutter object-to-world at open and close.
  void setCutterTransforms(const LumoUtils::Transform& open, const LumoUtils::Transform& close);
  // The transforms at ray time t (0 open, 1 close).
  void getGridToWorld(float t, LumoUtils::Transform& out) const;
  void getWorldToGrid(float t, LumoUtils::Transform& out) const;
  LumoUtils::Vector& getTexCoords(LumoUtils::Vector& out, const LumoUtils::Vector& p,
                                  int interpolation) const;

  // Binds slot to the handle's grid, holding a registry reference on frame when given; a
  // handle that is not present leaves the slot empty.
  void setChannel(SolvaneFrameData* frame, int slot, const FloatGridHandle& handle);
  void releaseChannels();

  // The base cell of p, per axis the upper weight frac and its complement comp, and edge bits
  // (X 1, Y 2, Z 4) for axes without an upper neighbour. Returns the cell's linear index.
  int64_t getCellAndWeights(const LumoUtils::Vector& p, float frac[3], float comp[3],
                            int32_t cell[3], int& edges) const;
  // The partial derivatives of a per-cell vector field at p: out[0..2] along X, [3..5] Y,
  // [6..8] Z.
  void getVectorFieldJacobian(const LumoUtils::Vector& p, const LumoUtils::Vector* field,
                              float out[9]) const;

  // The gradient of render channel 0..6 at p (zero for another channel), by differences of
  // samples; displacement is that of the given record, or looked up when it is null.
  LumoUtils::Vector& sampleGradient(LumoUtils::Vector& out, const LumoUtils::Vector& p,
                                    const DisplacementSample* displacement, int channel,
                                    float time);
  // Shades one step of a march at ctx.samplePos with the sample s read there and the edge fade
  // factor: emission, the wanted outputs, the diffuse colour and its lighting.
  static void shadeSample(VolumeShader* shader, RayMarchContext& ctx, Illuminator& illum,
                          float time, bool stochastic, float fade, const VolumeSample& s);
  // Lights the diffuse colour d at p, through the light cache or directly, writes the wanted
  // lighting outputs and adds the light into acc.
  static void computeLighting(VolumeShader* shader, bool useCache, const LumoUtils::Vector& p,
                              Illuminator& illum, RayMarchContext& ctx,
                              const LumoUtils::Color& d, LumoUtils::AColor& acc);
  // Moves p along the velocity to the motion-blur time, stopping at the cutter.
  void motionOffset(LumoUtils::Vector& p, float time);
  // True when p lies in the fading border of the grid; factor runs from 0 on the border to 1
  // at borderFade (world units) inside.
  bool edgeFadeFactor(const LumoUtils::Vector& p, float time, float& factor) const;
  // Displacement. calcDisplacementChannels prepares the textures of levels 0 and 1 (baked into
  // slots 0 to 3) and 2 (kept for lookupDisplacement, flag kDisplaced); true when aborted.
  bool calcDisplacementChannels(bool progressStarted);
  // One texture id (4 to 6) by displ2d; keepForSampling leaves the fields for the lookup
  // instead of baking them. True when aborted.
  bool calcDisplacement(int textureId, bool keepForSampling, bool progressStarted);
  // displacementOffsets as the inverse map of a vector displacement: per cell the point whose
  // displaced position lands there.
  void calcVectorDisplacementMap(int textureId);
  // Resamples render channels 0 to 3 at displaced positions into displacedChannels and binds
  // them to slots 0 to 3.
  void bakeDisplacedChannels(int textureId);
  // The displacement of a sample position at a motion-blur time.
  void lookupDisplacement(const LumoUtils::Vector& p, DisplacementSample& out, float time);
  // The local displacement frame at p: the Jacobian of displacementOffsets (rows along X, Y,
  // Z), or the identity without a field for the current grid.
  void getDisplacementFrame(const LumoUtils::Vector& p, float out[9]) const;
  // True when the array holds one vector per cell of the current grid; arrays left by a pass
  // over another grid size are never read.
  bool isCurrentCellField(const SOLUtils::SolArray<LumoUtils::Vector, int64_t>& field) const;
  // Cells of the current grid; -1 when the count does not fit 64 bits.
  int64_t cellCount() const;
  // The emitted colour of fine cell (x, y, z) at linear index i, and the natural log of its
  // transmittance per unit length (0 or negative), as the downsampling passes read them: channels
  // by index, nothing from a cell the cutter removes.
  LumoUtils::Color& getCellEmission(LumoUtils::Color& out, int64_t i, int x, int y, int z,
                                    const LumoUtils::Transform& cellToCutter);
  float getCellLogTransmittance(int64_t i, int x, int y, int z,
                                const LumoUtils::Transform& cellToCutter);
  // Turns the emitting cells into point lights, brightest first, at most maxLights (0: no
  // limit). lights is replaced only on success. True when the user cancelled.
  bool calcAdditionalLights(int maxLights, SOLUtils::SolArray<FireLightProps>& lights, int threads);
  // Builds selfIllumMap: the emission reduced by cellReduction grid cells per map cell (times
  // emissionMultiplier) spread through the attenuating medium on threadCount jobs (-1 the
  // default). True when the user cancelled (the map is then empty); false otherwise, also when
  // nothing was done (the map is then left as it was, unless the sweep itself failed).
  bool calcSelfIllumination(float cellReduction, float emissionMultiplier, int threadCount);
  // The pass's progress text for its number of source cells.
  static void selfIllumProgressText(char* out, size_t size, int sources);
  // Bakes velocityGrid: per cell the offset back to where the matter seen there during the
  // shutter came from, splatted along the velocity paths, normalised and blurred. threads goes
  // to initThreads. True when the user cancelled (the grid is then released).
  bool calcMotionBlurGrid(int threads);

  // The first crossing of the surface level along the context's segment (grid space) on an
  // accepted side (1 leaving the body, 2 entering it), marching with the parameter step and,
  // with stopAtCells, also at every cell boundary. On success tEnd holds the hit and normal
  // (when given) the surface normal; startsInside (when given) whether the ray began inside.
  // false for a missed box, a step that is not positive, a segment that is not finite, a march
  // that cannot advance, or no accepted crossing (t and tEnd are then left clipped).
  bool findIsosurfaceHit(RayMarchContext& ctx, LumoUtils::Vector* normal, unsigned sides,
                         float step, int interpolation, bool stopAtCells, float time,
                         int* startsInside);
  // Refines a crossing bracketed by t (surface value a) and tEnd (value b): at most 20 passes
  // of regula falsi or bisection. Stores the crossing in tEnd and returns it; normal (when
  // given) from the surface gradient there, pointing towards lower values.
  double searchIsosurfaceRoot(RayMarchContext& ctx, float a, float b, LumoUtils::Vector* normal,
                              int interpolation, float time);
  // Whether a world position lies inside the surface: the frame's channel 1 when a frame is
  // given, else the surface channel, above 0.99.
  bool isUnderSurface(SolvaneFrameData* frame, const LumoUtils::Vector& world, float time);
  // Bends the unit direction d by x times the surface gradient at p across it; true when it
  // moved.
  bool bendRayByGradient(const LumoUtils::Vector& p, LumoUtils::Vector& d, float x, float time);
  // Builds TransparencyBitMap, one bit per cell that the march may step over. 0 the pass did
  // not run, 1 the map was built and kept, 2 nothing can be skipped (no map), 3 cancelled (no
  // map). threads goes to initThreads.
  int buildTransparencyMap(int threads);

  // Helpers of the transform services.
  // a applied after b.
  static LumoUtils::Transform composeTransforms(const LumoUtils::Transform& a,
                                                const LumoUtils::Transform& b);
  static LumoUtils::Transform identityTransform();
  // The affine inverse; false (and a finite stand-in: the inverse translation) when m is
  // singular or the inverse is not finite.
  static bool invertTransform(const LumoUtils::Transform& m, LumoUtils::Transform& out);

 private:
  float surfaceValueAt(const LumoUtils::Vector& p, int interpolation, float time,
                       DisplacementSample* displacement);
  void orientIsosurfaceNormal(const RayMarchContext& ctx, LumoUtils::Vector* normal,
                              unsigned sides) const;
};
