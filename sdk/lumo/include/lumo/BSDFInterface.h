// LumoUtils::BSDFInterface (0x77770020 "EXT_BSDF"): the interface part through which the
// renderer borrows a BSDF for a hit and gives it back, on the shading thread.
#pragma once
#include "InterfaceIds.h"
#include "PluginBase.h"

namespace LumoUtils {

class LumoContext;
class BSDFSampler;

class BSDFInterface : public PluginInterface {
 public:
  uint32_t getInterfaceID() const override { return kIdBSDF; }
  const char* getInterfaceName() const override { return "EXT_BSDF"; }
  virtual BSDFSampler* newBSDF(LumoContext& context) = 0;
  virtual void deleteBSDF(LumoContext& context, BSDFSampler* bsdf) = 0;
  virtual int getBSDFFlags() { return 0; }
};

}  // namespace LumoUtils
