// Construction, destruction, per-frame clearing and the render-data bodies of the particle shader.
#include "ParticleShaderCommon.h"

#include <cstring>

using LumoUtils::Vector;

// Sets up the particle shader's state, empties it between frames and hands the collected particles
// out as flat float arrays. The mode selects the source: spheres for 0 to 2, points for 3, nothing
// otherwise. Readers get no length check, so they size their buffer from the particle count before
// fetching a channel.
ParticleShaderCommon::ParticleShaderCommon(VolumeShader* shader)
    : pointTree(this, shader), sphereTree(this, shader) {
  for (int i = 0; i < 2; ++i) marchSteps[i] = collectedPoints[i] = marchCycles[i] = 0xFFFFFFFFu;
  std::memset(threadShadeRecords, 0, sizeof(threadShadeRecords));
  // Each transform starts as the identity: ones on the diagonal of the first three rows, and a
  // fourth row of zeros.
  for (auto& t : fogTransforms.transforms) {
    std::memset(t.m, 0, sizeof(t.m));
    t.m[0][0] = t.m[1][1] = t.m[2][2] = 1.0f;
  }
  fogTransforms.value = 0.0f;
}

// Members go in reverse order: the arrays (each sphere's samples with them), the pool, the slots,
// the fog grid handle, then the base.
ParticleShaderCommon::~ParticleShaderCommon() = default;

// Slots hold indices into pointLightCache, so both are emptied together; a slot that survived
// would refer to an entry that is gone. The trees go with the arrays they were built over. No
// lookup may be running meanwhile.
void ParticleShaderCommon::clearFrame() {
  pointLightSlots.clearAndFree();
  pointLightCache.clear();
  points.clearAndFree();
  ages.clearAndFree();
  velocities.clearAndFree();
  negDisplacements.clearAndFree();
  spheres.clearAndFree();
  sphereTree.clear();
  pointTree.clear();
  // The box starts inside out, so the first point merged by minimum and maximum sets both ends: x
  // = 5 gives 5 and 5.
  for (int i = 0; i < 3; ++i) {
    bboxMin[i] = 1e20f;
    bboxMax[i] = -1e20f;
  }
}

int ParticleShaderCommon::getRendParticleCount() const {
  if (mode >= 0 && mode <= 2) return spheres.count;
  if (mode == 3) return points.count;
  return 0;
}

bool ParticleShaderCommon::hasRendChannel(const char* name) const {
  if (!name) return false;
  if (std::strcmp(name, "positions") == 0 || std::strcmp(name, "radii") == 0) {
    if (mode >= 0 && mode <= 2) return spheres.count > 0;
    if (mode == 3) return points.count > 0;
    return false;
  }
  if (std::strcmp(name, "velocities") == 0) return velocities.count > 0;
  return false;
}

// Values are packed without gaps: two spheres write six floats for positions, two for radii. An
// empty array still returns true with nothing written, where hasRendChannel returns false.
bool ParticleShaderCommon::getRendChannel(const char* name, void* out) const {
  if (!name) return false;
  float* f = static_cast<float*>(out);
  const bool positions = std::strcmp(name, "positions") == 0;
  if (positions || std::strcmp(name, "radii") == 0) {
    if (mode >= 0 && mode <= 2) {
      for (int i = 0; i < spheres.count; ++i) {
        const PRT& s = spheres.items[i];
        if (positions) {
          *f++ = s.position.x;
          *f++ = s.position.y;
          *f++ = s.position.z;
        } else {
          *f++ = s.radius;
        }
      }
      return true;
    }
    if (mode == 3) {
      for (int i = 0; i < points.count; ++i) {
        const PointPRT& p = points.items[i];
        if (positions) {
          *f++ = p.position.x;
          *f++ = p.position.y;
          *f++ = p.position.z;
        } else {
          *f++ = p.radius;
        }
      }
      return true;
    }
    return false;
  }
  // Velocities ignore the mode, and their own array sets how many are written.
  if (std::strcmp(name, "velocities") == 0) {
    for (int i = 0; i < velocities.count; ++i) {
      *f++ = velocities.items[i].x;
      *f++ = velocities.items[i].y;
      *f++ = velocities.items[i].z;
    }
    return true;
  }
  return false;
}
