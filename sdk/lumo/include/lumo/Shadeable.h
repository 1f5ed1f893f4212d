// LumoUtils::Shadeable: an object that shades the hits on it; its interface list answers the
// interfaces it offers (the BSDF among them). Operations in slot order after PluginBase's.
// Thread contract: shade is called by all render threads at once.
#pragma once
#include "PluginBase.h"

namespace LumoUtils {

class LumoContext;

class Shadeable : public PluginBase {
 public:
  // Writes the shade result of the context's hit.
  virtual void shade(LumoContext& context) = 0;
  virtual void reservedShadeable() {}
  virtual const char* getGeometryName() { return ""; }
  virtual int getShadeableFlags() { return 0; }
};

}  // namespace LumoUtils
