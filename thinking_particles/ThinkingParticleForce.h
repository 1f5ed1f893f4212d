// ThinkingParticleForce: the Thinking Particles operator that drives particle velocity and
// orientation from the grid velocity, with its class descriptor and parameter block.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <cstdint>
#include <max/iparamm2.h>
#include <tp/tpsdk.h>
#include "OperatorClassDesc.h"

class ThinkingParticleForce : public DynOP {
 public:
  class Descriptor final : public OperatorClassDesc {
   public:
    Descriptor();
    void* Create(BOOL loading = FALSE) override;
  };

  static constexpr BlockID kBlockId = 0x1438;
  enum : ParamID {
    kNode = 0,
    kInfluence = 1,
    kInfluenceVariation = 2,
    kIgnorePlaySpeed = 3,
    kRotate = 4,
    kDeleteOutside = 5,
    kSeed = 6,
  };

  static Descriptor& descriptor();
  static ParamBlockDesc2& blockDesc();

  ThinkingParticleForce();
  ~ThinkingParticleForce() override;

  void DeleteThis() override { delete this; }
  void GetClassName(MSTR& s) override;
  Class_ID ClassID() override;
  // Opens the rollup (or points the open one at this operator); it has no dialog procedure.
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) override;
  // With bit 0 of flags the rollup goes away.
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next = nullptr) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  const MCHAR* GetName() override;
  BOOL InitInOutputs(InOutNode* node) override;
  const MCHAR* GetInOutputName(InOutNode* node, int num, BOOL input) override;
  int Version() override { return 1; }
  // The reset (1007) sets re-seed; answers 0.
  int EnumDyn(InOutNode* node, int code, void* data) override;
  int Calculate(int type, void* out, InOutNode* node, DYN* dyn) override;

  // Members, in order.
  IParamBlock2* pblock = nullptr;  // reference 0
  IParamMap2* map = nullptr;       // the rollup's map while it is open
  bool reseed = true;              // seed the generator at the next step
  int32_t seed = 0;                // the seed in use
  TP_Random48 random;
};
