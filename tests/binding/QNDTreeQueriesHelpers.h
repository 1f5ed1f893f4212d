// Helpers of the instance tree query tests: instances with real shaders whose world-to-grid
// map scales and translates, and a brute-force reference of the list query.
#pragma once
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "QNDTreeHelpers.h"
#include "volume/GridRay.h"
#include "volume/VolumeShader.h"

namespace qndtest {

// A shader over an n^3 grid placed at lo with cells of size cell: world box [lo, lo + n cell].
struct Instance {
  std::unique_ptr<VolumeShader> shader;
  Box world;
};

inline Instance makeInstance(const Vector& lo, int n, float cell) {
  Instance in;
  in.shader.reset(new VolumeShader());
  const int size[3] = {n, n, n};
  in.shader->setGridSize(size);
  LumoUtils::Transform m = VolumeShader::identityTransform();
  const float k = 1.0f / cell;
  m.m.f[0] = Vector(k, 0, 0);
  m.m.f[1] = Vector(0, k, 0);
  m.m.f[2] = Vector(0, 0, k);
  m.offs = Vector(-lo.x * k, -lo.y * k, -lo.z * k);
  in.shader->setTransforms(m, m, VolumeShader::identityTransform());
  in.shader->renderParams.rendstep = 1e9f;  // one step per volume: maxReturned follows the levels
  in.world = Box(lo, Vector(lo.x + n * cell, lo.y + n * cell, lo.z + n * cell));
  return in;
}

inline std::vector<Instance> randomInstances(int count, uint32_t seed, float spread = 50.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-spread, spread), cell(0.1f, 1.0f);
  std::uniform_int_distribution<int> n(2, 8);
  std::vector<Instance> out;
  for (int i = 0; i < count; ++i)
    out.push_back(makeInstance(Vector(pos(rng), pos(rng), pos(rng)), n(rng), cell(rng)));
  return out;
}

inline void addInstances(QNDTree& tree, const std::vector<Instance>& all) {
  for (const Instance& in : all) QNDTree::addVolumeInstance(&tree, in.shader.get(), in.world);
}

// The ray in shader s's grid space clipped to its grid box over [tmin, tmax].
inline GridRay gridRay(const VolumeShader& s, const Vector& o, const Vector& d, float tmin,
                       float tmax) {
  LumoUtils::Transform m;
  s.getWorldToGrid(0.0f, m);
  const Vector* c = m.m.f;
  auto lin = [&](const Vector& v) {
    return Vector(c[0].x * v.x + c[1].x * v.y + c[2].x * v.z, c[0].y * v.x + c[1].y * v.y + c[2].y * v.z,
                  c[0].z * v.x + c[1].z * v.y + c[2].z * v.z);
  };
  const Vector lo = lin(o);
  GridRay r;
  r.setRay(Vector(lo.x + m.offs.x, lo.y + m.offs.y, lo.z + m.offs.z), lin(d));
  r.t = tmin;
  r.tEnd = tmax;
  const float bl[3] = {s.gridBox.pmin.x, s.gridBox.pmin.y, s.gridBox.pmin.z};
  const float bh[3] = {s.gridBox.pmax.x, s.gridBox.pmax.y, s.gridBox.pmax.z};
  const float oo[3] = {r.origin.x, r.origin.y, r.origin.z};
  const float iv[3] = {r.invDirection.x, r.invDirection.y, r.invDirection.z};
  for (int a = 0; a < 3; ++a) {
    const float t0 = (bl[a] - oo[a]) * iv[a], t1 = (bh[a] - oo[a]) * iv[a];
    r.t = std::max(r.t, std::min(t0, t1));
    r.tEnd = std::min(r.tEnd, std::max(t0, t1));
  }
  return r;
}

// Brute force: every instance the segment crosses by more than 1e-6, by shader.
inline std::vector<std::pair<const VolumeShader*, GridRay>> bruteForce(
    const std::vector<Instance>& all, const Vector& o, const Vector& d, float tmin, float tmax) {
  std::vector<std::pair<const VolumeShader*, GridRay>> out;
  for (const Instance& in : all) {
    const GridRay r = gridRay(*in.shader, o, d, tmin, tmax);
    if (!(r.t > r.tEnd * 1.000001f) && r.tEnd - r.t > 1e-6f) out.push_back({in.shader.get(), r});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

inline Vector unit(const Vector& v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return Vector(v.x / l, v.y / l, v.z / l);
}

// Expects the entries to be exactly the brute-force crossings.
inline void expectSameAsBruteForce(const VolumeShaderBBoxIntersectEntry* e, int n,
                                   const std::vector<std::pair<const VolumeShader*, GridRay>>& want) {
  ASSERT_NE(e, nullptr);
  std::vector<const VolumeShaderBBoxIntersectEntry*> got;
  for (int i = 0; i < n; ++i) got.push_back(&e[i]);
  std::sort(got.begin(), got.end(), [](auto a, auto b) { return a->shader < b->shader; });
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->shader, want[i].first);
    ASSERT_NE(got[i]->wrappingBox, nullptr);
    EXPECT_EQ(got[i]->wrappingBox->shader, want[i].first);
    const GridRay& a = got[i]->ray;
    const GridRay& b = want[i].second;
    EXPECT_FLOAT_EQ(a.t, b.t);
    EXPECT_FLOAT_EQ(a.tEnd, b.tEnd);
    EXPECT_FLOAT_EQ(a.origin.x, b.origin.x);
    EXPECT_FLOAT_EQ(a.origin.y, b.origin.y);
    EXPECT_FLOAT_EQ(a.origin.z, b.origin.z);
    EXPECT_FLOAT_EQ(a.direction.x, b.direction.x);
    EXPECT_FLOAT_EQ(a.invDirection.z, b.invDirection.z);
    EXPECT_EQ(a.dirSigns, b.dirSigns);
  }
}

// Every bitmap word of every thread is zero.
inline bool bitmapsClear(const QNDTree& t) {
  for (int i = 0; i < t.bitmaps.count; ++i)
    for (int w = 0; w < t.bitmaps.items[i].count; ++w)
      if (t.bitmaps.items[i].items[w] != 0) return false;
  return true;
}

}  // namespace qndtest
