// ParticleShaderLumoObjectMax: the render object of a particle shader node: the renderer asks it
// for the node's render instances; it owns every instance it made.
// Thread contract: the renderer's scene thread while nothing renders.
#pragma once
#include <lumo/LumoRenderObject.h>

#include <new>

#include "SolArray.h"

class HostParticleShader;
class PartShaderLumoInstanceMax;

class ParticleShaderLumoObjectMax : public LumoUtils::LumoRenderObject {
 public:
  explicit ParticleShaderLumoObjectMax(HostParticleShader* host) : hostObject(host) {}
  // Deletes the instances still held.
  ~ParticleShaderLumoObjectMax() override;
  ParticleShaderLumoObjectMax(const ParticleShaderLumoObjectMax&) = delete;
  ParticleShaderLumoObjectMax& operator=(const ParticleShaderLumoObjectMax&) = delete;

  // On the renderer allocator.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // Null in "geommode" 0 (the particles render as an atmospheric) or without a shader.
  LumoUtils::LumoRenderInstance* newInstance(INode* node, LumoUtils::LumoCore* core, int renderId) override;
  // Deletes instance when this object made it and still holds it.
  void deleteInstance(LumoUtils::LumoRenderInstance* instance) override;

  HostParticleShader* hostObject;                // not owned
  PartShaderLumoInstanceMax* instance = nullptr;  // the latest made, held in made

 private:
  SOLUtils::SolArray<PartShaderLumoInstanceMax*> made;
};
