// The XForm walk over derived objects.
#include "max/XFormTransform.h"

#include <max/control.h>

namespace {

// A stack deeper than this is taken to be a loop.
constexpr int kMaxStacks = 4096;

// Reference which of the modifier when it is a transform controller.
Control* transformControl(Modifier* mod, int which) {
  ReferenceTarget* r = mod->GetReference(which);
  if (!r) return nullptr;
  const SClass_ID sc = r->SuperClassID();
  return sc == CTRL_MATRIX3_CLASS_ID || sc == CTRL_POSITION_CLASS_ID ? static_cast<Control*>(r) : nullptr;
}

// The identity with the controller's value at t applied.
Matrix3 controlMatrix(Control* c, int t) {
  Matrix3 m;
  if (c) {
    Interval valid = FOREVER;
    c->GetValue(t, &m, valid, CTRL_RELATIVE);
  }
  return m;
}

}  // namespace

Matrix3* getTMIncludingXForms(Matrix3* out, INode* node, int t, Matrix3* tm) {
  Matrix3 result = tm ? *tm : Matrix3();
  ::Object* obj = node ? node->GetObjectRef() : nullptr;
  for (int depth = 0; obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID && depth < kMaxStacks; ++depth) {
    IDerivedObject* stack = static_cast<IDerivedObject*>(obj);
    const int n = stack->NumModifiers();
    for (int i = 0; i < n; ++i) {
      Modifier* mod = stack->GetModifier(i);
      if (!mod || mod->ClassID() != XFORM_MODIFIER_CLASS_ID || !mod->IsEnabled()) continue;
      Control* c1 = transformControl(mod, 0);
      Control* c2 = transformControl(mod, 1);
      const Matrix3 a = controlMatrix(c2, t);
      const Matrix3 b = controlMatrix(c1, t);
      result = a * b * result;
    }
    obj = stack->GetObjRef();
  }
  if (out) *out = result;
  return out;
}
