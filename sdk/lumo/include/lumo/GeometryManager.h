// The renderer's geometry manager and handle provider, called by position: the manager gives
// primitive ids (operation 14), adds a generator to the scene (10) and removes it (29); the
// provider lends handles (1 acquire, 2 release). needsClearGeometry says whether instances
// remove their generators at frame end.
// Thread contract: called on the renderer's scene thread while nothing renders.
#pragma once
#include <cstdint>

namespace LumoUtils {

class GeometryGenerator;
class LumoCore;

class GeometryManager {
 public:
  virtual void op0() {}
  virtual void op1() {}
  virtual void op2() {}
  virtual void op3() {}
  virtual void op4() {}
  virtual void op5() {}
  virtual void op6() {}
  virtual void op7() {}
  virtual void op8() {}
  virtual void op9() {}
  // 10: adds generator to the scene as a primitive of owner under id; non-zero on success.
  virtual int addGenerator(GeometryGenerator* generator, GeometryGenerator* owner, int id) = 0;
  virtual void op11() {}
  virtual void op12() {}
  virtual void op13() {}
  // 14: a new primitive id.
  virtual int newPrimitiveId() = 0;
  virtual void op15() {}
  virtual void op16() {}
  virtual void op17() {}
  virtual void op18() {}
  virtual void op19() {}
  virtual void op20() {}
  virtual void op21() {}
  virtual void op22() {}
  virtual void op23() {}
  virtual void op24() {}
  virtual void op25() {}
  virtual void op26() {}
  virtual void op27() {}
  virtual void op28() {}
  // 29: removes the generator from the scene; non-zero when it was there.
  virtual int removeGenerator(GeometryGenerator* generator) = 0;

 protected:
  ~GeometryManager() = default;
};

class HandleProvider {
 public:
  virtual void op0() {}
  // 1: a handle, 0 when none is left.
  virtual uint64_t acquireHandle() = 0;
  // 2: gives a handle back.
  virtual void releaseHandle(uint64_t handle) = 0;

 protected:
  ~HandleProvider() = default;
};

// True when render instances remove their generators at frame end.
bool needsClearGeometry(LumoCore* core);

}  // namespace LumoUtils
