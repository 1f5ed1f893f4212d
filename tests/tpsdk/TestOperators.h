// Small operators for the stand-in's tests: a counter, a generator that emits particles, and a
// probe that logs what happens to it.
#pragma once
#include <tp/tpsdk.h>
#include <string>
#include <vector>

namespace tptest {

// Output 0 (float): how many times the step ran. Optional declared inputs of the given types;
// the step reads those that hold numbers.
class Counter : public DynOP {
 public:
  explicit Counter(int auto_ = 1, std::vector<int> inputTypes = {}) : autoOn(auto_), types(std::move(inputTypes)) {}
  int AutoOnOffInput() override { return autoOn; }
  BOOL InitInOutputs(InOutNode* node) override {
    for (size_t k = 0; k < types.size(); ++k) node->AddInput(types[k], (u"in" + std::u16string(1, u'0' + k)).c_str(), 4);
    node->AddOutput(tpstub::kFloatPort, u"Runs", 6, 0);
    return TRUE;
  }
  int Calculate(int type, void* out, InOutNode* node, DYN* dyn) override {
    if (type < 0) {
      const int first = autoOn ? 2 : 1;
      for (size_t k = 0; k < types.size(); ++k) {
        float f = 0;
        if (types[k] == tpstub::kFloatPort || types[k] == tpstub::kIntPort || types[k] == tpstub::kBoolPort)
          tpstub::readFloat(node, first + int(k), dyn, f);
      }
      ++runs;
      particles.push_back(dyn ? dyn->particle : -2);
      return 1;
    }
    if (type != 0) return 0;
    *static_cast<float*>(out) = float(runs);
    return 1;
  }
  int runs = 0;
  std::vector<int> particles;

 private:
  int autoOn;
  std::vector<int> types;
};

// Logs "name:event" lines into a shared log: steps with their particle, notifications.
class Probe : public DynOP {
 public:
  Probe(std::vector<std::string>* log, std::string name, int type = 0, int port = tpstub::kFloatPort)
      : log(log), name(std::move(name)), type(type), port(port) {}
  BOOL InitInOutputs(InOutNode* node) override {
    node->AddInput(port, u"In", 0);
    node->AddOutput(port, u"Out", 0, 0);
    return TRUE;
  }
  int Type() override { return type; }
  int EnumDyn(InOutNode*, int code, void*) override {
    log->push_back(name + ":" + std::to_string(code));
    return 0;
  }
  int Calculate(int t, void* out, InOutNode*, DYN* dyn) override {
    if (t < 0) {
      log->push_back(name + ":step@" + std::to_string(dyn->time) + "/" + std::to_string(dyn->particle));
      return 1;
    }
    if (port == tpstub::kFloatPort)
      *static_cast<float*>(out) = 1;
    else
      *static_cast<int*>(out) = dyn->particle;
    return 1;
  }
  std::vector<std::string>* log;
  std::string name;
  int type, port;
};

// A generator: at each step while it has births left, makes perStep particles in group with
// velocity v and life; the ids made go to born. With handOver it hands each one downstream.
class Emitter : public DynOP {
 public:
  Emitter() : list(TP_CreateCalculateList()) {}
  ~Emitter() override { list->DeleteThis(); }
  int Type() override { return 7; }
  int AutoOnOffInput() override { return 0; }
  BOOL InitInOutputs(InOutNode* node) override {
    node->AddOutput(tpstub::kParticlePort, u"*Born", 6, 0);
    return TRUE;
  }
  int Calculate(int type, void* out, InOutNode* node, DYN* dyn) override {
    if (type == 0) {
      if (current < 0) return 1;  // outside the hand-over: value left alone
      *static_cast<int*>(out) = current;
      return 1;
    }
    if (type > 0) return 0;
    ++steps;
    const int n = std::min(perStep, left);
    if (n <= 0) return 1;
    std::vector<int> ids(static_cast<size_t>(n));
    if (dyn->CreateParticles(n, ids.data()) != n) return 1;
    left -= n;
    for (int id : ids) {
      dyn->system->SetVelocity(id, velocity);
      dyn->system->SetLife(id, life);
      dyn->system->SetGroup(id, group);
      born.push_back(id);
      if (!handOver) continue;
      current = id;
      dyn->calculateList = list;
      node->SetOutReCalculate(-1, dyn);
      listed.push_back(list->Count());
      list->Calculate(dyn);
    }
    current = -1;
    if (handOver) {
      dyn->calculateList = list;
      node->SetOutReCalculate(-1, dyn);
      list->Clear();
    }
    return 1;
  }
  TP_CalculateList* list;
  int perStep = 1, left = 1, steps = 0, current = -1;
  bool handOver = false;
  Point3 velocity;
  TimeValue life = TIME_PosInfinity;
  PGroup* group = nullptr;
  std::vector<int> born, listed;
};

}  // namespace tptest
