// BaseParamLogger: a text trace of the parameter values that a rendered node had, frame by
// frame, and afterwards only what changed. The object lies in the host's record and the host
// constructs it, so the field order is shared with the host; the host's subclass names and
// prints the parameters (getParamInfo, getParamValue).
// Thread contract: no lock; one thread (the host's render-data preparation) at a time.
#pragma once
#include <cstdint>
#include <max/inode.h>
#include <max/iparamb2.h>
#include <max/ref.h>
#include "SolArray.h"
#include "SolString.h"

namespace SOLUtils {

class BaseParamLogger {
 public:
  struct PARAM {
    int32_t index = 0;
    int32_t frame = 0;  // the frame at which the value was last written
    SolString name;
    SolString value;
  };

  struct ObjectEntry {
    SolString name;
    uint64_t id0 = 0, id1 = 0;
    int32_t key = 0;  // the block index
    SolArray<PARAM> params;
  };

  // Whether parameter index of the current block (or of the node pseudo-block) exists; count
  // is below 0 for a single value, else the number of table entries.
  virtual bool getParamInfo(int index, SolString& name, int& count) = 0;
  // Prints the value (or table entry) at the current time.
  virtual void getParamValue(int index, SolString& text, int entry) = 0;

  // Logs block index (-1: every block and the node pseudo-block; the block count or -2: the
  // node pseudo-block) of maker at time (0x80000000: every frame of the animation range).
  // Nothing happens while path is empty.
  void logReferenceMaker(ReferenceMaker* maker, int index, TimeValue time, const MCHAR* nodeName,
                         ULONG nodeHandle);
  // Compares count parameters of the current block with what was logged for the object and
  // appends what is new or changed to the file; whether anything was new or changed.
  bool logParamChanges(const char* file, const char* objectName, uint64_t id0, uint64_t id1,
                       int32_t key, int count, int frame);

  SolArray<ObjectEntry> entries;
  INode* node = nullptr;  // the node of the node pseudo-block
  IParamBlock2* block = nullptr;
  ParamBlockDesc2* blockDesc = nullptr;
  TimeValue time = 0;  // whole frames, in ticks
  SolString path;      // the log file; empty: off

 protected:
  BaseParamLogger() = default;
  ~BaseParamLogger() = default;  // the host owns and destroys its subclass object

 private:
  void logAt(ReferenceMaker* maker, int index, TimeValue t, const MCHAR* nodeName, ULONG nodeHandle);
  SolString valueText(int index);
};

}  // namespace SOLUtils
