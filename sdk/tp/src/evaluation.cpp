// How operator graphs evaluate: port nodes and their connections, reads that pull the feeding
// operator's step first, runs cached by time and particle, and the calculate lists of the
// hand-over.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include "tp/calclist.h"
#include "tp/dyn.h"
#include "tp/dynop.h"
#include "tp/inoutnode.h"

namespace tpstub {
// Moves values and recalculation requests through a graph of operator nodes. A typed read goes
// through pull, which evaluates the feeding node and then asks its operator for the output, so a
// request recurses upstream. In the other direction SetOutReCalculate and SetInReCalculate walk
// downstream and collect nodes in the list of the DYN, which TP_CalculateList::Calculate runs in
// order. Each connection is stored twice, as the input's source and in the output's sinks, and
// connect, disconnect and the node's destructor must keep both sides in step.
class NodeAccess {
 public:
  static InOutNode::Link& source(InOutNode* n, int port) { return n->sources[size_t(port)]; }
  static bool hasInput(const InOutNode* n, int port) { return port >= 0 && size_t(port) < n->inputs.size(); }
  static bool hasOutput(const InOutNode* n, int port) { return port >= 0 && size_t(port) < n->outputs.size(); }
  static DynOP* op(const InOutNode* n) { return n->op; }
  static const std::vector<Port>& inputs(const InOutNode* n) { return n->inputs; }
  static const std::vector<Port>& outputs(const InOutNode* n) { return n->outputs; }
  static std::vector<InOutNode::Link>& sinks(InOutNode* n, int port) { return n->sinks[size_t(port)]; }
  static const std::vector<std::vector<InOutNode::Link>>& allSinks(const InOutNode* n) { return n->sinks; }
  static int& lastParticle(InOutNode* n) { return n->lastParticle; }
  static bool& busy(InOutNode* n) { return n->busy; }
};

namespace {
using Link = InOutNode::Link;

bool isPoint(int t) { return t == kPointPort || t == kVectorPort || t == kColorPort; }
bool isNumber(int t) { return t == kBoolPort || t == kIntPort || t == kFloatPort; }
// Point, vector and colour feed one another, as do bool, int and float, but nothing crosses
// between the two families. A particle port matches only a particle port.
bool readable(int from, int as) {
  if (from == kParticlePort || as == kParticlePort) return from == as;
  return (isPoint(from) && isPoint(as)) || (isNumber(from) && isNumber(as));
}

// The value of an output port, as its type lays it out.
union Value {
  // Bool, int and particle outputs are read through i. The views share one address, so the same
  // pointer serves whatever type the port declares.
  int32_t i;
  float f;
  float p[3];
};

// Matches node and port together, since one output may feed several inputs of the same node.
void unlinkSink(InOutNode* from, int out, InOutNode* to, int in) {
  auto& list = NodeAccess::sinks(from, out);
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Link& l) { return l.node == to && l.port == in; }),
             list.end());
}

// Reads input port of node into v as the feeding output's type; answers that type, or 0.
int pull(InOutNode* node, int port, DYN* dyn, int as, Value& v) {
  if (!node || !dyn || !NodeAccess::hasInput(node, port)) return 0;
  const Link src = NodeAccess::source(node, port);
  if (!src.node) return 0;
  // The answer is the output's own type, not the requested one, because v holds that layout: a
  // float output read as int answers kFloatPort and readNumber converts it.
  const int type = NodeAccess::outputs(src.node)[size_t(src.port)].type;
  if (!readable(type, as)) return 0;
  // A feeding operator whose step is running (it hands work down) is only read.
  evaluate(src.node, dyn);
  // An operator that writes fewer bytes than the union leaves zeros behind it. A port number of 0
  // or more asks Calculate for a value, where run passes -1 for the step.
  std::memset(&v, 0, sizeof v);
  return NodeAccess::op(src.node)->Calculate(src.port, &v, src.node, dyn) ? type : 0;
}

// A double holds any 32-bit int or float exactly, so narrowing is left to the callers. On false,
// out is not written.
bool readNumber(InOutNode* node, int port, DYN* dyn, int as, double& out) {
  Value v;
  switch (pull(node, port, dyn, as, v)) {
    case kBoolPort:
      out = v.i != 0 ? 1 : 0;
      return true;
    case kIntPort:
      out = v.i;
      return true;
    case kFloatPort:
      out = v.f;
      return true;
    default:
      return false;
  }
}
}  // namespace

