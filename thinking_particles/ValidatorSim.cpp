// The simulator test of picked nodes.
#include "ValidatorSim.h"

#include <max/inode.h>
#include "SimulatorInterfaces.h"

BOOL ValidatorSim::Validate(PB2Value&) { return FALSE; }

BOOL ValidatorSim::Validate(PB2Value& v, ReferenceMaker*, ParamID, int) {
  return isSimulatorNode(static_cast<INode*>(v.r)) ? TRUE : FALSE;
}
