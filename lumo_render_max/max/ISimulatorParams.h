// ISimulatorParams: the interface of the host's simulator object, its settings by name. The
// host implements it and fixes the table positions, so every slot is declared in order; the
// slots that the library does not call are placeholders that keep the positions.
// Thread contract: the host's; the library calls it from the thread that prepares render data.
#pragma once
#include <max/inode.h>
#include <max/iparamb2.h>
#include <max/point3.h>
#include "SolString.h"

class SolvaneFrameData;
class Texmap;

// The id under which the simulator's base object answers its ISimulatorParams.
constexpr ULONG kSimulatorParamsInterfaceId = 0x4E3430ADu;

class ISimulatorParams {
 public:
  // Positions 0 to 10: the host's own.
  virtual void hostSlot0() {}
  virtual void hostSlot1() {}
  virtual void hostSlot2() {}
  virtual void hostSlot3() {}
  virtual void hostSlot4() {}
  virtual void hostSlot5() {}
  virtual void hostSlot6() {}
  virtual void hostSlot7() {}
  virtual void hostSlot8() {}
  virtual void hostSlot9() {}
  virtual void hostSlot10() {}
  // 11: the factor of the logarithm of the smoke transparency (frame may be null).
  virtual float smokeTransparencyScale(SolvaneFrameData* frame) = 0;
  // 12 to 18: settings by name at a time in ticks; index is the element of a list setting.
  virtual int getInt(const char* name, double time, int index) = 0;
  virtual float getFloat(const char* name, double time, int index) = 0;
  virtual Point3 getPoint3(const char* name, double time, int index) = 0;
  virtual SOLUtils::SolString getString(const char* name, double time, int index) = 0;
  virtual Texmap* getTexmap(const char* name, double time, int index) = 0;
  virtual INode* getNode(const char* name, double time, int index) = 0;
  virtual int getNodeCount(const char* name) = 0;
  // 19 to 22: the host's own.
  virtual void hostSlot19() {}
  virtual void hostSlot20() {}
  virtual void hostSlot21() {}
  virtual void hostSlot22() {}
  // 23, 24
  virtual void setFloat(const char* name, double time, float value, int index) = 0;
  virtual void setInt(const char* name, double time, int value, int index) = 0;
  // 25 to 35: the host's own.
  virtual void hostSlot25() {}
  virtual void hostSlot26() {}
  virtual void hostSlot27() {}
  virtual void hostSlot28() {}
  virtual void hostSlot29() {}
  virtual void hostSlot30() {}
  virtual void hostSlot31() {}
  virtual void hostSlot32() {}
  virtual void hostSlot33() {}
  virtual void hostSlot34() {}
  virtual void hostSlot35() {}
  // 36: the parameter id of a setting (-1 when there is none) and its block in *blockOut.
  virtual short findParam(const char* name, IParamBlock2** blockOut) = 0;
  // 37: told after a new cache frame was taken.
  virtual void frameChanged() = 0;

 protected:
  ~ISimulatorParams() = default;  // the host owns its simulator objects
};
