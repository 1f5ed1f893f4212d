// The host's fire-light object: the scene light through which a simulator's fire lights the
// scene. It keeps the fire's volume shader and the fire light it got from the render-side
// library at the byte offsets the library reads and writes, and gives the renderer that fire
// light as its light description. FireLightClass lists its class with the class directory.
// Thread contract: made and asked for its description on the thread that sets up a render.
#pragma once
#include <max/objlight.h>
#include <max/plugapi.h>

#include "max/FireLightObjectLayout.h"

class FireLightsLumoMax;
class VolumeShader;

namespace host {

// The library's createFireLightsBaseLumoMax.
using CreateFireLights = FireLightsLumoMax* (*)(INode* node, void* data);

class FireLightObject final : public LightObject {
 public:
  explicit FireLightObject(CreateFireLights create);
  Class_ID ClassID() override { return SOL_FIRE_LIGHT_CLASS_ID; }
  // A new fire light from the library for node and the kept shader (kept at its offset); null
  // without the library's entry point or when it made none. The renderer deletes it.
  ObjLightDesc* CreateLightDesc(INode* node, BOOL forceShadowBuf = FALSE) override;

  VolumeShader* shader() const { return fireLightShader(this); }
  FireLightsLumoMax* lights() const { return fireLightLights(this); }
  // Whether the shared slots lie at their offsets inside this object.
  bool slotsInPlace() const;

 private:
  CreateFireLights create;
  // Covers the bytes of both shared slots, wherever the base part ends.
  alignas(8) unsigned char slots[kFireLightLightsOffset + sizeof(void*)] = {};
};

// Lists the fire-light class for its lifetime; its objects ask create for their fire lights.
class FireLightClass final : public ClassDesc {
 public:
  explicit FireLightClass(CreateFireLights create);
  ~FireLightClass() override;
  FireLightClass(const FireLightClass&) = delete;
  FireLightClass& operator=(const FireLightClass&) = delete;

  int IsPublic() override { return 0; }
  // A FireLightObject on the 3ds Max heap (as its Object), or null.
  void* Create(BOOL loading = FALSE) override;
  const MCHAR* ClassName() override { return u"SolvaneFX Fire Light"; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  Class_ID ClassID() override { return SOL_FIRE_LIGHT_CLASS_ID; }
  const MCHAR* Category() override { return u"SolvaneFX"; }

 private:
  CreateFireLights create;
};

}  // namespace host
