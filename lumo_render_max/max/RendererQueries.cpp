// What the host asks of the current render's renderer: whether it runs as a distributed-
// rendering server, and where its asset manager finds a file.
#include <lumo/LumoCore.h>
#include <lumo/RenderGlobalContext.h>
#include <lumo/RendererServices.h>
#include "CharString.h"
#include "Log.h"
#include "SolLumoExports.h"
#include "SolString.h"

namespace {
LumoUtils::LumoCore* currentRenderer() {
  LumoUtils::LumoRenderGlobalContext* context = LumoUtils::getRenderGlobalContext();
  return context ? context->renderer : nullptr;
}
}  // namespace

SOL_LUMO_EXPORT bool isLumoDRServer() {
  LumoUtils::LumoCore* renderer = currentRenderer();
  const LumoUtils::RenderSettings* settings = renderer ? renderer->findSettings() : nullptr;
  return settings && settings->drServer != 0;
}

// Without renderer, settings or asset manager the path stays; a path the manager does not
// resolve becomes empty.
SOL_LUMO_EXPORT void checkLumoAssetPath(SOLUtils::SolString* path) {
  LumoUtils::LumoCore* renderer = currentRenderer();
  if (!path || !renderer || !renderer->findSettings()) return;
  LumoUtils::AssetManager* assets = LumoUtils::getLumoAssetManager(renderer);
  if (!assets) return;
  CharString text(path->text());
  if (!text.c_str()) {
    logMessage("[ERROR] checkLumoAssetPath: out of memory for %s\n", path->text());
    return;
  }
  assets->resolvePath(text);
  *path = text.c_str() ? text.c_str() : "";
}
