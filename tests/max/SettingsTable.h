// Helpers of the volume shader parameter tests: a simulator answering settings from tables (a
// missing setting reads as 0) and recording the time of every read, render ramps over test
// tables, and a registered cache frame with dense channels.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cache/FrameDataArray.h"
#include "cache/SolvaneFrameData.h"
#include "max/ISimulatorParams.h"
#include "max/RenderRamps.h"

namespace soltest {

class SettingsTable : public ISimulatorParams {
 public:
  float smokeTransparencyScale(SolvaneFrameData* frame) override {
    scaleFrames.push_back(frame);
    return scale;
  }
  int getInt(const char* name, double time, int) override {
    times[name].push_back(time);
    const auto it = ints.find(name);
    return it == ints.end() ? 0 : it->second;
  }
  float getFloat(const char* name, double time, int) override {
    times[name].push_back(time);
    const auto it = floats.find(name);
    return it == floats.end() ? 0.0f : it->second;
  }
  Point3 getPoint3(const char* name, double time, int) override {
    times[name].push_back(time);
    const auto it = points.find(name);
    return it == points.end() ? Point3() : it->second;
  }
  SOLUtils::SolString getString(const char*, double, int) override { return SOLUtils::SolString(); }
  Texmap* getTexmap(const char*, double, int) override { return nullptr; }
  INode* getNode(const char*, double, int) override { return nullptr; }
  int getNodeCount(const char*) override { return 0; }
  void setFloat(const char*, double, float, int) override {}
  void setInt(const char*, double, int, int) override {}
  short findParam(const char*, IParamBlock2** blockOut) override {
    if (blockOut) *blockOut = nullptr;
    return -1;
  }
  void frameChanged() override {}

  std::map<std::string, int> ints;
  std::map<std::string, float> floats;
  std::map<std::string, Point3> points;
  float scale = 1.0f;
  std::map<std::string, std::vector<double>> times;  // per setting, the time of each read
  std::vector<SolvaneFrameData*> scaleFrames;
};

// Ramps whose tables are test-owned arrays (never freed through the ramps).
class TestRamps : public RenderRamps {
 public:
  TestRamps() : curve(kEntries, -1.0f), colours(kEntries, LumoUtils::Color(0.25f, 0.5f, 0.75f)),
                diffuse(kEntries, LumoUtils::Color(0.1f, 0.2f, 0.3f)), opacity(kEntries, -2.0f) {
    emissionCurve = curve.data();
    emissionColors = colours.data();
    diffuseColors = diffuse.data();
    opacityCurve = opacity.data();
  }
  void buildEmissionTables(double) override {}
  void buildDiffuseColors(double) override {}
  void buildOpacityCurve(double) override {}

  std::vector<float> curve;
  std::vector<LumoUtils::Color> colours, diffuse;
  std::vector<float> opacity;
};

// A frame in the registry (one reference, dropped by the destructor) of n x n x n cells.
class TestFrame {
 public:
  explicit TestFrame(int n = 4) : frame(new SolvaneFrameData) {
    acquireFrame(frame, true);
    for (int& r : frame->resolution) r = n;
  }
  ~TestFrame() { releaseFrame(frame); }
  TestFrame(const TestFrame&) = delete;
  TestFrame& operator=(const TestFrame&) = delete;

  // Channel id filled with lo + (hi - lo) x i / (cells - 1) over the cells in order.
  void addChannel(int id, float lo, float hi) {
    FloatGridHandle& h = frame->channels[id];
    ASSERT_TRUE(h.allocate(frame->resolution));
    const int64_t n = h.holder->values.count;
    for (int64_t i = 0; i < n; ++i) h.holder->values.items[i] = lo + (hi - lo) * float(i) / float(n - 1);
  }
  const FloatGridHolder* holder(int id) const { return frame->channels[id].holder; }

  SolvaneFrameData* frame;
};

}  // namespace soltest
