// A small volume shader for tests: host textures from a table of affine colours (constant,
// grey ramps, vector fields), an affine velocity field, progress hooks that record what a pass
// reports, and helpers that bind dense render channels and a velocity grid. It derives from the
// core shader or, as TestVolumeShaderT<B>, from any shader class B built on it.
// Thread contract: configure on one thread; afterwards SampleTexture, hasTexture, getVelocity
// and the progress slots may run on any number of threads at once (the table is only read, the
// counters are atomic, the texts are locked).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RecordingProgress.h"
#include "volume/VolumeShader.h"

namespace vstest {

template <class Base>
class TestVolumeShaderT : public Base {
 public:
  enum { kTextureIds = 16 };

  // colour = base + rows[0..3] . coordinates per channel (r, g, b, a); the coordinates are the
  // texture coordinates, or the grid position with fromGridPos.
  struct Texture {
    bool bound = false;
    bool fromGridPos = false;
    LumoUtils::AColor base{0.0f, 0.0f, 0.0f, 0.0f};
    LumoUtils::Vector rows[4] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

    LumoUtils::AColor at(const LumoUtils::Vector& texCoords,
                         const LumoUtils::Vector& gridPos) const {
      if (!bound) return LumoUtils::AColor(0.0f);
      const LumoUtils::Vector& c = fromGridPos ? gridPos : texCoords;
      auto row = [&](int i) { return rows[i].x * c.x + rows[i].y * c.y + rows[i].z * c.z; };
      return LumoUtils::AColor(base.r + row(0), base.g + row(1), base.b + row(2),
                               base.a + row(3));
    }
  };

  static Texture constant(const LumoUtils::AColor& c) {
    Texture t;
    t.bound = true;
    t.base = c;
    return t;
  }
  static Texture constant(float r, float g, float b) {
    return constant(LumoUtils::AColor(r, g, b, 1.0f));
  }
  // Grey base + gradient . coordinates in r, g and b; alpha 1.
  static Texture linear(float base, const LumoUtils::Vector& gradient, bool fromGridPos = false) {
    Texture t = constant(base, base, base);
    t.fromGridPos = fromGridPos;
    for (int i = 0; i < 3; ++i) t.rows[i] = gradient;
    return t;
  }
  // (r, g, b) = offset + scale x coordinates, a vector per point; alpha 1.
  static Texture vector(const LumoUtils::Vector& offset, float scale, bool fromGridPos = false) {
    Texture t = constant(offset.x, offset.y, offset.z);
    t.fromGridPos = fromGridPos;
    t.rows[0] = LumoUtils::Vector(scale, 0, 0);
    t.rows[1] = LumoUtils::Vector(0, scale, 0);
    t.rows[2] = LumoUtils::Vector(0, 0, scale);
    return t;
  }

  Texture textures[kTextureIds];
  std::atomic<int> textureCalls[kTextureIds] = {};

  // Velocity in grid units: velocityBase + velocityGradient p (columns along X, Y, Z).
  LumoUtils::Vector velocityBase{0.0f, 0.0f, 0.0f};
  LumoUtils::Matrix velocityGradient{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  std::atomic<int> velocityCalls{0};

  // Progress: startProgress hands out this callback; setProgress answers its getAbort, so its
  // abortAfterQueries (counted in setProgress calls) and abortAtProgress (in done units) script
  // a cancel.
  soltest::RecordingProgress progress;
  // From this progress text on, getAbort answers 1 (a user cancelling that pass).
  std::string cancelAtText;
  std::atomic<int> startProgressCalls{0}, setProgressCalls{0}, endProgressCalls{0};
  std::atomic<int64_t> lastDone{-1}, lastTotal{-1};

  void setTexture(int id, const Texture& t) { textures[id] = t; }
  int calls(int id) const { return textureCalls[id].load(); }
  int totalTextureCalls() const {
    int n = 0;
    for (const std::atomic<int>& c : textureCalls) n += c.load();
    return n;
  }
  std::vector<std::string> progressTexts() {
    std::lock_guard<std::mutex> lock(textLock);
    return texts;
  }

  LumoUtils::AColor SampleTexture(int id, const LumoUtils::Vector& texCoords,
                                  const LumoUtils::Vector& gridPos) override {
    if (id < 0 || id >= kTextureIds) return LumoUtils::AColor(0.0f);
    ++textureCalls[id];
    return textures[id].at(texCoords, gridPos);
  }
  bool hasTexture(int id) override { return id >= 0 && id < kTextureIds && textures[id].bound; }

  LumoUtils::Vector getVelocity(const LumoUtils::Vector& p) override {
    ++velocityCalls;
    const LumoUtils::Vector* c = velocityGradient.f;
    return LumoUtils::Vector(velocityBase.x + c[0].x * p.x + c[1].x * p.y + c[2].x * p.z,
                             velocityBase.y + c[0].y * p.x + c[1].y * p.y + c[2].y * p.z,
                             velocityBase.z + c[0].z * p.x + c[1].z * p.y + c[2].z * p.z);
  }

  LumoUtils::ProgressCallback* startProgress() override {
    ++startProgressCalls;
    return &progress;
  }
  void setProgressText(const char* text) override {
    progress.setTitle(text);
    if (!cancelAtText.empty() && text && cancelAtText == text) {
      progress.abortValue = 1;
      progress.abortAfterQueries = 1;
    }
    std::lock_guard<std::mutex> lock(textLock);
    texts.push_back(text ? text : "");
  }
  bool setProgress(int64_t done, int64_t total) override {
    ++setProgressCalls;
    lastDone = done;
    lastTotal = total;
    progress.setProgress(int(done));
    progress.update();
    return progress.getAbort() != 0;
  }
  void endProgress() override { ++endProgressCalls; }

  // Grid size (nx, ny, nz): sets the size only (setGridSize).
  void setSize(int nx, int ny, int nz) {
    const int size[3] = {nx, ny, nz};
    this->setGridSize(size);
  }

  // Binds render channel slot to a dense grid of the shader's size with cell (x, y, z) = f(x, y,
  // z). False when the grid cannot be allocated.
  template <class F>
  bool bindChannel(int slot, F f) {
    FloatGridHandle h;
    const int* gridSize = this->gridSize;
    if (!h.allocate(gridSize)) return false;
    float* cells = h.holder->values.items;
    for (int z = 0; z < gridSize[2]; ++z)
      for (int y = 0; y < gridSize[1]; ++y)
        for (int x = 0; x < gridSize[0]; ++x)
          cells[x + int64_t(gridSize[0]) * (y + int64_t(gridSize[1]) * z)] = f(x, y, z);
    this->setChannel(nullptr, slot, h);
    return true;
  }

  // Fills velocityGrid (grid units per frame, the motion-blur pass's grid) with one colour.
  bool setConstantVelocityGrid(const LumoUtils::Color& c) {
    ColorGridHandle& velocityGrid = this->velocityGrid;
    if (!velocityGrid.allocate(this->gridSize)) return false;
    LumoUtils::Color* cells = velocityGrid.holder->values.items;
    for (int64_t i = 0; i < velocityGrid.holder->values.count; ++i) cells[i] = c;
    return true;
  }

 private:
  std::mutex textLock;
  std::vector<std::string> texts;
};

using TestVolumeShader = TestVolumeShaderT<VolumeShader>;

}  // namespace vstest
