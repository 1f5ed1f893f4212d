// The renderer's BRDF base (LumoUtils::BRDFSampler) and BSDF base (LumoUtils::BSDFSampler),
// with the renderer's defaults; PoolElement<T>, a pooled T with a free-list link; and
// setReflectDerivs. Operations in slot order.
// Thread contract: a BRDF belongs to the thread that shades with it.
#pragma once
#include "Color3f.h"
#include "Vector.h"

namespace LumoUtils {

class LumoContext;

// Flags of a light sample handed to eval (slot 4).
enum : int { kLightDiffuse = 1, kLightSpecular = 2 };

class BRDFSampler {
 public:
  virtual ~BRDFSampler() = default;
  // The diffuse response to weight; the weight is consumed (zeroed).
  virtual simd::Color3f getDiffuseColor(simd::Color3f& weight) = 0;
  // The point at which the lights are evaluated (the context's hit point).
  virtual Vector getLightingPoint(const LumoContext& context);
  virtual simd::Color3f getLightMult(simd::Color3f& weight) = 0;
  // Response to one light sample: direction to the light, its colour with and without the
  // shadow, its distance, the kLight flags. The colours may be consumed.
  virtual simd::Color3f eval(const LumoContext& context, const Vector& direction, simd::Color3f& shadowed,
                       simd::Color3f& unshadowed, float distance, int flags) = 0;
  // The sample weight of the light just evaluated, then the end of that light.
  virtual void lightWeight(float weight) { (void)weight; }
  virtual void lightEnd() {}
  virtual int getNumSamples() { return 1; }
  virtual void traceForward(LumoContext& context, int depth) { (void)context; (void)depth; }
  virtual int getBRDFFlags() { return 0; }
  virtual simd::Color3f getTransparency(const LumoContext& context) { (void)context; return simd::Color3f(0.0f); }
  virtual simd::Color3f filterColor(const simd::Color3f& in) { return in; }
  virtual simd::Color3f getOpacity(const LumoContext& context);
  // A context for a secondary ray of the given kind, or null.
  virtual LumoContext* spawnRay(LumoContext& context, int kind, const Vector& direction) {
    (void)context; (void)kind; (void)direction;
    return nullptr;
  }
  // Sets a scattered direction up on spawned (u: a random number in [0, 1)); 1 when set.
  virtual int sampleDirection(LumoContext& context, LumoContext& spawned, float u);
  virtual int reservedBRDF15() { return 0; }
  virtual int reservedBRDF16() { return 0; }
  virtual int reservedBRDF17() { return 0; }
  virtual simd::Color3f getSpecularColor(const LumoContext& context) { (void)context; return simd::Color3f(0.0f); }
  virtual int getIOR(float& inside, float& outside) { inside = outside = 0; return 0; }
  virtual int reservedBRDF20() { return 0; }
  // A light has finished with this BRDF; flag is bit 6 of the context's flags byte.
  virtual void lightDone(int flag) { (void)flag; }
  // Scales what this BRDF gathered from the light samples of the current light by m.
  virtual void scaleLightResults(float m) { (void)m; }

  // The context's sampler value for dimension dim of this BRDF.
  float getDMCParam(const LumoContext& context, int dim) const;

  int dimensionBase = 0;  // the BRDF's first sampler dimension
  int sampleId = -1;
};

class BSDFSampler {
 public:
  virtual ~BSDFSampler() = default;
  virtual BRDFSampler* getBRDF() = 0;
  virtual void traceBSDFForward(LumoContext& context, int depth);
  // The part of the light that passes through the surface.
  virtual simd::Color3f getBSDFTransparency(const LumoContext& context) = 0;
  // The medium behind the surface (an object of the renderer), or null.
  virtual void* getMedium() { return nullptr; }
};

template <class T>
class PoolElement : public T {
 public:
  PoolElement* next = nullptr;
};

// Sets spawned's ray derivatives for a reflection along direction between the two distances.
void setReflectDerivs(const LumoContext& context, LumoContext& spawned, const Vector& direction,
                      float tMin, float tMax);

}  // namespace LumoUtils
