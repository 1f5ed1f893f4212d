// The thread buffer's reset: every pool block freed, the free list and counters cleared.
#include "ThreadBuffer.h"

void VolumeShaderLumo::ThreadBuffer::reset() {
  pool.freeAll();
  freeHead = nullptr;
  inUse = 0;
}
