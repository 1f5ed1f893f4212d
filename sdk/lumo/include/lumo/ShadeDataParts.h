// The parts of a hit's shade data (the shade data, the default shade data with the object
// index, the light list), with the renderer's default answers; ShadeData.h joins them.
// Thread contract: read by all render threads at once.
#pragma once
#include <cstring>
#include <lumo/DefaultInterfaceNames.h>  // differs between the SDKs
#include "InterfaceIds.h"
#include "Vector.h"
#include "OwnedInterface.h"

namespace LumoUtils {

class LumoContext;

class LumoShadeData : public PluginBase {
 public:
  // 5: the texture coordinates of the context's hit (four floats).
  virtual void getUVWCoords(float out[4], const LumoContext& context) {
    (void)context;
    std::memset(out, 0, 16);
  }
  virtual int getShadeDataBlock32(void* out32) { std::memset(out32, 0, 32); return 0; }
  // 7: a frame of four vectors (twelve floats).
  virtual int getShadeDataBlock48(void* out48) { std::memset(out48, 0, 48); return 0; }
  virtual void getShadeDataTag(void* out16) { std::memset(out16, 0, 16); }
  virtual int reservedShadeData9() { return 0; }
  virtual int reservedShadeData10() { return 0; }
  virtual int reservedShadeData11() { return 0; }
  virtual int getShadeDataVersion() { return 7; }
  // 13: the frame of slot 7 at the context's hit.
  virtual int getShadeDataFrameAt(void* out48, const LumoContext& context) {
    (void)context;
    return getShadeDataBlock48(out48);
  }
  virtual int reservedShadeData14() { return 0; }
};

class DefaultLumoShadeData : public OwnedInterface {
 public:
  using OwnedInterface::OwnedInterface;
  uint32_t getInterfaceID() const override { return kIdDefaultShadeData; }
  const char* getInterfaceName() const override { return kNameDefaultShadeData; }
  // The hit object's index (light-select object filters); negative: none.
  virtual int getObjectIndex() { return -1; }
  virtual int reservedDefaultData6() { return 0; }
  virtual int reservedDefaultData7() { return 0; }
  virtual int reservedDefaultData8() { return 0; }
  virtual int isDefaultData() { return 1; }
  virtual int reservedDefaultData10() { return 0; }
  virtual int getObjectIndexAgain() { return getObjectIndex(); }
  virtual int reservedDefaultData12() { return 0; }
};

class LightListInterface : public OwnedInterface {
 public:
  using OwnedInterface::OwnedInterface;
  uint32_t getInterfaceID() const override { return kIdLightList; }
  const char* getInterfaceName() const override { return "EXT_LIGHT_LIST"; }
  virtual void* getLightList() { return nullptr; }
};

}  // namespace LumoUtils
