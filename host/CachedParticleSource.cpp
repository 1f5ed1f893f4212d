// The host's particle source over a cached particle system.
#include "CachedParticleSource.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "SolString.h"
#include "cache/ParticleChannels.h"

namespace PC = ParticleChannels;

CachedParticleSource::CachedParticleSource(ISolCacheParticleSystem* s, int sizeCh)
    : system(s), sizeChannel(sizeCh) {}

void CachedParticleSource::touch(int channel) {
  if (!system || channel < 0 || !system->hasChannel(channel) || system->getCount() <= 0) return;
  unsigned char scratch[16];
  system->getValue(0, channel, scratch);
}

void CachedParticleSource::preparePositions(double, SOLUtils::SolParallel*) { touch(PC::Position); }
void CachedParticleSource::prepareSizes(double, SOLUtils::SolParallel*) { touch(sizeChannel); }
void CachedParticleSource::prepareVelocities(double, SOLUtils::SolParallel*) { touch(PC::Velocity); }
void CachedParticleSource::prepareIds(double) { touch(PC::Id); }
void CachedParticleSource::prepareAges(double) { touch(PC::Age); }

// Every particle of the system is collected: the shared index list is emptied, so that a list
// another source left there never maps these indices.
int CachedParticleSource::prepareCollection(void*, int, int, bool* singleThreaded,
                                            SOLUtils::SolArray<int>* indexList) {
  if (singleThreaded) *singleThreaded = false;
  if (indexList) indexList->setSize(0);
  return system ? system->getCount() : 0;
}

bool CachedParticleSource::isValid() { return system != nullptr; }
bool CachedParticleSource::hasVelocities() { return system && system->hasChannel(PC::Velocity); }
bool CachedParticleSource::hasAges() { return system && system->hasChannel(PC::Age); }

void CachedParticleSource::name(SOLUtils::SolString* out) {
  if (out) *out = system ? system->getName() : nullptr;
}

// A particle whose position cannot be read is not finite, so collection drops it.
void CachedParticleSource::position(int index, float out[3]) {
  if (!system || !system->getValue(index, PC::Position, out))
    out[0] = out[1] = out[2] = std::numeric_limits<float>::quiet_NaN();
}

void CachedParticleSource::size(int index, float* out) {
  if (!system || sizeChannel < 0 || PC::elementBytes(sizeChannel) != 4 ||
      PC::typeCode(sizeChannel) != PC::TypeFloat)
    return;
  float v;
  if (system->getValue(index, sizeChannel, &v)) *out = v;
}

void CachedParticleSource::velocity(int index, float out[3]) {
  if (!system || !system->getValue(index, PC::Velocity, out)) out[0] = out[1] = out[2] = 0.0f;
}

// The 64-bit ID's low 32 bits; without IDs the index passed in stays.
void CachedParticleSource::identity(int index, int32_t* id) {
  int64_t v;
  if (system && system->getValue(index, PC::Id, &v)) *id = int32_t(uint32_t(uint64_t(v)));
}

bool CachedParticleSource::age(int index, float* out) {
  return system && system->getValue(index, PC::Age, out) != 0;
}
