// The sphere-mode shading of one ray segment. Until the sphere shading is in place, a segment
// passes through the spheres (logged once).
#include "Log.h"
#include "ParticleShaderLumo.h"

int ParticleShaderLumo::shadeSpheres(VolumeShader*, RayMarchContext& record, Illuminator&, float,
                                     bool, bool, LumoUtils::Color* out) {
  if (out) *out = LumoUtils::Color(0.0f, 0.0f, 0.0f);
  if (spheres.count > 0 && firstLog(kLogSphereShading))
    logMessage("[WARN] ParticleShaderLumo::shadeSpheres: the sphere shading is not available, "
               "rays pass through the spheres\n");
  return passThrough(record);
}
