// The point tree's accessors over the particle shader's points.
#include "PointTree.h"

#include "ParticleShaderCommon.h"
#include "volume/VolumeShader.h"

using LumoUtils::Box;
using LumoUtils::Vector;

// All points get the same half-size whatever their radius; with ptSizeExtra 0 the box shrinks to
// the position.
void PointTree::getBox(int index, Box& box) const {
  const Vector& p = owner->points.items[index].position;
  const float e = owner->ptSizeExtra;
  box = Box(Vector(p.x - e, p.y - e, p.z - e), Vector(p.x + e, p.y + e, p.z + e));
}

Vector PointTree::getPoint(int index) const { return owner->points.items[index].position; }

// Without a shader the answer is false, so the build runs on unreported.
bool PointTree::progress(int unitsDone) {
  return shader && shader->setProgress(unitsDone, kProgressTotal);
}
