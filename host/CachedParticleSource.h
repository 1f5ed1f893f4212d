// The host's particle source over one cached particle system of a frame: channels are decoded
// by the system on first use, so preparing a channel reads its first value once.
// Thread contract: after construction every operation may run on any number of jobs at once
// (the cached system's contract).
#pragma once
#include "cache/ISolCacheParticleSystem.h"
#include "particles/ParticleSource.h"

class CachedParticleSource : public ParticleSource {
 public:
  // sizeChannel: the system's channel that holds particle sizes, -1 for none (sizes then stay
  // at collection's base size).
  CachedParticleSource(ISolCacheParticleSystem* system, int sizeChannel);

  void preparePositions(double time, SOLUtils::SolParallel* jobs) override;
  void prepareSizes(double time, SOLUtils::SolParallel* jobs) override;
  void prepareVelocities(double time, SOLUtils::SolParallel* jobs) override;
  void prepareIds(double time) override;
  void prepareAges(double time) override;
  int prepareCollection(void* hostArg, int time, int reserved, bool* singleThreaded,
                        SOLUtils::SolArray<int>* indexList) override;
  bool isValid() override;
  bool hasVelocities() override;
  bool hasAges() override;
  void name(SOLUtils::SolString* out) override;
  void position(int index, float out[3]) override;
  void size(int index, float* out) override;
  void velocity(int index, float out[3]) override;
  void identity(int index, int32_t* id) override;
  bool age(int index, float* out) override;
  // The cached system holds its decoded channels until the frame goes: nothing to open or close.
  void beginCollection() override {}
  void endCollection() override {}

 private:
  void touch(int channel);

  ISolCacheParticleSystem* system;
  int sizeChannel;
};
