// The module handle answer of the operator class descriptors.
#include "OperatorClassDesc.h"

#include "PluginAttach.h"

HINSTANCE OperatorClassDesc::HInstance() { return pluginModule(); }
