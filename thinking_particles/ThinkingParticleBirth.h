// ThinkingParticleBirth: the Thinking Particles operator that gives birth to particles from the
// grid, with its class descriptor, parameter block, particle group (saved, loaded, cloned and
// undoable) and the dialog procedure of its rollup.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <cstdint>
#include <max/iparamm2.h>
#include <tp/tpsdk.h>
#include "DGManager.h"
#include "OperatorClassDesc.h"

class ThinkingParticleBirth : public DynOP {
 public:
  class Descriptor final : public OperatorClassDesc {
   public:
    Descriptor();
    void* Create(BOOL loading = FALSE) override;
  };

  // The rollup's dialog procedure; one static instance. It binds the four curve controls, runs
  // the Reset buttons and the group combo box, and knows the operator being edited and the
  // Thinking Particles object that lists the groups.
  class UIManager final : public SOLUtils::DGManager {
   public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The static instance outlives every map that uses it.
    void DeleteThis() override {}
    // Diagram controls 1155, 1157, 1159, 1166 show "td", "sd", "vd", "fd".
    void bindControls(IParamMap2* map) override;
    // Refills the group combo box when op is the operator being edited; otherwise nothing.
    void refillGroups(ThinkingParticleBirth* op);

    ThinkingParticleBirth* editing = nullptr;  // the operator whose rollup is open
    DynOP* particles = nullptr;                // the Thinking Particles object of that rollup
    HWND groupCombo = nullptr;                 // combo box 1164 while the page is open
  };

  // The block and its parameters.
  static constexpr BlockID kBlockId = 0x1234;
  enum : ParamID {
    kNode = 0,
    kRateType = 1,
    kRatePercent = 2,
    kRatePerSec = 3,
    kSeed = 4,
    kCombine = 5,
    kLifespan = 6,
    kLifespanVariation = 7,
    kSize = 8,
    kSizeVariation = 9,
    kMass = 10,
    kMassVariation = 11,
    kUseT = 100,
    kTD = 101,
    kUseS = 102,
    kSD = 103,
    kUseV = 104,
    kVD = 105,
    kUseF = 106,
    kFD = 107,
  };
  // Save chunks.
  static constexpr unsigned short kVersionChunk = 1;
  static constexpr unsigned short kGroupChunk = 2;

  static Descriptor& descriptor();
  static UIManager& uiManager();
  static ParamBlockDesc2& blockDesc();

  ThinkingParticleBirth();
  ~ThinkingParticleBirth() override;

  void DeleteThis() override { delete this; }
  void GetClassName(MSTR& s) override;
  Class_ID ClassID() override;
  // Opens the rollup (or points the open one at this operator), remembers the operator and the
  // Thinking Particles object, notifies the dependents and fills the group list.
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) override;
  // With bit 0 of flags the rollup goes away.
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next = nullptr) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  const MCHAR* GetName() override;
  int AutoOnOffInput() override { return 0; }
  BOOL InitInOutputs(InOutNode* node) override;
  const MCHAR* GetInOutputName(InOutNode* node, int num, BOOL input) override;
  int Version() override { return 1; }
  DynOP* Convert() override { return nullptr; }
  int EnumDyn(InOutNode* node, int code, void* data) override;
  int SetInReCalculate(InOutNode* node, DYN* dyn) override;
  int Calculate(int type, void* out, InOutNode* node, DYN* dyn) override;
  int Type() override { return 7; }

  // The four curves, by k: the grid channel, its enable and curve parameters and the unit of the
  // default curve.
  struct CurveChannel {
    int gridChannel;
    ParamID enable;
    ParamID curve;
    float unit;
  };
  static const CurveChannel kCurveChannels[4];

  // Curve k (0 temperature, 1 smoke, 2 speed, 3 fuel) back to its default: knots at 4u, 5u
  // and 6u with heights 0, 1, 0, handles 0.25u to either side.
  void resetCurve(int k);

  // The birth step (Calculate with a negative type); BirthStep.cpp.
  void birthStep(InOutNode* node, DYN* dyn);

  // Members, in order.
  PGroup* group = nullptr;            // where born particles go; not owned
  IParamBlock2* pblock = nullptr;     // reference 0
  IParamMap2* map = nullptr;          // the rollup's map while it is open
  bool reseed = true;                 // seed the generator at the next step
  int32_t seed = 0;                   // the seed in use
  TP_Random48 random;
  TP_CalculateList* calculateList;    // owned
  int32_t lastBorn = -1;              // the particle being handed downstream, -1 none
  int32_t frameCounter = 0;           // births since the last frame start
  int32_t animationCounter = 0;       // births since the last reset
  int32_t lastCandidates = 0;         // candidates accepted at the last birth step (for the host)
};
