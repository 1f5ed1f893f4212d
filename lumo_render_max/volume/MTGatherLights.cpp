// Coarse cells to lights: job j takes the cells j, j + J, j + 2J, ... in increasing order.
#include "volume/MTGatherLights.h"

#include <lumo/VectorMath.h>

using SOLUtils::Job;

void MTGatherLights::doParallelJob(Job* job) {
  const int jobs = threadCount > 0 ? threadCount : 1;
  const int64_t cx = coarseSize[0], cxy = int64_t(coarseSize[0]) * coarseSize[1];
  const int64_t cells = cxy * coarseSize[2];
  FireLightArray& mine = perJobLights->items[job->index];
  int64_t visited = 0;
  for (int64_t i = job->index; i < cells; i += jobs, ++visited) {
    if (visited % 4096 == 0 && isAborted()) return;
    if (job->index == 0) progressCounter.exchange(int(i));
    const LumoUtils::Color& c = colours[i];
    if (!(threshold < c.r + c.g + c.b)) continue;
    const float ix = float(i % cx), iy = float(i / cx % coarseSize[1]), iz = float(i / cxy);
    FireLightProps light;
    light.colour = LumoUtils::Color(c.r * reduction, c.g * reduction, c.b * reduction);
    light.position =
        LumoUtils::transformPoint(lightTransform, LumoUtils::Vector(ix * reduction, iy * reduction, iz * reduction));
    light.radius = radius;
    mine.appendItem(light);  // a failed growth loses this light
  }
}
