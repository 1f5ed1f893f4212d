// Helpers of the illuminator tests: a context that counts its releases and samples with the
// renderer's sampler, a counting light-select allocator, and render-channel results whose
// channels copy what they are given into a value block that starts as NaN.
#pragma once
#include <cmath>
#include <cstring>
#include <vector>

#include <lumo/ChannelLayout.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumostub/Renderer.h>

#include "NoSpawnContext.h"
#include "ShadeResult.h"

namespace illumtest {

using LumoUtils::simd::Color3f;

struct CountingAllocator : LumoUtils::LightingResultsAllocator {
  int live = 0;
  Color3f* newLightingResults() override {
    ++live;
    return new Color3f[64]();
  }
  void freeLightingResults(Color3f* r) override {
    --live;
    delete[] r;
  }
};

struct TestContext : soltest::NoSpawnContext<LumoUtils::LumoContext> {
  LumoUtils::ThreadRenderData thread;
  int releases = 0;

  explicit TestContext(LumoUtils::LightingResultsAllocator* a = nullptr) {
    thread.allocator = a;
    threadData = &thread;
    lightSelect.allocator = a;
  }
  LumoContext* spawnAt(int, const LumoUtils::Vector&, const Color3f&) override { return nullptr; }
  void release() override { ++releases; }
  void setSurface(const LumoUtils::SurfaceRecord&, int) override {}
  void computeLighting(LumoUtils::BRDFSampler&, int) override {}
  float getSample(int dimension) const override {
    return lumostub::samplerValue(11, sampleIndex, sampleCounters, dimension);
  }
};

// Copies N bytes; scales and combines its floats by the weight's red channel.
template <size_t N>
struct CopyHandler : LumoUtils::ChannelHandler {
  void resetValue(void* v, unsigned) override { std::memset(v, 0, N); }
  void setValue(void* v, const void* src) override { std::memcpy(v, src, N); }
  void combineValue(void* d, const void* s, const LumoUtils::Color& w, bool, int) override {
    float a[N / 4], b[N / 4];
    std::memcpy(a, d, N);
    std::memcpy(b, s, N);
    for (size_t i = 0; i < N / 4; ++i) a[i] += b[i] * w.r;
    std::memcpy(d, a, N);
  }
  void scaleValue(void* v, const LumoUtils::Color& c, int) override {
    float a[N / 4];
    std::memcpy(a, v, N);
    for (float& x : a) x *= c.r;
    std::memcpy(v, a, N);
  }
};

// A render-channel result; add every channel, then finish.
struct Channels {
  CopyHandler<12> colour;  // colours and vectors
  CopyHandler<8> pair;
  CopyHandler<4> word;
  LumoUtils::ChannelLayout layout;
  std::vector<float> block;
  ShadeResult result;

  Channels() = default;
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  // The channel's layout index.
  int add(int id, LumoUtils::ChannelHandler* h = nullptr) {
    layout.addChannel(LumoUtils::ChannelDesc{id, h ? h : &colour, layout.channels.size() * 16, 0});
    return int(layout.channels.size()) - 1;
  }
  void finish() {
    layout.bindIds();
    layout.blockSize = layout.channels.size() * 16;
    block.assign(layout.channels.size() * 4, std::nanf(""));
    result.layout = &layout;
    result.channelData = reinterpret_cast<unsigned char*>(block.data());
  }
  int indexOf(int id) const {
    for (size_t i = 0; i < layout.channels.size(); ++i)
      if (layout.channels[i].id == id) return int(i);
    return -1;
  }
  const float* at(int index) const { return &block[size_t(index) * 4]; }
  bool written(int index) const { return !std::isnan(at(index)[0]); }
  bool writtenId(int id) const { return written(indexOf(id)); }
};

}  // namespace illumtest
