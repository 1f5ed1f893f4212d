// ValidatorSim: lets an operator's "node" parameter take simulator nodes only.
#pragma once
#include <max/iparamb2.h>

class ValidatorSim final : public PBValidator {
 public:
  // A value alone says nothing about a node: no.
  BOOL Validate(PB2Value& v) override;
  // Yes exactly when the node in the value is a simulator.
  BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
};
