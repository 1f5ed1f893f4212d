// The host's view of one particle system while particles are collected: channel preparation,
// per-particle reads and the collection bracket. The slot order is shared with the host.
// Thread contract: the prepare operations run once each (on the job collection names); the
// per-particle reads may then run on any number of threads at once.
#pragma once
#include <cstdint>

#include "SolArray.h"

namespace SOLUtils {
class SolParallel;
class SolString;
}  // namespace SOLUtils

class ParticleSource {
 public:
  virtual ~ParticleSource() = default;                                        // 0
  virtual void preparePositions(double time, SOLUtils::SolParallel* jobs) = 0;   // 1
  virtual void prepareSizes(double time, SOLUtils::SolParallel* jobs) = 0;       // 2
  virtual void prepareVelocities(double time, SOLUtils::SolParallel* jobs) = 0;  // 3
  virtual void prepareIds(double time) = 0;                                   // 4
  virtual void prepareAges(double time) = 0;                                  // 5
  // The number of particles to collect (0 or less: nothing); singleThreaded and indexList
  // may be filled by the host.
  virtual int prepareCollection(void* hostArg, int time, int reserved, bool* singleThreaded,
                                SOLUtils::SolArray<int>* indexList) = 0;      // 6
  virtual bool isValid() = 0;                                                 // 7
  virtual bool hasVelocities() = 0;                                           // 8
  virtual bool hasAges() = 0;                                                 // 9
  virtual void name(SOLUtils::SolString* out) = 0;                            // 10
  virtual void position(int index, float out[3]) = 0;                         // 11
  virtual void size(int index, float* out) = 0;                               // 12
  virtual void velocity(int index, float out[3]) = 0;                         // 13
  // id holds the index on entry and the particle's identity on return.
  virtual void identity(int index, int32_t* id) = 0;                          // 14
  // False: the particle has no age.
  virtual bool age(int index, float* out) = 0;                                // 15
  virtual void beginCollection() = 0;                                         // 16
  virtual void endCollection() = 0;                                           // 17
};
