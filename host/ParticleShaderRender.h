// ParticleShaderRender: a particle shader node taking part in a render: it makes its shader
// through the render-side library, hands the renderer the shader's render object, and outside
// the geometry modes ("geommode" 0) builds each frame's particles and the light instance itself.
// Thread contract: one thread at a time (the host's render set-up and frame calls).
#pragma once

class INode;
class IParticleShader3dsMax;
class LightLumoInstanceMax;
namespace LumoUtils {
class LumoRenderObject;
}

namespace host {

class ParticleShaderHost;
struct LumoExports;

class ParticleShaderRender {
 public:
  // Makes the shader for node (logged when the library or its export is missing or refuses).
  ParticleShaderRender(ParticleShaderHost& host, const LumoExports& library, INode* node, void* simData = nullptr);
  // Deletes the shader through the library (its render object goes with it).
  ~ParticleShaderRender();
  ParticleShaderRender(const ParticleShaderRender&) = delete;
  ParticleShaderRender& operator=(const ParticleShaderRender&) = delete;

  IParticleShader3dsMax* shader() const { return made; }
  // What the renderer asks for the node's instances; null without a shader.
  LumoUtils::LumoRenderObject* renderObject();
  // In "geommode" 0: the frame's particles through the library and the light instance. False
  // in the geometry modes (the render instance prepares the frame) or without a shader.
  bool atmosphericFrame(int t);
  // The frame's particles are no longer needed.
  void releaseFrame();
  LightLumoInstanceMax* lightInstance() const { return light; }

 private:
  ParticleShaderHost& host;
  const LumoExports& library;
  IParticleShader3dsMax* made = nullptr;
  LightLumoInstanceMax* light = nullptr;
};

}  // namespace host
