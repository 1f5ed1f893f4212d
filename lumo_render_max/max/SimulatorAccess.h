// The way from a scene node to the host's simulator settings: the node's object, its base
// object below the modifiers and that object's ISimulatorParams.
// Thread contract: the thread that prepares rendering.
#pragma once
#include "max/ISimulatorParams.h"

// Null for a null node, a node without object or an object without the interface.
ISimulatorParams* getSimulatorParams(INode* node);
