// The shading context of a texture lookup: the initial state and the answers that take more than
// a member.
#include "max/TextureSampler.h"

#include <cmath>

#include <max/inode.h>

// Answers a map's shading queries from values that the caller fills in after construction. The
// constructor sets only the inherited state; positions are then derived from the point on each
// call, passing through a transform only when its flag is set.
TextureSampler::TextureSampler() {
  mode = SCMODE_NORMAL;
  doMaps = TRUE;
  filterMaps = TRUE;
  shadow = TRUE;
  backFace = FALSE;
  mtlNum = 0;
  nLights = 0;
  rayLevel = 0;
  atmosSkipLight = nullptr;
  globContext = nullptr;
  out.Reset();
}

int TextureSampler::NodeID() { return node ? node->GetRenderID() : -1; }

Point3 TextureSampler::P() { return hasMapToWorld ? mapToWorld.PointTransform(point) : point; }

Point3 TextureSampler::PObj() { return hasObjectToMap ? objectToMap.PointTransform(point) : point; }

Point3 TextureSampler::PObjRelBox() {
  Point3 a = point - box.pmin;
  Point3 b = box.pmax - box.pmin;
  if (hasObjectToMap) {
    a = objectToMap.VectorTransform(a);
    b = objectToMap.VectorTransform(b);
  }
  // For a box from 0 to 4, a point at 3 gives 2 * 3 / 4 - 1 = 0.5; the box's ends give -1 and 1.
  return Point3(2.0f * a.x / b.x - 1.0f, 2.0f * a.y / b.y - 1.0f, 2.0f * a.z / b.z - 1.0f);
}

Point3 TextureSampler::UVW(int channel) {
  if (!mesh || faceIndex < 0) return uvw;
  if (!mesh->mapSupport(channel) || faceIndex >= mesh->getNumMapFaces(channel)) return Point3();
  const TVFace& face = mesh->mapFaces(channel)[faceIndex];
  const UVVert* verts = mesh->mapVerts(channel);
  const int count = mesh->getNumMapVerts(channel);
  for (DWORD t : face.t)
    if (t >= DWORD(count)) return Point3();
  return verts[face.t[0]] * uvw.x + verts[face.t[1]] * uvw.y + verts[face.t[2]] * uvw.z;
}

float TextureSampler::RayDiam() {
  const Point3 d = DP();
  // This is 0 unless a derived class overrides DP, which returns a zero vector here.
  return std::sqrt(DotProd(d, d));
}