DynOP* operatorOf(const InOutNode* node) { return node ? NodeAccess::op(node) : nullptr; }
const std::vector<Port>& inputs(const InOutNode* node) { return NodeAccess::inputs(node); }
const std::vector<Port>& outputs(const InOutNode* node) { return NodeAccess::outputs(node); }

bool connect(InOutNode* from, int out, InOutNode* to, int in) {
  if (!from || !to || !NodeAccess::hasOutput(from, out) || !NodeAccess::hasInput(to, in)) return false;
  if (!readable(NodeAccess::outputs(from)[size_t(out)].type, NodeAccess::inputs(to)[size_t(in)].type)) return false;
  // An input has one source, so the old one goes first, or its output would still list this input
  // as a sink. The refusals above come earlier and leave an existing connection intact.
  disconnect(to, in);
  NodeAccess::source(to, in) = Link{from, out};
  NodeAccess::sinks(from, out).push_back(Link{to, in});
  return true;
}

void disconnect(InOutNode* to, int in) {
  if (!to || !NodeAccess::hasInput(to, in)) return;
  Link& src = NodeAccess::source(to, in);
  // Needs the old node and port, so it runs before src is reset.
  if (src.node) unlinkSink(src.node, src.port, to, in);
  src = Link{nullptr, 0};
}

bool inputConnected(const InOutNode* node, int port) {
  return node && NodeAccess::hasInput(node, port) &&
         NodeAccess::source(const_cast<InOutNode*>(node), port).node != nullptr;
}

bool outputConnected(const InOutNode* node, int port) {
  return node && NodeAccess::hasOutput(node, port) && !NodeAccess::sinks(const_cast<InOutNode*>(node), port).empty();
}

bool anyOutputConnected(const InOutNode* node) {
  if (!node) return false;
  for (const auto& list : NodeAccess::allSinks(node))
    if (!list.empty()) return true;
  return false;
}

bool readBool(InOutNode* node, int port, DYN* dyn, bool& value) {
  double d;
  if (!readNumber(node, port, dyn, kBoolPort, d)) return false;
  value = d != 0;
  return true;
}

bool readInt(InOutNode* node, int port, DYN* dyn, int& value) {
  double d;
  if (!readNumber(node, port, dyn, kIntPort, d)) return false;
  // The fraction is cut toward zero, so 2.75 gives 2, and a float of 2147483648 is refused. The
  // negated test also refuses NaN, whose conversion to int would be undefined.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
  value = int(d);
  return true;
}

bool readFloat(InOutNode* node, int port, DYN* dyn, float& value) {
  double d;
  if (!readNumber(node, port, dyn, kFloatPort, d)) return false;
  // Large ints lose precision here: 16777217 becomes 16777216.
  value = float(d);
  return true;
}

bool readPoint3(InOutNode* node, int port, DYN* dyn, Point3& value) {
  Value v;
  if (!pull(node, port, dyn, kPointPort, v)) return false;
  value = Point3(v.p[0], v.p[1], v.p[2]);
  return true;
}

bool readParticle(InOutNode* node, int port, DYN* dyn, int& value) {
  Value v;
  if (!pull(node, port, dyn, kParticlePort, v)) return false;
  value = v.i;
  return true;
}

// True only when the step ran now. A generator is done once per time, other operators once per
// time and particle, so several readers of one output share a single calculation.
bool evaluate(InOutNode* node, DYN* dyn) {
  if (!node || !dyn) return false;
  DynOP* op = NodeAccess::op(node);
  const bool done = op->Type() == kGeneratorType
                        ? op->stepCalcTime == dyn->time
                        : op->particleCalcTime == dyn->time && NodeAccess::lastParticle(node) == dyn->particle;
  return done ? false : run(node, dyn);
}

