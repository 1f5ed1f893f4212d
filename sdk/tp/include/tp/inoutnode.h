// InOutNode: the port node of one operator in a dynamic set, with its typed input and output
// ports and their connections. The node opens with Thinking Particles' automatic inputs (On at
// 0 and Time at 1 when the operator's AutoOnOffInput answers nonzero, else Time alone at 0);
// the ports the operator declares in InitInOutputs follow. The tpstub:: functions are the port
// reads and the host's side of the node.
// Value layout of a port by type code: 1 particle (int32 id), 2 point, 3 vector, 20 colour
// (Point3), 23 bool (BOOL), 25 float, 27 int (int32).
// Thread contract: 3ds Max's main thread.
#pragma once
#include <vector>
#include <max/maxtypes.h>
#include <max/point3.h>

class DYN;
class DynOP;

namespace tpstub {
class NodeAccess;

enum PortType : int {
  kParticlePort = 1,
  kPointPort = 2,
  kVectorPort = 3,
  kColorPort = 20,
  kBoolPort = 23,
  kFloatPort = 25,
  kIntPort = 27,
};

struct Port {
  int type;
  MSTR name;
  int flags;
  int reserved;    // AddOutput's fourth argument, kept as given
  bool automatic;  // On or Time
};
}  // namespace tpstub

class InOutNode {
 public:
  // The node of op: the automatic inputs, then op's InitInOutputs.
  explicit InOutNode(DynOP* op);
  InOutNode(const InOutNode&) = delete;
  InOutNode& operator=(const InOutNode&) = delete;
  ~InOutNode();

  // Each answers the new port's number; flags are stored as given.
  int AddInput(int type, const MCHAR* name, int flags);
  int AddOutput(int type, const MCHAR* name, int flags, int reserved);
  // Calls SetInReCalculate of every node fed by output port (every output for -1) with dyn.
  void SetOutReCalculate(int port, DYN* dyn);

 private:
  friend class tpstub::NodeAccess;
 public:
  // Stand-in: one end of a connection.
  struct Link {
    InOutNode* node;
    int port;
  };

 private:
  DynOP* op;
  std::vector<tpstub::Port> inputs, outputs;
  std::vector<Link> sources;            // per input: the feeding node and output, or null
  std::vector<std::vector<Link>> sinks;  // per output: the inputs it feeds
  int lastParticle = -1;                // the particle of the last per-particle step
  bool busy = false;                    // its step is running
};

namespace tpstub {
DynOP* operatorOf(const InOutNode* node);
const std::vector<Port>& inputs(const InOutNode* node);
const std::vector<Port>& outputs(const InOutNode* node);

// Feeds input port in of to from output port out of from (replacing what fed it). Refused when
// a port does not exist or the types cannot be read one as the other: point, vector and colour
// go together, bool, int and float go together, particles only to particles.
bool connect(InOutNode* from, int out, InOutNode* to, int in);
// The input no longer has a source.
void disconnect(InOutNode* to, int in);
bool inputConnected(const InOutNode* node, int port);
bool outputConnected(const InOutNode* node, int port);
// Whether any output port feeds another node.
bool anyOutputConnected(const InOutNode* node);

// Reads input port of node: the feeding operator runs its step first when it has not run for
// this time and particle (see evaluate), then gives the value of its output. False, with value
// untouched, when the port is not connected, dyn is null, the feeding operator's answer is 0,
// or the value cannot be read as the asked type. An int read from a float truncates toward zero (a NaN or
// out-of-range float fails); a bool read from a number is true for nonzero.
bool readBool(InOutNode* node, int port, DYN* dyn, bool& value);
bool readInt(InOutNode* node, int port, DYN* dyn, int& value);
bool readFloat(InOutNode* node, int port, DYN* dyn, float& value);
bool readPoint3(InOutNode* node, int port, DYN* dyn, Point3& value);
bool readParticle(InOutNode* node, int port, DYN* dyn, int& value);

// Runs the step of node's operator (Calculate with type -1) unless it already ran for dyn's
// time: a generator (Type 7) once per time, any other operator once per time and particle.
// The operator's cached times hold the time (TIME_NegInfinity: never ran); a step that is
// running is not entered again. Answers whether the step ran.
bool evaluate(InOutNode* node, DYN* dyn);
// Runs the step whatever the cached times say (unless it is running) and records the run.
bool run(InOutNode* node, DYN* dyn);
// Forgets the last run: the next evaluate runs the step.
void forget(InOutNode* node);
}  // namespace tpstub
