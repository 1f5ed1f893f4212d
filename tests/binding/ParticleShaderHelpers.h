// Test scaffolding for the particle shader binding: a shader whose march override records what
// reaches it (and may write a march result), rays through a record, and a log file to read.
// Thread contract: one recorder per test unless a test gives each thread its own fields.
#pragma once
#include <string>

#include "Log.h"
#include "TempDir.h"
#include "TestVolumeShader.h"
#include "lumo/ParticleShaderLumo.h"
#include "volume/RayMarchContext.h"

namespace ptbind {

using Shader = vstest::TestVolumeShaderT<ParticleShaderLumo>;

// Records the last march call and, while a re-march runs, writes the given colour and opacity.
struct Recorder : Shader {
  uint32_t seenFlags = 0;
  float seenTime = -1.0f;
  bool seenFirst = false;
  bool seenOut = true;
  int calls = 0;
  LumoUtils::AColor colour{0.0f}, opacity{0.0f};

  int marchRay(RayMarchContext& record, Illuminator& illum, float time, bool firstStep,
               LumoUtils::Color* out) override {
    ++calls;
    seenFlags = record.flags;
    seenTime = time;
    seenFirst = firstStep;
    seenOut = out != nullptr;
    const int r = ParticleShaderLumo::marchRay(record, illum, time, firstStep, out);
    if (record.flags & RayMarchContext::kReMarch) {
      record.emission = colour;
      record.opacity = opacity;
    }
    return r;
  }
};

inline RayMarchContext makeRecord(VolumeShader& s, const LumoUtils::Vector& origin,
                                  const LumoUtils::Vector& direction, float t, float tEnd,
                                  uint32_t flags) {
  GridRay r;
  r.setRay(origin, direction);
  r.t = t;
  r.tEnd = tEnd;
  r.step = 0.0f;
  RayMarchContext ctx;
  ctx.init(r, &s, true);
  ctx.flags = flags;
  return ctx;
}

// The log written from construction on.
class LogFile {
 public:
  LogFile() : path(soltest::makeTempDir("pshader") + "/log.txt") { setLogFilePath(path.c_str(), 1); }
  ~LogFile() { setLogFilePath(nullptr, 1); }
  std::string text() const { return soltest::readFile(path); }
  int count(const std::string& line) const {
    const std::string t = text();
    int n = 0;
    for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++n;
    return n;
  }

 private:
  std::string path;
};

}  // namespace ptbind
