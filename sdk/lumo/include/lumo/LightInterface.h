// LumoUtils::LightInterface: a light that the renderer asks for direct light at a shade point,
// for caustic photons and for the render channels it writes. Operations in table order.
// Thread contract: the lighting operations run on render threads; the channel calls only while
// the renderer sets up its render channels.
#pragma once
#include <lumo/BRDFSampler.h>
#include <lumo/Color3f.h>
#include "PluginBase.h"

namespace LumoUtils {

class LumoContext;
class LightSampler;

class LightInterface : public PluginInterface {
 public:
  PluginBase* getOwner() override = 0;
  // The direct light at the context's shade point through brdf; black when skip is set.
  virtual simd::Color3f shadeDirect(LumoContext& context, BRDFSampler* brdf, int skip) = 0;
  virtual int reservedLight6() { return 0; }
  virtual int causticSampleCount() { return 0; }
  // Emits one caustic photon of the given energy into the context.
  virtual void sampleEmission(LumoContext& context, float energy) { (void)context; (void)energy; }
  virtual void getLightBounds(double& near, double& far) { near = far = 1e18; }
  virtual void getLightExtent(double& out) { out = 1e18; }
  virtual LightSampler* newLightSampler(LumoContext& context, int kind, BRDFSampler* brdf) {
    (void)context; (void)kind; (void)brdf;
    return nullptr;
  }
  virtual void releaseLightSampler(LumoContext& context, LightSampler* sampler) { (void)context; (void)sampler; }
  virtual int reservedLight13() { return 1; }
  virtual void addRenderChannel(int id, int kind) { (void)id; (void)kind; }
  virtual int getRenderChannelsCount() { return 0; }
  virtual int getRenderChannel(int i) { (void)i; return -1; }
  virtual int reservedLight17() { return -1; }
  virtual void reservedLight18() {}
  virtual bool isActive(const LumoContext& context) { (void)context; return true; }
  virtual void* selfIdentity() { return nullptr; }
  virtual void* getOwnerObject() = 0;
};

}  // namespace LumoUtils
