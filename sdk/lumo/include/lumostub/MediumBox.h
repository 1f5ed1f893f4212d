// Stand-in media: a homogeneous medium, and MediumBox, an axis-aligned box primitive whose faces
// a ray meets on the way in and on the way out, shaded with a fixed colour and transparency;
// its BSDF answers the medium inside (or none), so rays enter and leave it at the faces.
// Thread contract: configure while nothing renders; intersect, shade and the BSDF loans run on
// every render thread at once (only the loan counters change, atomically).
#pragma once
#include <atomic>
#include <lumo/BSDFInterface.h>
#include <lumo/BRDFSampler.h>
#include <lumo/Box.h>
#include <lumo/Color3f.h>
#include <lumo/Medium.h>
#include <lumo/Primitive.h>
#include <lumo/Shadeable.h>

namespace lumostub {

// Extinction per unit length and an emission that fills the medium.
class HomogeneousMedium : public LumoUtils::Medium {
 public:
  LumoUtils::simd::Color3f transmittance(const LumoUtils::Vector& a,
                                         const LumoUtils::Vector& b) const override;
  // Transmittance from the context's ray origin to its hit point; the emission times the
  // opacity over that path is added to its result colour.
  void shade(LumoUtils::LumoContext& context) override;

  LumoUtils::simd::Color3f extinction{0, 0, 0, 0};
  LumoUtils::simd::Color3f emission{0, 0, 0, 0};
};

class MediumBox : public LumoUtils::DynamicPrimitive<LumoUtils::StaticBox>,
                  public LumoUtils::Shadeable,
                  public LumoUtils::BSDFInterface {
 public:
  MediumBox(const LumoUtils::Vector& lo, const LumoUtils::Vector& hi) : box(lo, hi) {}
  MediumBox(const MediumBox&) = delete;
  MediumBox& operator=(const MediumBox&) = delete;

  // Primitive: the nearest face beyond the ray's tMin.
  int intersect(LumoUtils::Ray& ray, void* a, void* b) override;
  void getBBox(LumoUtils::Box& b) override { b = box; }
  // The outward normal of the face hit.
  void fillHitRecord(const LumoUtils::Ray& ray, LumoUtils::HitRecord& record) override;
  LumoUtils::Shadeable* getShadeable() override { return this; }

  // Shadeable.
  PluginInterface* newInterface(uint32_t id) override;
  void shade(LumoUtils::LumoContext& context) override;

  // BSDFInterface.
  PluginBase* getOwner() override { return static_cast<LumoUtils::Shadeable*>(this); }
  LumoUtils::BSDFSampler* newBSDF(LumoUtils::LumoContext& context) override;
  void deleteBSDF(LumoUtils::LumoContext& context, LumoUtils::BSDFSampler* bsdf) override;

  LumoUtils::Box box;
  LumoUtils::simd::Color3f color{0, 0, 0, 0};
  LumoUtils::simd::Color3f transparency{1, 1, 1, 1};  // of each face
  LumoUtils::Medium* medium = nullptr;                // inside; not owned
  std::atomic<int> bsdfLent{0}, bsdfReturned{0};

 private:
  class FaceBSDF : public LumoUtils::BSDFSampler {
   public:
    explicit FaceBSDF(MediumBox& b) : owner(b) {}
    LumoUtils::BRDFSampler* getBRDF() override { return nullptr; }
    LumoUtils::simd::Color3f getBSDFTransparency(const LumoUtils::LumoContext&) override {
      return owner.transparency;
    }
    void* getMedium() override { return owner.medium; }
    MediumBox& owner;
  };
  FaceBSDF bsdf{*this};
};

}  // namespace lumostub
