// The stand-in's helper operators: tpstub::ParticleData gives the current particle and its
// position and velocity, tpstub::Constant one fixed value, and tpstub::Recorder keeps, per step
// and particle, the values it reads from its inputs.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <utility>
#include <vector>
#include "dynop.h"

namespace tpstub {
// Outputs 0 "Particle" (1), 1 "Position" (2), 2 "Velocity" (3) of the particle the set is
// evaluated for; reading them fails outside a per-particle pass or for a dead particle.
class ParticleData final : public DynOP {
 public:
  const MCHAR* GetName() override { return u"Particle Data"; }
  BOOL InitInOutputs(InOutNode* node) override;
  int Calculate(int type, void* out, InOutNode* node, DYN* dyn) override;
};

// One output 0 "Value" holding a bool (23), int (27), float (25) or point (2).
class Constant final : public DynOP {
 public:
  explicit Constant(bool v);
  explicit Constant(int v);
  explicit Constant(float v);
  explicit Constant(const Point3& v);
  const MCHAR* GetName() override { return u"Constant"; }
  BOOL InitInOutputs(InOutNode* node) override;
  int Calculate(int type, void* out, InOutNode* node, DYN* dyn) override;
  int valueType() const { return type_; }

 private:
  int type_;
  BOOL b = FALSE;
  int i = 0;
  float f = 0;
  Point3 p;
};

// Declared inputs after the automatic ones, in the order given; each step reads every declared
// input by its type and keeps the row.
class Recorder final : public DynOP {
 public:
  struct Value {
    bool read = false;  // false: unconnected or the read failed
    int i = 0;          // bool, int and particle ports
    float f = 0;
    Point3 p;
  };
  struct Row {
    TimeValue time;
    int particle;
    std::vector<Value> values;  // per declared input
  };
  explicit Recorder(std::vector<std::pair<int, MSTR>> inputs);
  const MCHAR* GetName() override { return u"Recorder"; }
  BOOL InitInOutputs(InOutNode* node) override;
  int Calculate(int type, void* out, InOutNode* node, DYN* dyn) override;

  // The input port number of declared input k.
  int port(int k) const { return first + k; }
  const std::vector<Row>& rows() const { return rows_; }
  void clear() { rows_.clear(); }

 private:
  std::vector<std::pair<int, MSTR>> declared;
  std::vector<Row> rows_;
  int first = 0;
};
}  // namespace tpstub
