// Parameter blocks: a descriptor naming typed parameters and the block holding their values,
// single values or tables, read at a time; the value record and validator of a parameter; the
// class descriptor of classes with parameter blocks, which makes their blocks. Descriptors are
// built from tables of ParamDef. maxstub::ParamBlock is the stand-in's block: animated values
// change in steps at the times they were set (a value set at t holds from t on);
// maxstub::pickNode does what a pick button does.
// Thread contract: a block belongs to one thread at a time.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "maxtypes.h"
#include "plugapi.h"
#include "point3.h"
#include "ref.h"

class INode;
class ClassDesc2;
class ParamMap2UserDlgProc;
class PBValidator;

typedef int ParamType2;
#define TYPE_FLOAT 0
#define TYPE_INT 1
#define TYPE_POINT3 3
#define TYPE_BOOL 4
#define TYPE_RADIOBTN_INDEX 13  // an int: the index of the radio button chosen
#define TYPE_INODE 17           // a scene node, held as a reference of the block
#define TYPE_TAB 0x800
#define TYPE_FLOAT_TAB (TYPE_FLOAT | TYPE_TAB)
#define TYPE_INT_TAB (TYPE_INT | TYPE_TAB)
#define TYPE_POINT3_TAB (TYPE_POINT3 | TYPE_TAB)
#define TYPE_BOOL_TAB (TYPE_BOOL | TYPE_TAB)
#define is_tab(t) (((t) & TYPE_TAB) != 0)
#define base_type(t) ((t) & ~TYPE_TAB)

// Parameter flags.
#define P_ANIMATABLE 0x0001
// Block flags: the class descriptor's MakeAutoParamBlocks makes the block; the block's rollup
// is made from its dialog and control table.
#define P_AUTO_CONSTRUCT 0x0002
#define P_AUTO_UI 0x0004

// The control that shows a parameter in the rollup.
enum ControlType2 {
  TYPE_NO_UI = 0,
  TYPE_SPINNER,            // ids: edit, spinner
  TYPE_RADIO,              // ids: one button per value
  TYPE_SINGLECHECKBOX,     // id: the check box
  TYPE_INT_COMBOBOX,       // id: the combo box; items: string ids of its entries
  TYPE_PICKNODEBUTTON,     // id: the pick button
  TYPE_USER_CONTROL,       // ids: controls the dialog procedure binds
};
enum EditSpinnerType { EDITTYPE_NONE = 0, EDITTYPE_FLOAT, EDITTYPE_INT };

// One parameter of a block descriptor. Numbers and bools keep their default in def; a table
// starts with tab_size entries of it. The with... setters build a definition in one expression.
struct ParamDef {
  ParamID ID = 0;
  const MCHAR* int_name = nullptr;  // the parameter's internal name
  ParamType2 type = TYPE_FLOAT;
  int flags = 0;                    // P_ANIMATABLE
  int local_name = 0;               // string id of the display name; 0: none
  double def = 0;
  bool has_range = false;
  double range_low = 0, range_high = 0;
  int tab_size = 0;
  PBValidator* validator = nullptr;
  ControlType2 ctrl_type = TYPE_NO_UI;
  EditSpinnerType edit_type = EDITTYPE_NONE;
  bool auto_scale = false;          // a spinner's step follows the value
  std::vector<int> ctrl_IDs;
  std::vector<int> items;           // a combo box's entries as string ids

  ParamDef() = default;
  ParamDef(ParamID id, const MCHAR* name, ParamType2 type, int flags = 0, int localName = 0)
      : ID(id), int_name(name), type(type), flags(flags), local_name(localName) {}
  ParamDef& withDefault(double v) {
    def = v;
    return *this;
  }
  ParamDef& withRange(double low, double high) {
    has_range = true;
    range_low = low;
    range_high = high;
    return *this;
  }
  ParamDef& withTabSize(int n) {
    tab_size = n;
    return *this;
  }
  ParamDef& withValidator(PBValidator* v) {
    validator = v;
    return *this;
  }
  ParamDef& withUI(ControlType2 ctrl, std::vector<int> ids, EditSpinnerType edit = EDITTYPE_NONE,
                   bool autoScale = false) {
    ctrl_type = ctrl;
    ctrl_IDs = std::move(ids);
    edit_type = edit;
    auto_scale = autoScale;
    return *this;
  }
  ParamDef& withItems(std::vector<int> stringIds) {
    items = std::move(stringIds);
    return *this;
  }
};

