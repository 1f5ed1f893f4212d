// The host simulator's ISimulatorParams: its settings by name and time over the node's
// NodeSettings. Settings the host does not keep answer 0, empty or null.
#pragma once
#include "NodeSettings.h"
#include "max/ISimulatorParams.h"

namespace host {

// Thread contract: as the node's settings, one thread at a time.
class SimulatorParams final : public ISimulatorParams {
 public:
  explicit SimulatorParams(NodeSettings& settings) : settings(settings) {}
  ~SimulatorParams() = default;
  SimulatorParams(const SimulatorParams&) = delete;
  SimulatorParams& operator=(const SimulatorParams&) = delete;

  float smokeTransparencyScale(SolvaneFrameData*) override { return 1.0f; }
  int getInt(const char* name, double time, int index) override;
  float getFloat(const char* name, double time, int index) override;
  Point3 getPoint3(const char* name, double time, int index) override;
  SOLUtils::SolString getString(const char* name, double time, int index) override;
  Texmap* getTexmap(const char*, double, int) override { return nullptr; }
  INode* getNode(const char* name, double time, int index) override;
  int getNodeCount(const char* name) override;
  void setFloat(const char* name, double time, float value, int index) override;
  void setInt(const char* name, double time, int value, int index) override;
  short findParam(const char*, IParamBlock2** blockOut) override;
  void frameChanged() override { ++framesChanged; }

  NodeSettings& settings;
  int framesChanged = 0;
};

}  // namespace host
