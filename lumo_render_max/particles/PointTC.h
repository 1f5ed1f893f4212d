// ParticleShaderCommon::PointTC: the traverse control of the point-mode march. Walking the
// point tree in a cone along the ray, it keeps the nearest cluster of points that fits one
// depth window and sums their opacities, transmittance, positions, cached light, velocities
// and ages into itself and the march record.
// Thread contract: lives on the stack of one rendering thread with that thread's record.
#pragma once
#include <cstdint>

#include <lumo/Color.h>
#include <lumo/Vector.h>

#include "ParticleShaderCommon.h"
#include "SolKDTree.h"
#include "volume/Illuminator.h"

class ParticleShaderCommon::PointTC : public SOLUtils::SolKDTree::TraverseControl {
 public:
  // shade = a and (not c or d); useLightCache = a and b. The cluster window starts empty at
  // (max 1e22, min 0), so that the first accepted point restarts it at itself.
  PointTC(ParticleShaderCommon* owner, RayMarchContext* record,
          VolumeShader::Illuminator* context, bool a, bool b, bool c, bool d);

  // The walk's ray record: tmin, tmax, origin and direction are taken from it, and tmax is
  // pulled in on it as the cluster narrows.
  void setRay(SOLUtils::SolKDTree::Ray* walkRay);
  // Accumulators back to their starting values; in the record velocity and colour 0 and the
  // opacity field (the transmittance while gathering) 1.
  void resetPointMarchResult();

  void enterLeaf() override {}
  bool skip(int) override { return false; }
  // Accepts point index at ray parameter t into the cluster; always answers true (keep
  // walking, nothing is the walk's result).
  bool reject(int index, float t, float value) override;

  ParticleShaderCommon* owner;
  RayMarchContext* record;
  VolumeShader::Illuminator* context;
  float tmin = 0.0f, tmax = 0.0f;
  LumoUtils::Vector origin{0.0f, 0.0f, 0.0f}, direction{0.0f, 0.0f, 0.0f};
  float footprint = 0.0f;  // at the origin
  float growth = 0.0f;     // per unit of distance
  uint8_t shade;
  uint8_t useLightCache;
  int32_t points = 0;
  float opacitySum = 0.0f;
  float opacityAgeSum = 0.0f;
  LumoUtils::Color cachedSum{0.0f, 0.0f, 0.0f};
  int32_t cachedCount = 0;
  int32_t nearestUnlit = -1;
  int32_t unlitCount = 0;
  LumoUtils::Vector unlitSum{0.0f, 0.0f, 0.0f};
  float nearestUnlitD2 = 1e22f;
  double maxT = 1e22;  // the cluster's depth window
  double minT = 0.0;
  SOLUtils::SolKDTree::Ray* ray = nullptr;

 private:
  double windowLimit() const;
};
