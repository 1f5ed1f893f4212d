// The operator bases of Thinking Particles: DynNameBase, DynBase with its two cached
// evaluation times, and DynOP, an operator in a dynamic set and a 3ds Max reference target.
// DynOP declares its operations in Thinking Particles' order, each with a neutral answer.
// DynOP holds one target whose REFMSG_CHANGE makes the operator evaluate again; who sets it is
// Thinking Particles' business: in the stand-in tpstub::setChangeTarget does, which
// tpstub::Scene calls with the operator's GetParamBlock(0) when it adds the operator.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <max/iparamb2.h>
#include <max/irendparams.h>
#include <max/ref.h>
#include "dyn.h"
#include "inoutnode.h"

class DynOP;
namespace tpstub {
void setChangeTarget(DynOP& op, ReferenceTarget* target);
}  // namespace tpstub

// The name side of an operator; the stand-in keeps nothing in it.
class DynNameBase {};

class DynBase {
 public:
  virtual ~DynBase() = default;
  // When the operator last ran: its step for a particle, and its step as a generator.
  // TIME_NegInfinity (0x80000000, never) makes the next read run it again.
  TimeValue particleCalcTime = TIME_NegInfinity;
  TimeValue stepCalcTime = TIME_NegInfinity;
};

class DynOP : public DynBase, public DynNameBase, public ReferenceTarget {
 public:
  ~DynOP() override = default;
  void DeleteThis() override { delete this; }
  void GetClassName(MSTR& s) override { s.clear(); }
  Class_ID ClassID() override { return Class_ID(); }
  void BeginEditParams(IObjParam*, ULONG, Animatable* = nullptr) override {}
  void EndEditParams(IObjParam*, ULONG, Animatable* = nullptr) override {}
  int NumSubs() override { return 0; }
  Animatable* SubAnim(int) override { return nullptr; }
  MSTR SubAnimName(int) override { return MSTR(); }
  int NumParamBlocks() override { return 0; }
  IParamBlock2* GetParamBlock(int) override { return nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID) override { return nullptr; }
  int NumRefs() override { return 0; }
  RefTargetHandle GetReference(int) override { return nullptr; }
  void SetReference(int, RefTargetHandle) override {}
  IOResult Save(ISave*) override { return IO_OK; }
  IOResult Load(ILoad*) override { return IO_OK; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  ReferenceTarget* Clone(RemapDir&) override { return nullptr; }
  // The name shown in the dynamic set.
  virtual const MCHAR* GetName() { return u""; }
  // Nonzero: the node opens with the automatic On input before Time.
  virtual int AutoOnOffInput() { return 1; }
  // Declares the ports on node (AddInput, AddOutput).
  virtual BOOL InitInOutputs(InOutNode*) { return TRUE; }
  virtual const MCHAR* GetInOutputName(InOutNode*, int, BOOL) { return nullptr; }
  virtual int Version() { return 0; }
  // A replacement for an operator of an older version, or null.
  virtual DynOP* Convert() { return nullptr; }
  // A notification from Thinking Particles (code) with its data.
  virtual int EnumDyn(InOutNode*, int, void*) { return 0; }
  // An upstream node hands work down: when dyn carries a calculate list the node joins it, and
  // the nodes it feeds are asked in turn; answers 1.
  virtual int SetInReCalculate(InOutNode* node, DYN* dyn);
  // type < 0: the operator's step; type >= 0: writes output port type's value to out. Answers
  // nonzero on success.
  virtual int Calculate(int, void*, InOutNode*, DYN*) { return 0; }
  // 7 for a generator, which runs once per step rather than per particle.
  virtual int Type() { return 0; }
  // The Thinking Particles object: the host of the operators' rollup pages; null elsewhere.
  virtual IRendParams* GetRightIRendParams() { return nullptr; }

 protected:
  ReferenceTarget* changeTarget = nullptr;

 private:
  friend void tpstub::setChangeTarget(DynOP&, ReferenceTarget*);
};

namespace tpstub {
constexpr int kGeneratorType = 7;
// Notification codes and their data:
constexpr int kGroupDeletedCode = 1;     // PGroup*: the group that goes away
constexpr int kListGroupsCode = 4;       // Tab<PGroup*>*: the Thinking Particles object fills it
constexpr int kGroupsChangedCode = 5;    // none: the group list changed
constexpr int kGroupCreatedCode = 20;    // PGroup*: a group made for the operator
constexpr int kFrameStartCode = 1004;    // FrameStart*
constexpr int kResetCode = 1007;         // none
constexpr int kRecalculateCode = 1013;   // none: every cached evaluation is stale
constexpr int kCollectGroupsCode = 1042; // Tab<PGroup*>*: the operator appends the groups it uses
constexpr int kGroupReplacedCode = 1054; // PGroup*[2]: the group replaced and its replacement

// The data of the frame-start notification: the node notified and the frame's record, whose
// calculate list the operator may join.
struct FrameStart {
  InOutNode* node;
  DYN* dyn;
};
}  // namespace tpstub
