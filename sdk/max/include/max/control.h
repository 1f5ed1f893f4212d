// Animation controllers: the value of a parameter at a time with the times over which it
// holds. maxstub::MatrixControl is a transform controller with a fixed matrix and validity; an
// XForm modifier is a maxstub::Modifier of its class id over two of them.
// Thread contract: a controller belongs to one thread at a time.
#pragma once
#include "matrix3.h"
#include "ref.h"

#define CTRL_MATRIX3_CLASS_ID 0x00009008u
#define CTRL_POSITION_CLASS_ID 0x0000900Bu
// The XForm modifier: reference 0 its gizmo transform, reference 1 its centre.
#define XFORM_MODIFIER_CLASS_ID Class_ID(0x25215824u, 0)

// CTRL_ABSOLUTE: val receives the value; CTRL_RELATIVE: the value is applied to val.
enum GetSetMethod { CTRL_RELATIVE = 0, CTRL_ABSOLUTE = 1 };

class Control : public ReferenceTarget {
 public:
  // The value at t into val (a Matrix3 for transform controllers: absolute, val = value;
  // relative, val = value x val). valid is narrowed to the times over which the value holds.
  virtual void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) = 0;
};

namespace maxstub {
class MatrixControl final : public ::Control {
 public:
  explicit MatrixControl(const Matrix3& value = Matrix3(), SClass_ID superClass = CTRL_MATRIX3_CLASS_ID)
      : value(value), superClass(superClass) {}
  SClass_ID SuperClassID() override { return superClass; }
  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) override;

  Matrix3 value;
  Interval validity = FOREVER;
  SClass_ID superClass;
  int calls = 0;
  TimeValue lastTime = 0;
};
}  // namespace maxstub
