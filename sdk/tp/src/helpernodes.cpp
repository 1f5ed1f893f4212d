// The helper operators: the particle-data node, constants and the recorder.
#include "tp/helpernodes.h"

#include "tp/mastersystem.h"

namespace tpstub {
// Supplies small operators that feed known values into a graph or note what arrives. Each declares
// its ports in InitInOutputs, and Calculate then gets either a negative type for the step or an
// output's index for a value. ParticleData and Constant have no work in the step and only answer
// values, while Recorder has no outputs and takes one row per step by pulling its inputs.
BOOL ParticleData::InitInOutputs(InOutNode* node) {
  node->AddOutput(kParticlePort, u"Particle", 0, 0);
  node->AddOutput(kPointPort, u"Position", 0, 0);
  node->AddOutput(kVectorPort, u"Velocity", 0, 0);
  return TRUE;
}

int ParticleData::Calculate(int type, void* out, InOutNode*, DYN* dyn) {
  if (type < 0) return 1;
  // Answering 0 makes the reader's pull fail, so a dead particle yields no value instead of a
  // stale one.
  if (!out || !dyn || !dyn->system || !dyn->system->alive(dyn->particle)) return 0;
  // The cases follow the order of the AddOutput calls in InitInOutputs; change both together.
  switch (type) {
    case 0:
      *static_cast<int*>(out) = dyn->particle;
      return 1;
    case 1:
      *static_cast<Point3*>(out) = dyn->system->Position(dyn->particle);
      return 1;
    case 2:
      *static_cast<Point3*>(out) = dyn->system->Velocity(dyn->particle);
      return 1;
    default:
      return 0;
  }
}

// The constructor fixes type_, which decides both the declared port type and the member that
// Calculate copies out.
Constant::Constant(bool v) : type_(kBoolPort), b(v ? TRUE : FALSE) {}
Constant::Constant(int v) : type_(kIntPort), i(v) {}
Constant::Constant(float v) : type_(kFloatPort), f(v) {}
Constant::Constant(const Point3& v) : type_(kPointPort), p(v) {}

BOOL Constant::InitInOutputs(InOutNode* node) {
  node->AddOutput(type_, u"Value", 0, 0);
  return TRUE;
}

int Constant::Calculate(int type, void* out, InOutNode*, DYN*) {
  if (type < 0) return 1;
  if (type != 0 || !out) return 0;
  switch (type_) {
    case kBoolPort:
      *static_cast<BOOL*>(out) = b;
      break;
    case kIntPort:
      *static_cast<int*>(out) = i;
      break;
    case kFloatPort:
      *static_cast<float*>(out) = f;
      break;
    default:
      *static_cast<Point3*>(out) = p;
      break;
  }
  return 1;
}

Recorder::Recorder(std::vector<std::pair<int, MSTR>> inputs) : declared(std::move(inputs)) {}

BOOL Recorder::InitInOutputs(InOutNode* node) {
  // Taken before the declared inputs are added, to skip the node's automatic ports. With On and
  // Time present first is 2, so the third declared input is port 4.
  first = int(tpstub::inputs(node).size());
  for (const auto& d : declared) node->AddInput(d.first, d.second.c_str(), 0);
  return TRUE;
}

int Recorder::Calculate(int type, void*, InOutNode* node, DYN* dyn) {
  if (type >= 0) return 0;
  if (!dyn) return 1;
  Row row{dyn->time, dyn->particle, std::vector<Value>(declared.size())};
  for (size_t k = 0; k < declared.size(); ++k) {
    // read tells a failed or unconnected input from a real zero.
    Value& v = row.values[k];
    const int port = first + int(k);
    switch (declared[k].first) {
      case kBoolPort: {
        // readBool leaves b alone on failure, so the row then holds 0.
        bool b = false;
        v.read = readBool(node, port, dyn, b);
        v.i = b ? 1 : 0;
        break;
      }
      case kIntPort:
        v.read = readInt(node, port, dyn, v.i);
        break;
      case kParticlePort:
        v.read = readParticle(node, port, dyn, v.i);
        break;
      case kFloatPort:
        v.read = readFloat(node, port, dyn, v.f);
        break;
      default:
        v.read = readPoint3(node, port, dyn, v.p);
        break;
    }
  }
  rows_.push_back(std::move(row));
  return 1;
}
}  // namespace tpstub
