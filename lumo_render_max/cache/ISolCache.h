// The host-facing view of one cached frame: grid size, transform, dense channel data and the
// frame's particle systems. The host calls these through the table, so the slot order below
// is part of the interface and must stay as it is.
#pragma once

class ISolCacheParticleSystem;

class ISolCache {
 public:
  virtual ~ISolCache() {}
  // The dense floats of grid channel 0..31 (decoded on first use); null for another id, for an
  // absent channel and for a sparse one.
  virtual const float* getChannelData(int channel) = 0;
  // Whether the cache stores the channel (or can make it: colour from the packed colour
  // channel, Speed from velocity); decodes nothing.
  virtual bool hasChannel(int channel) const = 0;
  virtual void getGridSize(int size[3]) = 0;
  virtual void getTransform(float transform[12]) = 0;
  // Particle systems with positions, counted and picked in array order.
  virtual int nonEmptyPartSysCount() = 0;
  virtual ISolCacheParticleSystem* nonEmptyPartSys(int i) = 0;
  // The first system with exactly this name (null equals the empty name); null if none.
  virtual ISolCacheParticleSystem* partSysByName(const char* name) = 0;
};
