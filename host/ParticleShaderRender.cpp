// A particle shader node in a render: the shader from the library, its render object and the
// atmospheric frame path.
#include "ParticleShaderRender.h"

#include "Log.h"
#include "LumoLibrary.h"
#include "ParticleShaderHost.h"
#include "max/IParticleShader3dsMax.h"
#include "max/ParticleShaderLumoObjectMax.h"

namespace host {

// Ties the life of a library-made shader to this object and publishes it in host.shader. The
// constructor asks for both the create and the delete export first, so no shader is made that
// could not be deleted; on failure made stays null and the other methods do nothing or return null
// or false. Host and library are held by reference and must outlive this object.
ParticleShaderRender::ParticleShaderRender(ParticleShaderHost& h, const LumoExports& lib, INode* node, void* simData)
    : host(h), library(lib) {
  if (!library.createParticleShaderLumoMax || !library.deleteParticleShaderLumoMax) {
    logMessage("[ERROR] ParticleShaderRender: the render-side library has no particle shader exports\n");
    return;
  }
  made = library.createParticleShaderLumoMax(node, simData, &host);
  if (!made) {
    logMessage("[ERROR] ParticleShaderRender: the render-side library made no particle shader\n");
    return;
  }
  host.shader = made;
}

ParticleShaderRender::~ParticleShaderRender() {
  if (!made) return;
  library.deleteParticleShaderLumoMax(made);
  host.shader = nullptr;
  made = nullptr;
}

LumoUtils::LumoRenderObject* ParticleShaderRender::renderObject() {
  return made ? static_cast<LumoUtils::LumoRenderObject*>(made->getRenderObject()) : nullptr;
}

bool ParticleShaderRender::atmosphericFrame(int t) {
  // The host reads a missing "geommode" as 0, so an unset mode takes the atmospheric path.
  if (!made || host.getInt("geommode", t) != 0) return false;
  if (!library.atmosParticleBuildPerFrameData) {
    logMessage("[ERROR] ParticleShaderRender: the render-side library has no atmospheric particle build\n");
    return false;
  }
  library.atmosParticleBuildPerFrameData(&host, t);
  // Reached only after the library's particle build for this frame has been called.
  light = made->createLightInstance();
  return true;
}

void ParticleShaderRender::releaseFrame() {
  if (made) made->releaseFrameData();
}

}  // namespace host
