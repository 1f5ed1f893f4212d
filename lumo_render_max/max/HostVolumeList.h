// HostVolumeList: the host's list of the volumes an atmospheric segment is shaded through, as
// atmosVolumeShadeLumo asks it: the direct segment test, the render settings, the volumes with
// their host interfaces, the instance tree over them and the colour power.
// Thread contract: every operation from any render thread at once; the host fills the lists
// while nothing renders.
#pragma once
#include <lumo/Vector.h>

#include "SolArray.h"

class IVolumeShader3dsMax;
class QNDTree;
class VolumeShader;

class HostVolumeList {
 public:
  // One entry of volumeHosts (16 bytes): the host's pointer and the volume's host interface.
  struct VolumeHost {
    void* owner;
    IVolumeShader3dsMax* shader;
  };
  // The render-settings object keeps its IParamBlock2* at this byte offset.
  enum { kRenderSettingsParamBlock = 64 };
  // Int parameters of that block.
  enum { kProbabilisticShading = 1, kSamples = 3, kSamplesGI = 4 };

  // Whether the segment can touch a volume (used when the instance tree is not).
  virtual bool testSegment(float time, const LumoUtils::Vector& start, const LumoUtils::Vector& dir,
                           float length) = 0;
  virtual void* renderSettings() = 0;
  virtual SOLUtils::SolArray<VolumeHost>* volumeHosts() = 0;
  virtual SOLUtils::SolArray<VolumeShader*>* volumes() = 0;
  virtual QNDTree* instanceTree() = 0;
  virtual float power() = 0;

 protected:
  ~HostVolumeList() = default;
};
static_assert(sizeof(HostVolumeList::VolumeHost) == 16, "the host's entry layout");
