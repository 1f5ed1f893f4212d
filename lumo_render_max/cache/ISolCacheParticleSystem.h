// The host-facing view of one cached particle system: name, count, per-particle values by
// channel id, the channel tables and lookup by particle ID. The slot order is shared with the
// host and must stay as it is.
// Thread contract: every operation may be called from any number of threads at once.
#pragma once
#include <cstdint>

class ISolCacheParticleSystem {
 public:
  virtual const char* getName() const = 0;
  // The particle count when the system has positions (channel 0), otherwise 0.
  virtual int getCount() const = 0;
  // Copies the value of particle index in the channel to dest (element bytes of the channel);
  // 1 on success, 0 for an absent or undecodable channel, an id above 17 or an index out of range.
  virtual int getValue(int index, int channel, void* dest) = 0;
  virtual bool hasChannel(int channel) const = 0;
  virtual int getElementBytes(int channel) const = 0;
  // The index of the particle with this 64-bit ID, or -1.
  virtual int findById(int64_t id) = 0;
  virtual int getTypeCode(int channel) const = 0;
  virtual int getComponentCount(int channel) const = 0;
  virtual ~ISolCacheParticleSystem() {}
};
