// The renderer-independent particle shader: per frame the particles of a cached frame as
// spheres, points or gathered raw data, the point light cache and the collection settings.
// Thread contract: the per-frame passes and clearing run from one driving thread (the passes'
// jobs each on their own locals); while rendering, lookups read concurrently.
#pragma once
#include <atomic>
#include <cstdint>

#include <lumo/Transform.h>
#include <lumo/Vector.h>

#include "LCpointPool.h"
#include "PRT.h"
#include "PointTree.h"
#include "SolArray.h"
#include "SolParallel.h"
#include "SphereTree.h"
#include "volume/GridHandle.h"
#include "volume/RayMarchContext.h"
#include "volume/VolumeRenderParams.h"

namespace LumoUtils {
class ProgressCallback;
}

class VolumeShader;
class SolvaneFrameData;
class ParticleSource;
class ParticleDisplacement;

class ParticleShaderCommon : public SOLUtils::SolParallel {
 public:
  using LCpoint = ::LCpoint;
  class PointTC;  // PointTC.h
  enum { kThreadSlots = 256 };

  // The leading part of one thread's march record.
  struct SavedMarchRecord {
    alignas(RayMarchContext) unsigned char bytes[kRayMarchContextSavedSize];
  };
  struct Transform34 {
    float m[4][3];
  };
  struct FogTransforms {
    Transform34 transforms[10];
    float value;
  };

  explicit ParticleShaderCommon(VolumeShader* shader);
  ~ParticleShaderCommon() override;

  int getRendParticleCount() const;
  bool hasRendChannel(const char* name) const;
  bool getRendChannel(const char* name, void* out) const;
  // The per-frame clearing.
  void clearFrame();

  // One job of a collection pass (job->param: 0 direct, 1 gather, 2 transfer).
  void collectParticles(SOLUtils::Job* job, VolumeRenderParams* renderParams, double time,
                        ParticleSource* source, bool displace, float vertoffs,
                        ParticleDisplacement* displacement, float baseSize,
                        const SOLUtils::SolArray<int>* indexList,
                        const LumoUtils::Vector* originOffset, bool collectAges, int upAxis,
                        float ageScale, float szlimit, bool szmulPa, float szmul, float szadd,
                        float cntmul, float pvar, float szvar, float szdist, bool ignoresize,
                        float mbstep, int mblimit);

  // Removes every sphere that another one encloses, then shrinks the spheres that intersect
  // many others towards the planes they share with them; velocities, negDisplacements and ages
  // stay parallel to spheres. Failures set outOfMemory. threads: the passes' job count (-1:
  // the default count).
  void optimizeSizes(LumoUtils::ProgressCallback* progress, int threads = -1);

  // Adds about cntmul - 1 particles per gathered particle among its nearest neighbours,
  // extending the gathered arrays (identities stay as they are). The number of positions
  // afterwards; 0 on failure (outOfMemory set, positions freed).
  int multiplyCount(float cntmul, SOLUtils::SolArray<LumoUtils::Vector, int64_t>& positions,
                    SOLUtils::SolArray<LumoUtils::Vector, int64_t>& velocities,
                    SOLUtils::SolArray<float, int64_t>& sizes,
                    SOLUtils::SolArray<float, int64_t>& ages,
                    SOLUtils::SolArray<int64_t, int64_t>& ids,
                    LumoUtils::ProgressCallback* progress);
  // The job procedure of multiplyCount.
  static void multCountMT(ParticleShaderCommon* shader, SOLUtils::Job* job);

