// The atmospheric's parameter block, its frame set-up and its segment shading.
#include "SimulatorAtmospheric.h"

#include <lumo/LumoCore.h>
#include <lumo/RenderGlobalContext.h>
#include <max/acolor.h>
#include <max/point3.h>

namespace host {

namespace L = SimulatorAtmosphericLayout;

// The desc, block and list initialisers chain addresses: the block is made over desc, and the list
// over volumes, tree and the block. The header declares these members in that order, so each one
// exists before the next refers to it.
SimulatorAtmospheric::SimulatorAtmospheric()
    : desc(0, u"SolvaneFXRender", 0, nullptr, 0, 0, 0, nullptr,
           {ParamDef(L::kExportAsVolumeGrid, u"exportAsVolumeGrid", TYPE_INT),
            ParamDef(L::kProbabilisticShading, u"probabilisticShading", TYPE_INT),
            ParamDef(L::kGamma, u"gamma", TYPE_FLOAT).withDefault(1.0),
            ParamDef(L::kSamples, u"samples", TYPE_INT).withDefault(1),
            ParamDef(L::kSamplesGI, u"samplesGI", TYPE_INT).withDefault(1)}),
      block(&desc),
      list(volumes, tree, &block) {
  pblock = &block;
  tree.configure(VolumeInstanceTreeSettings());
}

void SimulatorAtmospheric::Update(TimeValue, Interval&) {
  list.gather(simulators);
  LumoUtils::LumoRenderGlobalContext* context = LumoUtils::getRenderGlobalContext();
  const LumoUtils::RenderSettings* settings = context && context->renderer ? context->renderer->findSettings() : nullptr;
  // The thread count is only raised, and only while the tree is unbuilt: with threadCount 8, a
  // setting of 16 gives 16 and a setting of 4 leaves 8. Testing numThreads above 0 first keeps a
  // negative value from turning huge in the unsigned cast.
  if (settings && !tree.built.load() && settings->numThreads > 0 && unsigned(settings->numThreads) > tree.threadCount)
    tree.threadCount = unsigned(settings->numThreads);
}

void SimulatorAtmospheric::Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
                                 BOOL) {
  if (!shadeExport) return;
  float c[3] = {color.r, color.g, color.b};
  float a[3] = {trans.r, trans.g, trans.b};
  // The export works on local copies, so when it returns zero the caller's color and trans keep
  // their values.
  if (!shadeExport(&list, &sc, p0, p1, c, a)) return;
  color = Color(c[0], c[1], c[2]);
  trans = Color(a[0], a[1], a[2]);
}

// The simulators stay registered, so the next Update gathers from them again.
void SimulatorAtmospheric::reset() {
  volumes.setSize(0);
  list.clear();
  tree.reset();
}

}  // namespace host
