// The atmospheric's parameter block.
#include "SimulatorAtmospheric.h"

namespace host {

namespace L = SimulatorAtmosphericLayout;

SimulatorAtmospheric::SimulatorAtmospheric()
    : desc(0, u"SolvaneFXRender", 0, nullptr, 0, 0, 0, nullptr,
           {ParamDef(L::kExportAsVolumeGrid, u"exportAsVolumeGrid", TYPE_INT),
            ParamDef(L::kProbabilisticShading, u"probabilisticShading", TYPE_INT),
            ParamDef(L::kGamma, u"gamma", TYPE_FLOAT).withDefault(1.0),
            ParamDef(L::kSamples, u"samples", TYPE_INT).withDefault(1),
            ParamDef(L::kSamplesGI, u"samplesGI", TYPE_INT).withDefault(1)}),
      block(&desc) {
  pblock = &block;
}

}  // namespace host
