// Helpers of the volume shader tests: a log capture, a shader whose light caches are counted,
// transforms and comparisons.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Log.h"
#include "TempDir.h"
#include "volume/ISolGridLightCache.h"
#include "volume/VolumeShader.h"

namespace vstest {

// Shared support for the volume shader tests: it sends the log to a temporary file that can be
// searched, counts light caches as they are made and destroyed, and builds, applies and compares
// transforms. The transform helpers agree on one layout, in which m.f holds the columns of the
// matrix and offs is added last.
class LogCapture {
 public:
  LogCapture() : path(soltest::makeTempDir("vshader") + "/log.txt") {
    setLogFilePath(path.c_str(), 1);
  }
  std::string text() const { return soltest::readFile(path); }
  int count(const std::string& line) const {
    const std::string t = text();
    int n = 0;
    // Resuming one character after each match also counts overlapping ones: "aa" occurs twice in
    // "aaa".
    for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++n;
    return n;
  }

 private:
  std::string path;
};

// A light cache that only counts how many are alive.
class CountedCache : public VolumeShader::ISolGridLightCache {
 public:
  // A function-local static needs no definition outside the header. The count is a plain int, so
  // caches must not be made or destroyed on several threads at once.
  static int& live() {
    static int n = 0;
    return n;
  }
  CountedCache() { ++live(); }
  ~CountedCache() override { --live(); }
  void clear() override {}
  bool allocateGridLightCache(VolumeShader*, const int*) override { return true; }
  LumoUtils::Color& lookup(LumoUtils::Color& out, VolumeShader*, const LumoUtils::Vector&,
                           VolumeShader::Illuminator&) override {
    out = LumoUtils::Color(0.0f);
    return out;
  }
};

class CountedCacheShader : public VolumeShader {
 public:
  int made = 0;
  // Hands out a new object that the receiver has to delete. made only grows while live() falls
  // again, so comparing them shows whether caches were released.
  ISolGridLightCache* createLightCache() override {
    ++made;
    return new CountedCache;
  }
};

// Takes the three columns first, then the offset: {2,0,0, 0,1,0, 0,0,1, 5,0,0} makes apply() send
// (1, 0, 0) to (7, 0, 0).
inline LumoUtils::Transform makeTransform(const float m[12]) {
  LumoUtils::Transform t;
  t.m.f[0] = LumoUtils::Vector(m[0], m[1], m[2]);
  t.m.f[1] = LumoUtils::Vector(m[3], m[4], m[5]);
  t.m.f[2] = LumoUtils::Vector(m[6], m[7], m[8]);
  t.offs = LumoUtils::Vector(m[9], m[10], m[11]);
  return t;
}

inline LumoUtils::Vector apply(const LumoUtils::Transform& t, const LumoUtils::Vector& p) {
  const LumoUtils::Vector* c = t.m.f;
  return LumoUtils::Vector(c[0].x * p.x + c[1].x * p.y + c[2].x * p.z + t.offs.x,
                           c[0].y * p.x + c[1].y * p.y + c[2].y * p.z + t.offs.y,
                           c[0].z * p.x + c[1].z * p.y + c[2].z * p.z + t.offs.z);
}

// The tolerance is absolute and applies to each component, not to the length of the difference.
inline void expectNear(const LumoUtils::Vector& v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

inline void expectTransformNear(const LumoUtils::Transform& a, const LumoUtils::Transform& b,
                                float tol = 1e-5f) {
  for (int i = 0; i < 3; ++i) expectNear(a.m.f[i], b.m.f[i].x, b.m.f[i].y, b.m.f[i].z, tol);
  expectNear(a.offs, b.offs.x, b.offs.y, b.offs.z, tol);
}

inline bool isFinite(const LumoUtils::Transform& t) {
  const LumoUtils::Vector v[4] = {t.m.f[0], t.m.f[1], t.m.f[2], t.offs};
  for (const LumoUtils::Vector& e : v)
    if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.z)) return false;
  return true;
}

}  // namespace vstest
