// The host's parameter logger: names and prints the parameters of 3ds Max parameter blocks
// and of the node pseudo-block ("name" and "handle") for the library's BaseParamLogger.
// Thread contract: as BaseParamLogger, one thread at a time.
#pragma once
#include "BaseParamLogger.h"

class HostParamLogger final : public SOLUtils::BaseParamLogger {
 public:
  HostParamLogger() = default;
  ~HostParamLogger() = default;
  // Floats print as %g, integers and booleans as %d, at the logger's time.
  bool getParamInfo(int index, SOLUtils::SolString& name, int& count) override;
  void getParamValue(int index, SOLUtils::SolString& text, int entry) override;
};