  // Sizes the fog grid over the box (its maximum grows by 1) and sets up the volume part to
  // render it. A voxel size or box that gives no usable grid leaves a grid of no cells, and
  // buildFog then fails.
  void setupFogGrid(VolumeShader* volumeShader, const char* name, float boxMin[3],
                    float boxMax[3], float voxelSize, float marchStep);
  // Splats the particles into fogGrid as thin shells (smeared along their motion with motion
  // blur) and binds it as the volume part's transparency. False when the grid cannot be had.
  bool buildFog(VolumeShader* volumeShader, const char* name, float voxelSize, float multiplier,
                const SOLUtils::SolArray<LumoUtils::Vector, int64_t>& positions,
                const SOLUtils::SolArray<LumoUtils::Vector, int64_t>& velocities,
                const SOLUtils::SolArray<float, int64_t>& sizes,
                LumoUtils::ProgressCallback* progress, bool buildSkipMap, int skipMapArgument);


  // Builds the tree of the render mode over the points (mode 3, with the point spacing as the
  // shader's march steps) or the spheres (modes 0 to 2); shader is this particle shader's
  // volume shader part. Failures set outOfMemory.
  void buildParticleTree(VolumeShader* shader);

  // Sphere-mode lookups while shading (modes 0 to 2), on the record's ray from t to tEnd.
  // The next surface: false with hits (the sphere the ray is in and the one beyond, -1 none),
  // hitPos and the unit normal, the record's t moved there; true when the ray passes (the record
  // is then done at tEnd with velocity, colour and opacity cleared). first: the ray's first
  // step; saveRandom: the ray's random value also goes to the thread's saved record.
  bool findNextHit(RayMarchContext& record, VolumeShader::Illuminator& illum,
                   const VolumeRenderParams& renderParams, float time, bool first,
                   bool saveRandom, float& weight, int32_t hits[2], LumoUtils::Vector& hitPos,
                   LumoUtils::Vector& normal);
  // The sphere whose weighted field dominates the point, -1 when the point is in none.
  int findDominantSphereAt(const LumoUtils::Vector& point) const;
  // The centre of sphere index at motion factor v.
  LumoUtils::Vector sphereCentreAt(int index, float v) const;
  // The blend weights of the two spheres of a hit; a hit of one sphere twice becomes (i, -1).
  void getHitWeights(int32_t hits[2], float weights[2]) const;
  // True when the hit is to be skipped: traced through the glass by the illuminator, or
  // filtered by the liquid (flags 0x1, 0x2). ior and exitFlag as the liquid leaves them; the
  // last three outputs are the illuminator's (caustics flag, reflection depth, ray weight).
  bool testHitAgainstLiquid(const void* shadeData, RayMarchContext& record,
                            VolumeShader::Illuminator& illum, const int32_t hits[2],
                            const float weights[2], const LumoUtils::Vector& hitPos, float time,
                            int flag, float& ior, int& exitFlag, int& caustics,
                            int& reflectionDepth, float& rayWeight);
  // Lighting while shading. The footprint of a point at the record's ray origin and its growth
  // per unit of ray distance (point mode).
  void computePointFootprint(const RayMarchContext& record, VolumeShader::Illuminator& illum,
                             float& footprint, float& growth) const;
  // The light of the cluster that tc gathered: the average of its cached colours, else lit at
  // the unlit points' average; that light is then cached for the nearest unlit point.
  void illuminatePoint(const RayMarchContext& record, VolumeShader::Illuminator& illum,
                       const PointTC& tc, float subred, LumoUtils::Color& colour);
  // Adds weight x the light of sphere index to accum (and, with storeSamples, its light
  // samples x weight to samples), through the sphere's light cache when useCache.
  void addCachedLighting(VolumeShader::Illuminator& illum, int index, bool useCache,
                         float subred, float weight, int noscatter, float difmul,
                         const LumoUtils::Color& surfaceColour, bool storeSamples,
                         VolumeShader::LightSampleArray* samples, LumoUtils::Color& accum);
  // The dielectric reflectance at a surface; the record's opacity field becomes it, and total
  // internal reflection also sets the record done.
  static void fresnelDielectric(RayMarchContext& record, float cosine, float ior, uint8_t flagIn,
                                uint8_t& flagOut, float& reflectance, float& cosT, float& sin2T);
  // The reflected colour of a sphere hit into the record's colour (traced through the
  // illuminator, highlights from the light samples, the environment map or accum); weight, the
  // ray weight, is carried on past the surface.
  void traceReflection(VolumeShader* volumeShader, RayMarchContext& record,
                       VolumeShader::Illuminator& illum, const LumoUtils::Vector& direction,
                       float cosine, const LumoUtils::Vector& hitPos,
                       const LumoUtils::Vector& normal, int caustics, int depth, bool through,
                       bool refracted, int exit, const LumoUtils::Color& accum, bool highlights,
                       const VolumeShader::LightSampleArray* samples, float reflectance,
                       float cosT, float sin2T, float& weight);

