// ISolvaneFXParticleRendData: the host's view of a particle shader's particles of the frame,
// by channel name ("positions", "radii", "velocities").
// Thread contract: read while no frame preparation or release runs.
#pragma once

class ISolvaneFXParticleRendData {
 public:
  virtual ~ISolvaneFXParticleRendData() = default;
  virtual int getParticleCount() = 0;
  virtual bool hasChannel(const char* name) = 0;
  // Writes the channel's floats into out (the caller sizes it); false for an unknown name.
  virtual bool getChannel(const char* name, void* out) = 0;
};
