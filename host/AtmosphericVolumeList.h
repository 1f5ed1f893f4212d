// The host's volume list of its atmospheric effect: the volumes the render objects added, their
// host interfaces gathered from the simulators before a frame, their world boxes for the direct
// segment test, the render settings (the atmospheric's block at byte 64) and the colour power.
// Thread contract: gathered and reset while nothing renders; read by every render thread.
#pragma once
#include <cstdint>
#include <vector>

#include <lumo/Box.h>
#include <max/iparamb2.h>

#include "max/HostVolumeList.h"

class ISimulatorParams;
class QNDTree;

namespace host {

class AtmosphericVolumeList final : public HostVolumeList {
 public:
  // The render-settings object the library reads in place.
  struct RenderSettings {
    uint8_t hostBytes[kRenderSettingsParamBlock] = {};
    IParamBlock2* block = nullptr;  // 64
  };

  AtmosphericVolumeList(SOLUtils::SolArray<VolumeShader*>& volumes, QNDTree& tree, IParamBlock2* block);

  bool testSegment(float time, const LumoUtils::Vector& start, const LumoUtils::Vector& dir, float length) override;
  void* renderSettings() override { return &settings; }
  SOLUtils::SolArray<VolumeHost>* volumeHosts() override { return &hosts; }
  SOLUtils::SolArray<VolumeShader*>* volumes() override { return &list; }
  QNDTree* instanceTree() override { return &tree; }
  float power() override { return colourPower; }

  // The host interfaces and world boxes of the listed volumes among the simulators' shaders.
  void gather(const std::vector<ISimulatorParams*>& simulators);
  void clear();

  float colourPower = 1.0f;
  RenderSettings settings;

 private:
  SOLUtils::SolArray<VolumeShader*>& list;
  QNDTree& tree;
  SOLUtils::SolArray<VolumeHost> hosts;
  std::vector<LumoUtils::Box> boxes;
};

}  // namespace host