// The descriptor of a parameter block: its id, flags, the reference number its owner holds it
// at, its rollup dialog and dialog procedure, and the parameters in their order. A descriptor
// made with a class descriptor adds itself to that class's list.
class ParamBlockDesc2 {
 public:
  ParamBlockDesc2() = default;
  ParamBlockDesc2(BlockID id, const MCHAR* intName, int localName, ClassDesc2* cd, int flags, int refNo,
                  int dialog, ParamMap2UserDlgProc* proc, std::vector<ParamDef> params);
  ParamBlockDesc2(const ParamBlockDesc2&) = delete;
  ParamBlockDesc2& operator=(const ParamBlockDesc2&) = delete;

  // Number of parameters.
  int Count() const { return int(defs.size()); }
  // Id of the parameter at an index (-1 outside).
  ParamID IndextoID(int index) const;
  // Index of the parameter with an id, or of the internal name (ASCII letters in any case);
  // -1 when there is none.
  int IDtoIndex(ParamID id) const;
  int NameToIndex(const MCHAR* name) const;
  // The definition of an id, null when there is none.
  const ParamDef* GetParamDefPtr(ParamID id) const;

  BlockID ID = 0;
  const MCHAR* int_name = nullptr;
  int local_name = 0;
  ClassDesc2* cd = nullptr;
  int flags = 0;    // P_AUTO_CONSTRUCT, P_AUTO_UI
  int ref_no = 0;   // the owner's reference that holds the block
  int dlg_template = 0;
  ParamMap2UserDlgProc* dlgProc = nullptr;
  std::vector<ParamDef> defs;
  std::vector<ParamDef>& paramdefs = defs;  // the definitions by index, as the SDK names them
  std::vector<std::u16string> names;  // what int_name points into for added parameters
};

class IParamBlock2 : public ReferenceTarget {
 public:
  // The descriptor; each call is paired with ReleaseDesc.
  virtual ParamBlockDesc2* GetDesc() = 0;
  virtual void ReleaseDesc() = 0;
  virtual BlockID ID() = 0;
  virtual int NumParams() = 0;
  virtual ParamType2 GetParameterType(ParamID id) = 0;
  // The maker that holds the block (the first one when several do), or null.
  virtual ReferenceMaker* GetOwner() = 0;
  // Values outside a table or of an unknown id read as 0 (null, the zero point).
  virtual int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0) = 0;
  virtual float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0) = 0;
  virtual Point3 GetPoint3(ParamID id, TimeValue t = 0, int tabIndex = 0) = 0;
  virtual INode* GetINode(ParamID id, TimeValue t = 0, int tabIndex = 0) = 0;
  // A change that takes sends REFMSG_CHANGE to the block's dependents; FALSE for an unknown
  // id, an index outside the table or a value of another kind.
  virtual BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0) = 0;
  virtual BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0) = 0;
  virtual BOOL SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0) = 0;
  virtual BOOL SetValue(ParamID id, TimeValue t, INode* v, int tabIndex = 0) = 0;
  // Entries of a table parameter (0 for single values).
  virtual int Count(ParamID id) = 0;
  // The table gets n entries (new ones zero); answers the new count.
  virtual int SetCount(ParamID id, int n) = 0;
  // Appends num entries taken from el; returns the new count.
  virtual int Append(ParamID id, int num, int* el, int allocExtra = 0) = 0;
  // Inserts num entries from el before index at (clamped): points into a point table, numbers
  // into a float or int table; answers the new count.
  virtual int Insert(ParamID id, int at, int num, const Point3* el) = 0;
  virtual int Insert(ParamID id, int at, int num, const float* el) = 0;
  virtual int Insert(ParamID id, int at, int num, const int* el) = 0;
  // Removes up to num entries from start on; answers the new count.
  virtual int Delete(ParamID id, int start, int num) = 0;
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