  // The spheres move only with one velocity per sphere.
  bool spheresMove() const { return velocities.count > 0 && velocities.count == spheres.count; }

  // Statistics, index 0 shadow rays, 1 other rays; rendering threads add relaxed.
  std::atomic<uint32_t> marchSteps[2];
  std::atomic<uint32_t> collectedPoints[2];
  std::atomic<uint32_t> marchCycles[2];
  SavedMarchRecord threadShadeRecords[kThreadSlots];
  uint8_t threadMarchFlags[kThreadSlots];
  float threadMarchTimes[kThreadSlots];
  FloatGridHandle fogGrid;
  FogTransforms fogTransforms;
  SOLUtils::SolArray<LCprt, int> pointLightSlots;
  LCpointPool pointLightCache;
  PointTree pointTree;
  SphereTree sphereTree;
  int32_t mode = 3;
  int32_t flags = 0;
  float fogVoxelSize;
  // Cells of the fog grid that setupFogGrid refused (infinite: no size at all); 0 when it
  // sized one.
  double fogRefusedCells = 0.0;
  float minw = 0.01f;
  int32_t bounces = 1;
  float ri = 2.0f;
  float ptAlpha = 0.5f;
  float ptSize = 1.0f;
  float ptShadStren = 1.0f;
  float ptSizeExtra = 0.0f;
  float hlwidth = 0.5f;
  float hlmult = 1.0f;
  SOLUtils::SolArray<PointPRT, int> points;
  SOLUtils::SolArray<float, int> ages;
  SOLUtils::SolArray<PRT, int> spheres;
  SOLUtils::SolArray<LumoUtils::Vector, int> velocities;
  SOLUtils::SolArray<LumoUtils::Vector, int> negDisplacements;
  SOLUtils::SolArray<LumoUtils::Vector, int64_t> multPositions;
  SOLUtils::SolArray<LumoUtils::Vector, int64_t> multVelocities;
  SOLUtils::SolArray<float, int64_t> multSizes;
  SOLUtils::SolArray<float, int64_t> multAges;
  SOLUtils::SolArray<int64_t, int64_t> multIds;
  SOLUtils::SolArray<float, int> sizeByAge;
  float bboxMin[3] = {1e20f, 1e20f, 1e20f};
  float bboxMax[3] = {-1e20f, -1e20f, -1e20f};
  VolumeShader* liquidShader = nullptr;
  SolvaneFrameData* liquidFrame = nullptr;
  const SOLUtils::SolKDTree* glassObject = nullptr;  // the glass mesh tree, not owned
  LumoUtils::Transform glassTransforms[2] = {};       // world to glass at open and close
  uint8_t footprintAlongView = 1;
  uint8_t cntmulIncMeth = 1;
  int32_t cntmulIncNbrs = 6;
};

// Copies of one point along its motion (mode 3); the number of copies made. Appends to points
// (and to velocities when storeVelocity); false in ok when an append failed.
int pointMotionBlur(const VolumeRenderParams& params, int mblimit, float mbstep,
                    const LumoUtils::Vector& position, const LumoUtils::Vector& velocity,
                    uint32_t& seed, float size, SOLUtils::SolArray<PointPRT, int>& points,
                    bool storeVelocity, SOLUtils::SolArray<LumoUtils::Vector, int>& velocities,
                    bool* ok);
