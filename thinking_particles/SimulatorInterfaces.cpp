// The interface query through a node's object and base object.
#include "SimulatorInterfaces.h"

// Looks past any modifiers to a node's base object and queries that for an interface by id; the
// two functions below go through it, so a null node gives false or null.
void* simulatorInterface(INode* node, ULONG id) {
  if (!node) return nullptr;
  Object* object = node->GetObjectRef();
  Object* base = object ? object->FindBaseObject() : nullptr;
  return base ? base->GetInterface(id) : nullptr;
}

bool isSimulatorNode(INode* node) { return simulatorInterface(node, kSimulatorObjectInterfaceId) != nullptr; }

ISimulatorCache* simulatorCache(INode* node) {
  return static_cast<ISimulatorCache*>(simulatorInterface(node, kSimulatorCacheInterfaceId));
}