// The descriptor of a class whose objects hold parameter blocks; the block descriptors made
// with it are listed here.
class ClassDesc2 : public ClassDesc {
 public:
  void AddParamBlockDesc(ParamBlockDesc2* pbd);
  int NumParamBlockDescs() const { return int(pbDescs.size()); }
  ParamBlockDesc2* GetParamBlockDesc(int i) const;
  ParamBlockDesc2* GetParamBlockDescByID(BlockID id) const;
  // For each block descriptor flagged P_AUTO_CONSTRUCT: a new block, set as owner's reference
  // ref_no.
  void MakeAutoParamBlocks(ReferenceMaker* owner);

 private:
  std::vector<ParamBlockDesc2*> pbDescs;
};

// A new block of the descriptor holding every parameter's default; the caller references it.
IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* pdesc);

namespace maxstub {
// A block over a descriptor (its own one, grown by addParam, when made without). Node values
// are references of the block and are not animated; the others are kept per time key.
class ParamBlock final : public IParamBlock2 {
 public:
  ParamBlock();
  explicit ParamBlock(ParamBlockDesc2* desc);
  ~ParamBlock() override;

  // Adds a parameter with its values at time 0 (one value for a single parameter, the
  // entries for a table); returns its id, the parameter's index.
  ParamID addParam(const MCHAR* name, ParamType2 type, const std::vector<double>& values);

  ParamBlockDesc2* GetDesc() override;
  void ReleaseDesc() override { --descRefs; }
  BlockID ID() override { return desc->ID; }
  int NumParams() override { return desc->Count(); }
  ParamType2 GetParameterType(ParamID id) override;
  ReferenceMaker* GetOwner() override;
  int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0) override;
  float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0) override;
  Point3 GetPoint3(ParamID id, TimeValue t = 0, int tabIndex = 0) override;
  INode* GetINode(ParamID id, TimeValue t = 0, int tabIndex = 0) override;
  BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0) override;
  BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0) override;
  BOOL SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0) override;
  BOOL SetValue(ParamID id, TimeValue t, INode* v, int tabIndex = 0) override;
  int Count(ParamID id) override;
  int SetCount(ParamID id, int n) override;
  int Append(ParamID id, int num, int* el, int allocExtra = 0) override;
  int Insert(ParamID id, int at, int num, const Point3* el) override;
  int Insert(ParamID id, int at, int num, const float* el) override;
  int Insert(ParamID id, int at, int num, const int* el) override;
  int Delete(ParamID id, int start, int num) override;

  // References: one per node parameter, in declaration order.
  int NumRefs() override { return int(nodes.size()); }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  // A block of the same descriptor holding the same values and nodes.
  ReferenceTarget* Clone(RemapDir& remap) override;

  // GetDesc calls not yet paired with ReleaseDesc.
  int openDescriptors() const { return descRefs; }

 private:
  struct Value {
    double n = 0;
    Point3 p;
  };
  struct Key {
    TimeValue t;
    std::vector<Value> values;
  };
  struct Param {
    std::vector<Key> keys;  // sorted by time; the first holds before its time too
    int node = -1;          // a node parameter: its reference number
  };
  void build();
  Param* find(ParamID id);
  int kindOf(ParamID id);
  const Value* read(ParamID id, TimeValue t, int tabIndex);
  Value* write(ParamID id, TimeValue t, int tabIndex);
  BOOL setNumber(ParamID id, TimeValue t, double v, int tabIndex);
  // Inserts num values into a table of the kind at every key.
  int insertValues(ParamID id, int at, int num, int kind, const std::function<Value(int)>& value);
  void changed();
  // Inside a hold: puts a record that brings back the parameter's keys as they are now.
  void holdParam(ParamID id);
  friend class ParamRestore;

  ParamBlockDesc2 ownDesc;
  ParamBlockDesc2* desc;
  std::vector<Param> params;           // by index in the descriptor
  std::vector<RefTargetHandle> nodes;  // by reference number
  int descRefs = 0;
};

// What the rollup's pick button does with a picked node: the parameter's validator, when it
// has one, decides; a refused node leaves the value as it was. Answers whether it was taken.
bool pickNode(IParamBlock2* block, ParamID id, INode* node);
}  // namespace maxstub
