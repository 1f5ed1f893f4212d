// OperatorClassDesc: the identity that the three operator class descriptors share in form: a
// class id and two names, category "SolvaneFX", hidden from the user interface, reference
// targets, made by this library.
#pragma once
#include <max/iparamb2.h>

class OperatorClassDesc : public ClassDesc2 {
 public:
  OperatorClassDesc(Class_ID id, const MCHAR* className, const MCHAR* internalName)
      : id(id), className(className), internalName(internalName) {}

  int IsPublic() override { return FALSE; }
  const MCHAR* ClassName() override { return className; }
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return u"SolvaneFX"; }
  const MCHAR* InternalName() override { return internalName; }
  // The plug-in's module handle.
  HINSTANCE HInstance() override;

 protected:
  // What Create answers for a new operator: its ReferenceTarget part, the pointer that 3ds Max
  // reads Create's answer as (an operator's first base is DynBase, at another address).
  static void* asCreated(ReferenceTarget* op) { return op; }

 private:
  Class_ID id;
  const MCHAR* className;
  const MCHAR* internalName;
};
