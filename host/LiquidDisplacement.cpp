// The host's particle displacement through the liquid shader's displacement lookup.
#include "LiquidDisplacement.h"

#include <cmath>

#include "volume/VolumeFlags.h"
#include "volume/VolumeSample.h"
#include "volume/VolumeShader.h"

using LumoUtils::Transform;
using LumoUtils::Vector;

// A null shader returns early with enabled still 0, which keeps displace from using the pointer.
// The matrices are filled for any other shader, even when enabled ends up 0.
LiquidDisplacement::LiquidDisplacement(VolumeShader* shader, float t) : liquid(shader), time(t) {
  if (!liquid) return;
  enabled = (liquid->flags & VolumeFlag::kDisplaced) != 0 && liquid->renderParams.displmul != 0.0f;
  Transform toGrid, toWorld;
  liquid->getWorldToGrid(time, toGrid);
  liquid->getGridToWorld(time, toWorld);
  for (int r = 0; r < 3; ++r) {
    const Vector& a = toGrid.m.f[r];
    const Vector& b = toWorld.m.f[r];
    worldToDisplacement[r][0] = a.x;
    worldToDisplacement[r][1] = a.y;
    worldToDisplacement[r][2] = a.z;
    displacementToWorld[r][0] = b.x;
    displacementToWorld[r][1] = b.y;
    displacementToWorld[r][2] = b.z;
  }
  // Row 3 is the translation, needed to map points into the grid. displacementToWorld gets no such
  // row here, because a move is a direction and must not be shifted.
  worldToDisplacement[3][0] = toGrid.offs.x;
  worldToDisplacement[3][1] = toGrid.offs.y;
  worldToDisplacement[3][2] = toGrid.offs.z;
}

Vector* LiquidDisplacement::displace(Vector* out, int, const Vector& point, float scale, int) {
  Vector d(0.0f, 0.0f, 0.0f);
  // A point with an infinite or NaN coordinate never reaches the lookup and gets a zero move.
  if (enabled && std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z)) {
    DisplacementSample s;
    liquid->lookupDisplacement(point, s, time);
    // With offset (0.5, 0, 0) and scale -1 the move is (-0.5, 0, 0).
    d = Vector(s.offset.x * scale, s.offset.y * scale, s.offset.z * scale);
    // A texture that gives no finite move leaves the particle where it is.
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) d = Vector(0.0f, 0.0f, 0.0f);
  }
  *out = d;
  return out;
}
