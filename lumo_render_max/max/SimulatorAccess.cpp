// getSimulatorParams through the node's object chain.
#include "max/SimulatorAccess.h"

// Follows node, object, base object and interface in turn; a missing link ends the chain with
// null.
ISimulatorParams* getSimulatorParams(INode* node) {
  ::Object* ref = node ? node->GetObjectRef() : nullptr;
  ::Object* base = ref ? ref->FindBaseObject() : nullptr;
  return base ? static_cast<ISimulatorParams*>(base->GetInterface(kSimulatorParamsInterfaceId)) : nullptr;
}
