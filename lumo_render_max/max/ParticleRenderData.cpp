// The collection job of the particle shader's render record.
#include "max/ParticleRenderData.h"

#include "max/HostParticleShader.h"
#include "particles/ParticleShaderCommon.h"

using LumoUtils::Vector;

// Runs one collection job by handing the host's current particle source, index list and frame
// settings to the common collector.
void ParticleRenderData::collectJob(SOLUtils::Job* job, ParticleShaderCommon* common, HostParticleShader* host,
                                    VolumeRenderParams* params) {
  // readCollectSettings fills this record before the jobs start, so no job has to read a parameter
  // block.
  const ParticleCollectSettings& s = host->collect;
  const Vector origin(0.0f, 0.0f, 0.0f);
  common->collectParticles(job, params, s.time, host->currentSource, host->displacementEnabled != 0, s.vertoffs,
                           host->displacement, 1.0f, &host->indexList, &origin, false, 2, 1.0f, s.szlimit,
                           s.szmulPa, s.szmul, s.szadd, s.cntmul, s.pvar, s.szvar, s.szdist, s.ignoresize,
                           s.mbstep, s.mblimit);
}
