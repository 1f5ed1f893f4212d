// Plug-in class descriptors: what 3ds Max and its plug-ins ask of a class before they make an
// object of it (identity, category, the library it lives in), and the class directory of the
// loaded plug-ins that finds a descriptor by super class and class id. maxstub:: lists and
// unlists descriptors (3ds Max lists a plug-in's classes when it loads the plug-in).
// Thread contract: the directory is locked; descriptors are listed while nothing looks them up.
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

// The descriptors of the loaded plug-ins' classes.
class ClassDirectory {
 public:
  // The descriptor of the class, or null when no loaded plug-in has it.
  ClassDesc* FindClass(SClass_ID superClassId, Class_ID classId);
};

// The loaded plug-in libraries.
class DllDir {
 public:
  static DllDir& GetInstance();
  ClassDirectory& ClassDir();
};

namespace maxstub {
// Lists a descriptor (not owned; listed once); unlists it.
void addClass(ClassDesc* desc);
void removeClass(ClassDesc* desc);
// How many FindClass calls the directory answered since the process started.
int classLookups();
}  // namespace maxstub
