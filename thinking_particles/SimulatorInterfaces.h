// The simulator's interfaces on a scene node: the node's object, its base object and that
// object's interface query.
#pragma once
#include <max/inode.h>
#include "max/ISimulatorCache.h"

// The base object's interface with the id; null at any missing link (node, object, base).
void* simulatorInterface(INode* node, ULONG id);
// Whether the node's base object is a simulator.
bool isSimulatorNode(INode* node);
ISimulatorCache* simulatorCache(INode* node);
