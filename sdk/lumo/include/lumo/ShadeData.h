// The shade data of a hit with its default part: ShadeDataBase joins the shade data and its
// default part, ShadeData derives from it; the renderer's default shade data of a hit.
// Thread contract: read by all render threads at once.
#pragma once
#include <lumo/ShadeDataParts.h>

namespace LumoUtils {

// Shade data with its default part: newInterface(0xFFFF0002) answers that part.
class ShadeDataBase : public LumoShadeData, public DefaultLumoShadeData {
 public:
  ShadeDataBase() : DefaultLumoShadeData(static_cast<LumoShadeData*>(this)) {}
  PluginInterface* newInterface(uint32_t id) override {
    if (id == kIdDefaultShadeData) return static_cast<DefaultLumoShadeData*>(this);
    return LumoShadeData::newInterface(id);
  }
};

class ShadeData : public ShadeDataBase {};

// The renderer's default shade data of a hit, with the hit object's index.
class ObjectShadeData : public ShadeData {
 public:
  explicit ObjectShadeData(int index = -1) : objectIndex(index) {}
  int getObjectIndex() override { return objectIndex; }
  int objectIndex;
};

}  // namespace LumoUtils
