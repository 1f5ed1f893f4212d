// Plug-in class descriptors: what 3ds Max and its plug-ins ask of a class before they make an
// object of it (identity, category, the library it lives in).
#pragma once
#include "maxtypes.h"

#define REF_TARGET_CLASS_ID 0x00000200u

class ClassDesc {
 public:
  virtual ~ClassDesc() = default;
  // Whether the class shows in the user interface's lists.
  virtual int IsPublic() = 0;
  // A new object of the class (loading: it is about to be read from a file), or null.
  virtual void* Create(BOOL loading = FALSE) = 0;
  virtual const MCHAR* ClassName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const MCHAR* Category() = 0;
  // The class's name in scripts and files, never translated.
  virtual const MCHAR* InternalName() { return nullptr; }
  // The library that holds the class.
  virtual HINSTANCE HInstance() { return nullptr; }
};
