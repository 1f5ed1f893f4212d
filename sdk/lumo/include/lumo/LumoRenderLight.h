// LumoUtils::LumoRenderLight: the base of a 3ds Max light description that is also a light of
// the renderer: the 3ds Max interface the renderer finds through the light description's
// interface query (LUMO_RENDER_LIGHT_INTERFACE_ID), and the light interface it samples, with
// the light's own render-channel list. Operations of the interface side in slot order.
// Thread contract: the lighting operations run on render threads; the channel list and
// allocateShadowSamplers change only while nothing renders.
#pragma once
#include <cstdint>
#include <max/baseinterface.h>
#include "LightInterface.h"

#define LUMO_RENDER_LIGHT_INTERFACE_ID Interface_ID(0x0000FFFFu, 0x12122005u)

namespace LumoUtils {

class LumoCore;

class LumoRenderLight : public BaseInterface, public LightInterface {
 public:
  LumoRenderLight();
  // Frees the render-channel storage.
  ~LumoRenderLight() override;
  LumoRenderLight(const LumoRenderLight&) = delete;
  LumoRenderLight& operator=(const LumoRenderLight&) = delete;

  // Interface side.
  Interface_ID GetID() override { return LUMO_RENDER_LIGHT_INTERFACE_ID; }
  virtual int reservedRenderLight3() { return 0; }
  virtual bool reservedRenderLight4() { return false; }
  virtual void reservedRenderLight5() {}
  virtual LumoRenderLight* getRenderLight() { return this; }
  virtual void reservedRenderLight7() {}
  virtual void reservedRenderLight8() {}
  virtual int reservedRenderLight9() { return 0; }
  // Render begin: what the light needs per render thread of core's render.
  virtual void allocateShadowSamplers(LumoCore* core) { (void)core; }
  virtual void reservedRenderLight11() {}
  virtual void reservedRenderLight12() {}
  virtual int reservedRenderLight13() { return 0; }
  virtual int reservedRenderLight14() { return 0; }

  // Light side.
  uint32_t getInterfaceID() const override { return 0x77780005u; }
  PluginBase* getOwner() override { return nullptr; }
  const char* getInterfaceName() const override { return "EXT_LIGHT"; }
  // Appends id to the light's channel list (grown by its step); the kind is not kept.
  void addRenderChannel(int id, int kind) override;
  int getRenderChannelsCount() override { return channels.count; }
  // -1 outside the list.
  int getRenderChannel(int i) override;

  struct ChannelList {
    int32_t count = 0;
    int32_t step = 100;
    int32_t capacity = 0;
    int32_t* items = nullptr;
  };
  ChannelList channels;
  uint32_t lightFlags = 0;  // the four low bits are cleared at construction
};

}  // namespace LumoUtils
