// The host's listener of the volume instance tree, told about primitives with keys while a
// query walks the tree. Operations in slot order; the unnamed slots are the host's own.
// Thread contract: called by every querying thread at once, each with its thread index.
#pragma once
#include <cstdint>

struct QNDPrimitiveRecord;

class QNDTreeListener {
 public:
  virtual ~QNDTreeListener() = default;
  virtual void reserved1() {}
  virtual void reserved2() {}
  virtual void reserved3() {}
  virtual void reserved4() {}
  // Slot 5: the walk is about to intersect the primitive of key.
  virtual void announce(int threadIndex, int64_t key) = 0;
  // Slot 6: the intersection of key is done.
  virtual void withdraw(int threadIndex, int64_t key, int zero) = 0;
  virtual void reserved7() {}
  virtual void reserved8() {}
  virtual void reserved9() {}
  virtual void reserved10() {}
  virtual void reserved11() {}
  // Slot 12: true when key is not to be announced.
  virtual bool skip(int64_t key) = 0;
  virtual void reserved13() {}
  virtual void reserved14() {}
  virtual void reserved15() {}
  virtual void reserved16() {}
  virtual void reserved17() {}
  virtual void reserved18() {}
  virtual void reserved19() {}
  virtual void reserved20() {}
  virtual void reserved21() {}
  virtual void reserved22() {}
  // Slot 23: the walk ended at record's primitive.
  virtual void enterRecord(int threadIndex, QNDPrimitiveRecord* record) = 0;
  // Slot 24: the record entered by an earlier walk of the same ray is left.
  virtual void leaveRecord(int threadIndex, QNDPrimitiveRecord* record) = 0;
  virtual void reserved25() {}
  // Slot 26: false when the announced record is not to be announced again.
  virtual bool keepAnnouncing() = 0;
};
