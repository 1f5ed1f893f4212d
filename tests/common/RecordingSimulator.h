// A simulator for tests: integer settings by name in a table, and a record of every integer
// read and write with its time.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "max/ISimulatorParams.h"

namespace soltest {

class RecordingSimulator : public ISimulatorParams {
 public:
  struct Access {
    std::string name;
    double time;
    int value;  // the value written; for a read, the value answered
  };

  float smokeTransparencyScale(SolvaneFrameData*) override { return 1; }
  int getInt(const char* name, double time, int) override {
    const auto it = ints.find(name);
    const int v = it == ints.end() ? 0 : it->second;
    reads.push_back({name, time, v});
    return v;
  }
  float getFloat(const char*, double, int) override { return 0; }
  Point3 getPoint3(const char*, double, int) override { return Point3(); }
  SOLUtils::SolString getString(const char*, double, int) override { return SOLUtils::SolString(); }
  Texmap* getTexmap(const char*, double, int) override { return nullptr; }
  INode* getNode(const char*, double, int) override { return nullptr; }
  int getNodeCount(const char*) override { return 0; }
  void setFloat(const char*, double, float, int) override {}
  void setInt(const char* name, double time, int value, int) override {
    writes.push_back({name, time, value});
    ints[name] = value;
  }
  short findParam(const char*, IParamBlock2** blockOut) override {
    if (blockOut) *blockOut = nullptr;
    return -1;
  }
  void frameChanged() override {}

  std::map<std::string, int> ints;
  std::vector<Access> reads;
  std::vector<Access> writes;
};

}  // namespace soltest
