// Parameter blocks: a descriptor naming typed parameters and the block holding their values,
// single values or tables, read at a time; the value record and validator of a parameter; the
// class descriptor of classes with parameter blocks. maxstub::ParamBlock is the stand-in's
// block: values change in steps at the times they were set (a value set at t holds from t on).
// Thread contract: a block belongs to one thread at a time.
#pragma once
#include <string>
#include <vector>
#include "maxtypes.h"
#include "plugapi.h"
#include "ref.h"

class Point3;

typedef int ParamType2;
#define TYPE_FLOAT 0
#define TYPE_INT 1
#define TYPE_BOOL 4
#define TYPE_TAB 0x800
#define TYPE_FLOAT_TAB (TYPE_FLOAT | TYPE_TAB)
#define TYPE_INT_TAB (TYPE_INT | TYPE_TAB)
#define TYPE_BOOL_TAB (TYPE_BOOL | TYPE_TAB)
#define is_tab(t) (((t) & TYPE_TAB) != 0)

struct ParamDef {
  ParamID ID = 0;
  const MCHAR* int_name = nullptr;  // the parameter's internal name
  ParamType2 type = TYPE_FLOAT;
};

class ParamBlockDesc2 {
 public:
  // Number of parameters.
  int Count() const { return int(defs.size()); }
  // Id of the parameter at an index (-1 outside).
  ParamID IndextoID(int index) const;
  // The definition of an id, null when there is none.
  const ParamDef* GetParamDefPtr(ParamID id) const;

  std::vector<ParamDef> defs;
  std::vector<std::u16string> names;  // what int_name points into
};

class IParamBlock2 : public ReferenceTarget {
 public:
  // The descriptor; each call is paired with ReleaseDesc.
  virtual ParamBlockDesc2* GetDesc() = 0;
  virtual void ReleaseDesc() = 0;
  virtual int NumParams() = 0;
  virtual ParamType2 GetParameterType(ParamID id) = 0;
  // Values outside a table or of an unknown id read as 0.
  virtual int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0) = 0;
  virtual float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0) = 0;
  virtual BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0) = 0;
  virtual BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0) = 0;
  // Entries of a table parameter (0 for single values).
  virtual int Count(ParamID id) = 0;
  // Appends num entries taken from el; returns the new count.
  virtual int Append(ParamID id, int num, int* el, int allocExtra = 0) = 0;
};

// One parameter value; which member holds it follows the parameter's type (a node or another
// reference in r).
class PB2Value {
 public:
  union {
    int i;
    float f;
    Point3* p;
    TimeValue t;
    MCHAR* s;
    ReferenceTarget* r;
  };
  PB2Value() : r(nullptr) {}
};

// Decides whether a value may be given to a parameter (for a node parameter: whether the user
// may pick that node).
class PBValidator {
 public:
  virtual ~PBValidator() = default;
  virtual BOOL Validate(PB2Value& v) = 0;
  virtual BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) {
    (void)owner;
    (void)id;
    (void)tabIndex;
    return Validate(v);
  }
  virtual void DeleteThis() {}
};

// The descriptor of a class whose objects hold parameter blocks.
class ClassDesc2 : public ClassDesc {};

namespace maxstub {
class ParamBlock final : public IParamBlock2 {
 public:
  // Adds a parameter with its values at time 0 (one value for a single parameter, the
  // entries for a table); returns its id, the parameter's index.
  ParamID addParam(const MCHAR* name, ParamType2 type, const std::vector<double>& values);

  ParamBlockDesc2* GetDesc() override;
  void ReleaseDesc() override { --descRefs; }
  int NumParams() override { return desc.Count(); }
  ParamType2 GetParameterType(ParamID id) override;
  int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0) override;
  float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0) override;
  BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0) override;
  BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0) override;
  int Count(ParamID id) override;
  int Append(ParamID id, int num, int* el, int allocExtra = 0) override;

  // GetDesc calls not yet paired with ReleaseDesc.
  int openDescriptors() const { return descRefs; }

 private:
  struct Key {
    TimeValue t;
    std::vector<double> values;
  };
  struct Param {
    std::vector<Key> keys;  // sorted by time; the first holds before its time too
  };
  Param* find(ParamID id);
  double read(ParamID id, TimeValue t, int tabIndex);
  BOOL write(ParamID id, TimeValue t, double v, int tabIndex);

  ParamBlockDesc2 desc;
  std::vector<Param> params;
  int descRefs = 0;
};
}  // namespace maxstub
