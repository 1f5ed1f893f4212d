// A render of the Lumo renderer for tests: its renderer object published as the render global
// context and, in 3ds Max, a current renderer of the Lumo class whose class descriptor is
// listed. Everything goes back to none at the end of the scope.
#pragma once
#include <lumo/LumoCore.h>
#include <lumo/RenderGlobalContext.h>
#include <lumostub/RendererPlugin.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/plugapi.h>

namespace soltest {

struct LumoRendererScope {
  LumoRendererScope() {
    context.renderer = &core;
    lumostub::setRenderGlobalContext(&context);
    maxstub::setRenderer(RS_Production, &maxRenderer);
    maxstub::addClass(lumostub::rendererClassDesc());
  }
  ~LumoRendererScope() {
    maxstub::removeClass(lumostub::rendererClassDesc());
    maxstub::setRenderer(RS_Production, nullptr);
    lumostub::setRenderGlobalContext(nullptr);
    lumostub::setProgressCallback(nullptr);
    lumostub::setMoblurInterval(false);
    lumostub::setAssetSearchFolders({});
  }

  LumoUtils::LumoCore core;
  LumoUtils::LumoRenderGlobalContext context;
  maxstub::Renderer maxRenderer{LUMO_RENDERER_CLASS_ID};
};

}  // namespace soltest