bool run(InOutNode* node, DYN* dyn) {
  // The busy flag ends recursion when connections form a loop: a node reached again from its own
  // step is not run a second time.
  if (!node || !dyn || NodeAccess::busy(node)) return false;
  DynOP* op = NodeAccess::op(node);
  NodeAccess::busy(node) = true;
  op->Calculate(-1, nullptr, node, dyn);
  NodeAccess::busy(node) = false;
  // Stamped after the step, with the same fields that evaluate compares; both must split
  // generators from the rest alike.
  if (op->Type() == kGeneratorType) {
    op->stepCalcTime = dyn->time;
  } else {
    op->particleCalcTime = dyn->time;
    NodeAccess::lastParticle(node) = dyn->particle;
  }
  return true;
}

// Puts the stamps back to values that a normal step does not use, so a run starting over at an
// already calculated time calculates again.
void forget(InOutNode* node) {
  if (!node) return;
  DynOP* op = NodeAccess::op(node);
  op->particleCalcTime = op->stepCalcTime = TIME_NegInfinity;
  NodeAccess::lastParticle(node) = -1;
}

void setChangeTarget(DynOP& op, ReferenceTarget* target) { op.changeTarget = target; }
}  // namespace tpstub

InOutNode::InOutNode(DynOP* o) : op(o) {
  if (op->AutoOnOffInput()) AddInput(tpstub::kBoolPort, u"On", 0);
  AddInput(tpstub::kIntPort, u"Time", 0);
  // Marks just the ports added so far; those the operator declares in InitInOutputs stay unmarked.
  // Time is port 1 when the operator has an On input, else port 0.
  for (tpstub::Port& p : inputs) p.automatic = true;
  op->InitInOutputs(this);
}

InOutNode::~InOutNode() {
  // Incoming links go first, which also takes a self-connection out of sinks. The second loop
  // resets the far inputs directly, as disconnect would erase from the list being walked.
  for (size_t in = 0; in < sources.size(); ++in) tpstub::disconnect(this, int(in));
  for (size_t out = 0; out < sinks.size(); ++out)
    for (const Link& l : sinks[out]) l.node->sources[size_t(l.port)] = Link{nullptr, 0};
}

// inputs and sources grow together, so the returned index is valid in both; AddOutput does the
// same with outputs and sinks.
int InOutNode::AddInput(int type, const MCHAR* name, int flags) {
  inputs.push_back(tpstub::Port{type, name ? name : u"", flags, 0, false});
  sources.push_back(Link{nullptr, 0});
  return int(inputs.size()) - 1;
}

int InOutNode::AddOutput(int type, const MCHAR* name, int flags, int reserved) {
  outputs.push_back(tpstub::Port{type, name ? name : u"", flags, reserved, false});
  sinks.emplace_back();
  return int(outputs.size()) - 1;
}

void InOutNode::SetOutReCalculate(int port, DYN* dyn) {
  for (size_t out = 0; out < sinks.size(); ++out) {
    // A negative port stands for all outputs.
    if (port >= 0 && size_t(port) != out) continue;
    // A node may change the connections while it is asked; walk a copy.
    const std::vector<Link> list = sinks[out];
    for (const Link& l : list) l.node->op->SetInReCalculate(l.node, dyn);
  }
}

int DynOP::SetInReCalculate(InOutNode* node, DYN* dyn) {
  // Add refuses a node already listed, which ends the walk in loops and where branches meet. If A
  // feeds B and C and both feed D, a walk from A lists B, D, C.
  if (node && dyn && dyn->calculateList && dyn->calculateList->Add(node)) node->SetOutReCalculate(-1, dyn);
  return 1;
}

void TP_CalculateList::DeleteThis() { delete this; }
int TP_CalculateList::Count() { return int(nodes.size()); }

BOOL TP_CalculateList::Add(InOutNode* node) {
  if (!node || std::find(nodes.begin(), nodes.end(), node) != nodes.end()) return FALSE;
  nodes.push_back(node);
  return TRUE;
}

void TP_CalculateList::Calculate(DYN* dyn) {
  if (running || !dyn) return;
  running = true;
  // The size is read again each round, so nodes added by a running step are calculated in the same
  // pass. run ignores the stamps, so listed nodes calculate even if already done at this time.
  for (size_t i = 0; i < nodes.size(); ++i) tpstub::run(nodes[i], dyn);
  running = false;
}

void TP_CalculateList::Clear() { nodes.clear(); }

TP_CalculateList* TP_CreateCalculateList() { return new TP_CalculateList; }
