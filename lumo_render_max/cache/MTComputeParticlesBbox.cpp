// Bounds of particle positions: each job reads the decoded positions through one pointer taken
// at its start, so the pass takes no channel lock per particle.
#include "cache/MTComputeParticlesBbox.h"
#include <cmath>
#include "cache/ParticleChannels.h"
#include "cache/SolvaneFramePartSys.h"

namespace {
const MTComputeParticlesBbox::Box kEmpty{{1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f}};
}

bool MTComputeParticlesBbox::isBad(const float* p) {
  const float s = (p[1] + p[0]) + p[2];
  return !std::isfinite(s) || std::fabs(s) >= 100000.0f;
}

void MTComputeParticlesBbox::doParallelJob(SOLUtils::Job* job) {
  Box box = kEmpty;
  int32_t bad = 0;
  const float* pos = reinterpret_cast<const float*>(system->channelData(ParticleChannels::Position, true));
  const int64_t words = ParticleChannels::words(ParticleChannels::Position);
  if (pos && job->end * words * 4 <= system->channels[ParticleChannels::Position].data.count) {
    for (int64_t i = job->start; i < job->end; ++i) {
      const float* p = pos + i * words;
      if (isBad(p)) {
        ++bad;
        continue;
      }
      for (int a = 0; a < 3; ++a) {
        if (p[a] < box.v[a]) box.v[a] = p[a];
        if (p[a] > box.v[3 + a]) box.v[3 + a] = p[a];
      }
    }
  }
  boxes[job->index] = box;
  badCounts[job->index] = bad;
}

bool MTComputeParticlesBbox::run() {
  boxes.clearAndFree();
  badCounts.clearAndFree();
  // Decoded here, so that no job starts a decoding pass of its own on a pool thread.
  if (!system || !system->channelData(ParticleChannels::Position, true)) return false;
  splitRange(system->getCount());
  if (!jobs || !boxes.setSize(threadCount, &kEmpty, true) ||
      !badCounts.setSize(threadCount, nullptr, true)) {
    boxes.clearAndFree();
    badCounts.clearAndFree();
    return false;
  }
  runJobs(0, nullptr);
  return true;
}

MTComputeParticlesBbox::Box MTComputeParticlesBbox::mergedBox() const {
  Box box = kEmpty;
  for (int j = 0; j < boxes.count; ++j)
    for (int a = 0; a < 3; ++a) {
      if (boxes[j].v[a] < box.v[a]) box.v[a] = boxes[j].v[a];
      if (boxes[j].v[3 + a] > box.v[3 + a]) box.v[3 + a] = boxes[j].v[3 + a];
    }
  return box;
}

int64_t MTComputeParticlesBbox::badCount() const {
  int64_t n = 0;
  for (int j = 0; j < badCounts.count; ++j) n += badCounts[j];
  return n;
}
