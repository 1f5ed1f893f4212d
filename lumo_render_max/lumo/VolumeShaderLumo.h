// VolumeShaderLumo: the volume shader as a primitive of the renderer's ray server, the
// shadeable of its hits and its BSDF provider; it owns the generator that registers it, the
// shade instance that answers transform questions about a hit, and the per-thread ray records.
// Thread contract: render threads call intersect, shade, the BSDF and shade-instance queries at
// once, each touching only its own ray records and thread buffer; everything else (transforms,
// box, renderer pointers, thread arrays) is written only while nothing renders.
#pragma once
#include <cstdint>

#include <lumo/BRDFSampler.h>
#include <lumo/BSDFInterface.h>
#include <lumo/Box.h>
#include <lumo/Primitive.h>
#include <lumo/ShadeInstance.h>
#include <lumo/Shadeable.h>
#include <lumo/Transform.h>

#include "PluginBase.h"
#include "volume/VolumeShader.h"

namespace LumoUtils {
class LumoContext;
class LumoCore;
class LumoShadeData;
}  // namespace LumoUtils

class VolumeShaderLumo : public LumoUtils::DynamicPrimitive<LumoUtils::StaticBox>,
                         public LumoUtils::Shadeable,
                         public VolumeShader,
                         public LumoUtils::BSDFInterface {
 public:
  enum : uint32_t { kTypeId = 0x4F5A2931u };
  enum { kRayDataSlots = 64 };

  struct ThreadBuffer;      // ThreadBuffer.h
  struct RayData;           // RayData.h
  struct RayDataEntry;      // RayData.h
  struct RayDataList;       // RayData.h
  class IlluminatorLumo;    // IlluminatorLumo.h
  class VolumeShadeData;    // VolumeShadeData.h
  class MyWhiteBRDF;        // MyWhiteBRDF.h: the white BRDF an illuminate call lights through
  class MyWhiteBRDF2;       // MyWhiteBRDF.h: the pooled white BRDF of newBSDF
  class SolGridLightCacheLumo;  // SolGridLightCacheLumo.h: the renderer-side grid light cache

  // One of the 64 slots: one ray-record list per render thread.
  struct ThreadRayData {
    RayDataList** lists = nullptr;
    int32_t count = 0;
  };

  // The renderer-facing generator: registers the shader as the primitive and answers the hit
  // record questions for it.
  class LMGeomGenerator final : public LumoUtils::DynamicPrimitive<LumoUtils::StaticBox> {
   public:
    explicit LMGeomGenerator(VolumeShaderLumo* forShader)
        : shader(forShader), primitiveId(-1), instanceData(nullptr) {}
    LMGeomGenerator(const LMGeomGenerator&) = delete;
    LMGeomGenerator& operator=(const LMGeomGenerator&) = delete;

    int isGenerator() override { return 1; }
    int getResourceFlags() override { return 0; }
    void fillHitRecord(const LumoUtils::Ray& ray, LumoUtils::HitRecord& record) override;
    int getResourceIndex() override { return -1; }
    LumoUtils::Shadeable* getShadeable() override {
      return shader ? static_cast<LumoUtils::Shadeable*>(shader) : nullptr;
    }
    LumoUtils::LumoShadeInstance* getShadeInstance() override {
      return shader ? &shader->shadeInst : nullptr;
    }
    LumoUtils::LumoShadeData* getShadeData() override {
      return shader ? shader->instanceShadeData : nullptr;
    }
    void* getExtraData() override { return nullptr; }
    void* getInstanceData() override { return instanceData; }
    int intersect(LumoUtils::Ray&, void*, void*) override { return 0; }
    uint32_t getTypeId() override { return 0; }
    void getBBox(LumoUtils::Box& box) override;
    bool hasBBox() override { return true; }
    int splitBBox(int axis, float position, LumoUtils::Box& lower, LumoUtils::Box& upper) override;
    // Adds the shader as the primitive, with this generator as its owner.
    int addToScene(LumoUtils::SceneTarget* target, void* value) override;
    int removeFromScene(LumoUtils::SceneTarget* target, void* value) override;

    VolumeShaderLumo* shader;
    int32_t primitiveId;
    void* instanceData;  // into the render instance
  };

  // The shade instance of the shader's hits: object and grid transforms at shutter open (0) and
  // close (1) with their inverses.
  class ShadeInst : public LumoUtils::LumoShadeInstance,
                    public LumoUtils::DefaultLumoShadeInstance,
                    public LumoUtils::ObjectShadeInstance,
                    public LumoUtils::ReferencedSurface {
   public:
    explicit ShadeInst(VolumeShaderLumo* forShader);

    // LumoShadeInstance.
    PluginInterface* newInterface(uint32_t id) override;

    // ObjectShadeInstance.
    LumoUtils::Vector getObjectPoint(const LumoUtils::LumoContext& context) override;
    LumoUtils::Vector worldToGridDirection(const LumoUtils::LumoContext& context,
                                           const LumoUtils::Vector& d) override;
    LumoUtils::Vector worldToGridPoint(const LumoUtils::LumoContext& context,
                                       const LumoUtils::Vector& p) override;
    LumoUtils::Vector gridToWorldDirection(const LumoUtils::LumoContext& context,
                                           const LumoUtils::Vector& d) override;
    LumoUtils::Vector gridToWorldPoint(const LumoUtils::LumoContext& context,
                                       const LumoUtils::Vector& p) override;
    LumoUtils::Vector getVelocity(const LumoUtils::LumoContext& context) override;

    // ReferencedSurface: the hit point moved back along the normal by the shader's bias.
    LumoUtils::Vector getReferencePoint(const LumoUtils::LumoContext& context) override;

    // Object-to-world at open and close; the shader's grid-to-world at blends 0 and 1. Stores
    // each with its inverse (a singular matrix gives a zero inverse).
    void setTransforms(const LumoUtils::Transform& open, const LumoUtils::Transform& close);
    // World to grid at the context's motion time: worldToGrid0 at 0, else the blend.
    LumoUtils::Transform worldToGridAt(const LumoUtils::LumoContext& context) const;
    LumoUtils::Transform gridToWorldAt(const LumoUtils::LumoContext& context) const;

    LumoUtils::Transform objToWorldOpen, worldToObjOpen, objToWorldClose, worldToObjClose;
    LumoUtils::Transform gridToWorld0, worldToGrid0, gridToWorld1, worldToGrid1;
    VolumeShaderLumo* shader;
  };

  VolumeShaderLumo();
  ~VolumeShaderLumo() override;
  VolumeShaderLumo(const VolumeShaderLumo&) = delete;
  VolumeShaderLumo& operator=(const VolumeShaderLumo&) = delete;

  // Primitive table.
  int isGenerator() override { return 0; }
  int getResourceFlags() override { return 0; }
  int getResourceIndex() override { return -1; }
  // The ray's next hit on the volume before its closest hit so far: 0 none, 1 the liquid
  // surface, 2 the next visible sample of the march, whose state the ray's record keeps.
  int intersect(LumoUtils::Ray& ray, void* a, void* b) override;
  uint32_t getTypeId() override { return kTypeId; }
  void getBBox(LumoUtils::Box& box) override { box = worldBBox; }
  bool hasBBox() override { return true; }
  // Both outputs get worldBBox; the lower box ends and the upper box starts at position.
  int splitBBox(int axis, float position, LumoUtils::Box& lower, LumoUtils::Box& upper) override;
  // The generator registers the primitive; the primitive itself adds nothing.
  int addToScene(LumoUtils::SceneTarget*, void*) override { return 0; }
  int removeFromScene(LumoUtils::SceneTarget*, void*) override { return 0; }
  // Shades an isosurface hit; derived classes override it.
  virtual void shadeSurface(LumoUtils::LumoContext& context);
  // False makes shade write a fully transparent result.
  virtual bool canShade(LumoUtils::LumoContext& context);
  // Called on shading contexts that this family lights or creates; derived classes override it.
  virtual void bindContext(LumoUtils::LumoContext& context);

  // Shadeable table.
  PluginInterface* newInterface(uint32_t id) override;
  // The shade result of a hit from the ray's stored march state; nothing without one.
  void shade(LumoUtils::LumoContext& context) override;
  const char* getGeometryName() override { return "SolvaneFXGeom"; }
  int getShadeableFlags() override { return 0; }

  // VolumeShader slots.
  ISolGridLightCache* createLightCache() override;
  void release() override;

  // BSDFInterface table.
  PluginBase* getOwner() override { return static_cast<LumoUtils::Shadeable*>(this); }
  LumoUtils::BSDFSampler* newBSDF(LumoUtils::LumoContext& context) override;
  void deleteBSDF(LumoUtils::LumoContext& context, LumoUtils::BSDFSampler* bsdf) override;
  int getBSDFFlags() override { return 0; }

  // Keeps or moves an isosurface hit (the record's exit parameter) so that only the liquid
  // inside the cutter (outside it when inverted) is seen; false when nothing is left to hit.
  bool processIsosurfaceCutter(RayData& rayData, const LumoUtils::Ray& ray, bool surfaceFound,
                               int insideState);
  // World to cutter space at motion time t: the open transform at 0, else the blend.
  LumoUtils::Transform worldToCutterAt(float t) const;

  // Puts a particle sample's render elements into the illuminator: colour the diffuse colour,
  // factor its weight, light the lit colour, tag the shader tag.
  void setSampleElements(const RayMarchContext& record, IlluminatorLumo& illuminator,
                         const LumoUtils::AColor& colour, float factor,
                         const LumoUtils::AColor& light, const LumoUtils::AColor& tag);

  // Traces a secondary ray (origin, direction) spawned from context with flags and weight:
  // out = weight x what it sees. Unless the shader is not geometry, the context is first told
  // that its surface is this volume.
  void traceSecondaryRay(LumoUtils::Color& out, LumoUtils::LumoContext& context,
                         const LumoUtils::Vector& origin, const LumoUtils::Vector& direction,
                         const LumoUtils::simd::Color3f& weight, uint64_t rayFlags);

  // worldBBox = the grid's world box at blend 0, and also at blend 1 with motion blur.
  void computeMotionBBox(bool motionBlur);
  // Frees every list of the slot and its pointer array; count 0.
  static void freeThreadRayData(ThreadRayData& slot);
  // Frees every thread buffer's pool and the array; count 0.
  void resetThreadBuffers();

  // The slot of the context's 64-way index; null for an index outside 0..63.
  ThreadRayData* rayDataSlot(const LumoUtils::LumoContext& context);
  // The record list of the context's render thread in the slot, or null.
  static RayDataList* threadList(const ThreadRayData& slot, const LumoUtils::LumoContext& context);
  // The stored record of the context (thread list, trace depth, ray key), or null.
  static const RayData* lookupRayData(const ThreadRayData& slot,
                                      const LumoUtils::LumoContext& context);
  // Copies the stored record of the context into out; false when there is none.
  static bool findRayData(const ThreadRayData& slot, const LumoUtils::LumoContext& context,
                          RayData& out);
  // Stores a copy of the record under the context's depth and key; skipped without a list for
  // the context's thread or when the list cannot grow.
  static void storeRayData(ThreadRayData& slot, const LumoUtils::LumoContext& context,
                           const RayData& data);

  ThreadBuffer* threadBuffers;
  int32_t threadBufferCount;
  LMGeomGenerator geomGenerator;
  ShadeInst shadeInst;
  LumoUtils::LumoShadeData* instanceShadeData;  // the render instance's shade data
  LumoUtils::LumoCore* renderer;                // from the render global context
  ThreadRayData rayData[kRayDataSlots];
  LumoUtils::Box worldBBox;

 private:
  // The continued march of a volumetric ray on its stored entry of the list, from the last
  // visible sample to the next one before the ray's closest hit; on a hit the entry takes the
  // context's key and the ray the hit; false when there is none.
  bool continueMarch(RayDataList& list, RayDataEntry& entry, LumoUtils::Ray& ray,
                     LumoUtils::LumoContext& context);
  // The rest of intersect: a ray without a volumetric record to go on from (stored is the
  // context's record, if any).
  int firstHit(LumoUtils::Ray& ray, LumoUtils::LumoContext& context, ThreadRayData& slot,
               const RayData* stored);
  // The grid light cache used while no renderer is set.
  ISolGridLightCache* newBasicLightCache();
  // Whether a shaded hit is lit at its first visible sample (diffuse, seen, not cached).
  bool wantsHitLighting(const RayData& record, bool shadow) const;
  // The rest of shade with the first-sample light, on a copy of the stored record.
  void lightHit(LumoUtils::LumoContext& context, const RayData& stored,
                const LumoUtils::AColor& opacity, LumoUtils::AColor colour);
  // Shade's result from the record, opacity A and colour: the haze ray or the light select and
  // elements, alpha, transparency and the gamma compensation.
  void finishShade(LumoUtils::LumoContext& context, const RayData& record,
                   const LumoUtils::AColor& opacity, const LumoUtils::AColor& colour);
  // Heat haze: the ray goes on from the hit bent by the volume; colour += what it sees times
  // 1 - opacity.
  void traceHeatHaze(LumoUtils::LumoContext& context, const LumoUtils::AColor& opacity,
                     LumoUtils::simd::Color3f& colour);
};
