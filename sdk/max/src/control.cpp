// The stand-in's transform controller.
#include "max/control.h"

namespace maxstub {

void MatrixControl::GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) {
  ++calls;
  lastTime = t;
  valid &= validity;
  if (!val) return;
  Matrix3& m = *static_cast<Matrix3*>(val);
  // CTRL_RELATIVE uses the incoming matrix as an operand, so the caller must fill it first; other
  // methods overwrite it.
  m = method == CTRL_RELATIVE ? value * m : value;
}

}  // namespace maxstub
