// The stand-in's parameter blocks and objects: block descriptors from tables, values kept per
// time key and read in steps, node values as references, the pick button's validation; the
// interfaces an object answers.
#include <algorithm>
#include <functional>
#include "max/hold.h"
#include "max/inode.h"
#include "max/iparamb2.h"
#include "max/ref.h"
#include "max/remap.h"

namespace {
// Keeps parameter values as lists of time keys, laid out by a descriptor that is either shared or
// built up by addParam. A Param sits at the same index as its definition, has at least one key,
// and holds equally many values in each key. Number and point setters check the parameter, record
// its keys with the hold system, write, and then notify dependents. Nodes are kept apart as
// references, so they go through ReplaceReference and have neither keys nor undo records.
enum Kind { kUnknown, kNumber, kPoint, kNode };

// Types other than points and nodes are all stored as one double.
Kind kindOfType(ParamType2 type) {
  switch (base_type(type)) {
    case TYPE_POINT3:
      return kPoint;
    case TYPE_INODE:
      return kNode;
    default:
      return kNumber;
  }
}
}  // namespace

// Adds itself to the class descriptor, which keeps the bare pointer, so this object has to live as
// long as that list is used.
ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* intName, int localName, ClassDesc2* cd, int flags,
                                 int refNo, int dialog, ParamMap2UserDlgProc* proc, std::vector<ParamDef> params)
    : ID(id), int_name(intName), local_name(localName), cd(cd), flags(flags), ref_no(refNo), dlg_template(dialog),
      dlgProc(proc), defs(std::move(params)) {
  if (cd) cd->AddParamBlockDesc(this);
}

ParamID ParamBlockDesc2::IndextoID(int index) const {
  return index >= 0 && index < Count() ? defs[size_t(index)].ID : ParamID(-1);
}

int ParamBlockDesc2::IDtoIndex(ParamID id) const {
  for (size_t i = 0; i < defs.size(); ++i)
    if (defs[i].ID == id) return int(i);
  return -1;
}

int ParamBlockDesc2::NameToIndex(const MCHAR* name) const {
  if (!name) return -1;
  // Folds only the letters A to Z; other characters must match exactly.
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  for (size_t i = 0; i < defs.size(); ++i) {
    const MCHAR* a = defs[i].int_name;
    if (!a) continue;
    const MCHAR* b = name;
    while (*a && *b && lower(*a) == lower(*b)) ++a, ++b;
    // Both names must end together, so a mere prefix is no match.
    if (*a == 0 && *b == 0) return int(i);
  }
  return -1;
}

const ParamDef* ParamBlockDesc2::GetParamDefPtr(ParamID id) const {
  for (const ParamDef& d : defs)
    if (d.ID == id) return &d;
  return nullptr;
}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd) {
  if (pbd && std::find(pbDescs.begin(), pbDescs.end(), pbd) == pbDescs.end()) pbDescs.push_back(pbd);
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDesc(int i) const {
  return i >= 0 && size_t(i) < pbDescs.size() ? pbDescs[size_t(i)] : nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) const {
  for (ParamBlockDesc2* d : pbDescs)
    if (d->ID == id) return d;
  return nullptr;
}

// ReplaceReference refuses an index outside the owner's NumRefs, so the owner has to count these
// slots before this call.
void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
  if (!owner) return;
  for (ParamBlockDesc2* d : pbDescs)
    if (d->flags & P_AUTO_CONSTRUCT) owner->ReplaceReference(d->ref_no, CreateParameterBlock2(d));
}

IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* pdesc) { return pdesc ? new maxstub::ParamBlock(pdesc) : nullptr; }

namespace maxstub {

ParamBlock::ParamBlock() : desc(&ownDesc) {}

ParamBlock::ParamBlock(ParamBlockDesc2* d) : desc(d ? d : &ownDesc) { build(); }

ParamBlock::~ParamBlock() = default;

void ParamBlock::build() {
  params.clear();
  nodes.clear();
  for (const ParamDef& d : desc->defs) {
    Param p;
    Value v;
    v.n = d.def;
    // One key at time 0 means read and write can rely on keys.front(). A table gets tab_size
    // copies of the default, other types a single value.
    p.keys.push_back(Key{0, std::vector<Value>(is_tab(d.type) ? size_t(std::max(d.tab_size, 0)) : 1, v)});
    if (kindOfType(d.type) == kNode) {
      // The index into nodes, which is also the reference number for ReplaceReference.
      p.node = int(nodes.size());
      nodes.push_back(nullptr);
    }
    params.push_back(std::move(p));
  }
}

// Works only on a block with its own descriptor, since a shared one also describes other blocks.
// The new ID equals the parameter's index.
ParamID ParamBlock::addParam(const MCHAR* name, ParamType2 type, const std::vector<double>& values) {
  if (desc != &ownDesc) return ParamID(-1);
  ParamID id = ParamID(params.size());
  ownDesc.names.emplace_back(name ? name : u"");
  ownDesc.defs.push_back(ParamDef(id, nullptr, type, P_ANIMATABLE));
  // Adding a name can move the strings, so every definition is pointed at its name again.
  for (size_t i = 0; i < ownDesc.defs.size(); ++i) ownDesc.defs[i].int_name = ownDesc.names[i].c_str();
  Param p;
  std::vector<Value> v;
  for (double d : values) v.push_back(Value{d, Point3()});
  if (!is_tab(type)) v.resize(1);
  p.keys.push_back(Key{0, std::move(v)});
  if (kindOfType(type) == kNode) {
    p.node = int(nodes.size());
    nodes.push_back(nullptr);
  }
  params.push_back(std::move(p));
  return id;
}

ParamBlockDesc2* ParamBlock::GetDesc() {
  ++descRefs;
  return desc;
}

// The pointer leads into params and does not survive an addParam call.
ParamBlock::Param* ParamBlock::find(ParamID id) {
  for (size_t i = 0; i < desc->defs.size() && i < params.size(); ++i)
    if (desc->defs[i].ID == id) return &params[i];
  return nullptr;
}

int ParamBlock::kindOf(ParamID id) {
  const ParamDef* d = desc->GetParamDefPtr(id);
  return d ? kindOfType(d->type) : kUnknown;
}

ParamType2 ParamBlock::GetParameterType(ParamID id) {
  const ParamDef* d = desc->GetParamDefPtr(id);
  return d ? d->type : TYPE_FLOAT;
}

// The first dependent counts as the owner; a block that nothing refers to has none.
ReferenceMaker* ParamBlock::GetOwner() { return dependents().empty() ? nullptr : dependents().front(); }

// Values hold from their key until the next one, with no blending. With keys at 0, 100 and 200,
// time 150 reads the key at 100, and a time before 0 reads the first key.
const ParamBlock::Value* ParamBlock::read(ParamID id, TimeValue t, int tabIndex) {
  Param* p = find(id);
  if (!p) return nullptr;
  const Key* k = &p->keys.front();
  for (const Key& key : p->keys)
    if (key.t <= t) k = &key;
  return tabIndex >= 0 && size_t(tabIndex) < k->values.size() ? &k->values[size_t(tabIndex)] : nullptr;
}

// Returns the place for a value at time t, adding a key if an animatable parameter has none there.
// With keys at 0 and 100, a write at 50 inserts a key between them that starts as a copy of the
// one at 0. Inserting in order keeps the keys sorted, which read depends on.
ParamBlock::Value* ParamBlock::write(ParamID id, TimeValue t, int tabIndex) {
  Param* p = find(id);
  // Checking the first key is enough, because table edits resize every key alike.
  if (!p || tabIndex < 0 || size_t(tabIndex) >= p->keys.front().values.size()) return nullptr;
  // A parameter that is not animated has one value for all times.
  const ParamDef* d = desc->GetParamDefPtr(id);
  if (!(d->flags & P_ANIMATABLE)) return &p->keys.front().values[size_t(tabIndex)];
  auto it = std::find_if(p->keys.begin(), p->keys.end(), [&](const Key& k) { return k.t >= t; });
  if (it == p->keys.end() || it->t != t) {
    // A new key starts from the value that held at t.
    Key k{t, it == p->keys.begin() ? it->values : std::prev(it)->values};
    it = p->keys.insert(it, std::move(k));
  }
  return &it->values[size_t(tabIndex)];
}

// The keys of one parameter before and after a change.
class ParamRestore final : public RestoreObj {
 public:
  // Copies the keys at once, so it has to be created before the change, and the ID must exist.
  ParamRestore(ParamBlock* block, ParamID id) : block(block), id(id), before(block->find(id)->keys) {}
  void Restore(int isUndo) override {
    ParamBlock::Param* p = block->find(id);
    if (!p) return;
    // The changed keys are saved only for an undo, as Redo needs them; a cancelled hold deletes
    // its records right after restoring.
    if (isUndo) after = p->keys;
    p->keys = before;
    block->changed();
  }
  void Redo() override {
    ParamBlock::Param* p = block->find(id);
    if (!p) return;
    p->keys = after;
    block->changed();
  }

 private:
  ParamBlock* block;
  ParamID id;
  std::vector<ParamBlock::Key> before, after;
};

// Makes a record only while a hold is open. Node parameters are left out because their values are
// not in the keys this record copies.
void ParamBlock::holdParam(ParamID id) {
  if (theHold.Holding() && find(id) && kindOf(id) != kNode) theHold.Put(new ParamRestore(this, id));
}

void ParamBlock::changed() { NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE); }

int ParamBlock::GetInt(ParamID id, TimeValue t, int tabIndex) {
  const Value* v = kindOf(id) == kNumber ? read(id, t, tabIndex) : nullptr;
  // The conversion drops the fraction: 2.9 reads as 2.
  return v ? int(v->n) : 0;
}

float ParamBlock::GetFloat(ParamID id, TimeValue t, int tabIndex) {
  const Value* v = kindOf(id) == kNumber ? read(id, t, tabIndex) : nullptr;
  return v ? float(v->n) : 0.0f;
}

Point3 ParamBlock::GetPoint3(ParamID id, TimeValue t, int tabIndex) {
  const Value* v = kindOf(id) == kPoint ? read(id, t, tabIndex) : nullptr;
  return v ? v->p : Point3();
}

INode* ParamBlock::GetINode(ParamID id, TimeValue, int tabIndex) {
  Param* p = kindOf(id) == kNode ? find(id) : nullptr;
  if (!p || tabIndex != 0) return nullptr;
  return static_cast<INode*>(nodes[size_t(p->node)]);
}

// An unknown ID, another kind of parameter or an index outside the table returns FALSE, with no
// record and no notification.
BOOL ParamBlock::setNumber(ParamID id, TimeValue t, double v, int tabIndex) {
  Value* w = kindOf(id) == kNumber ? write(id, t, tabIndex) : nullptr;
  if (!w) return FALSE;
  holdParam(id);
  w = write(id, t, tabIndex);
  w->n = v;
  changed();
  return TRUE;
}

BOOL ParamBlock::SetValue(ParamID id, TimeValue t, int v, int tabIndex) { return setNumber(id, t, v, tabIndex); }
BOOL ParamBlock::SetValue(ParamID id, TimeValue t, float v, int tabIndex) { return setNumber(id, t, v, tabIndex); }

BOOL ParamBlock::SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex) {
  Value* w = kindOf(id) == kPoint ? write(id, t, tabIndex) : nullptr;
  if (!w) return FALSE;
  holdParam(id);
  w = write(id, t, tabIndex);
  w->p = v;
  changed();
  return TRUE;
}

BOOL ParamBlock::SetValue(ParamID id, TimeValue, INode* v, int tabIndex) {
  Param* p = kindOf(id) == kNode ? find(id) : nullptr;
  if (!p || tabIndex != 0) return FALSE;
  // Links this block and the node on both sides and calls back SetReference to store the pointer;
  // writing to nodes directly would leave the node unaware of the block.
  ReplaceReference(p->node, v);
  changed();
  return TRUE;
}

int ParamBlock::Count(ParamID id) {
  Param* p = find(id);
  return p && is_tab(GetParameterType(id)) ? int(p->keys.front().values.size()) : 0;
}

int ParamBlock::SetCount(ParamID id, int n) {
  Param* p = find(id);
  if (!p || !is_tab(GetParameterType(id))) return 0;
  holdParam(id);
  // Every key is resized, so that an index valid in one is valid in all.
  for (Key& k : p->keys) k.values.resize(size_t(std::max(n, 0)));
  changed();
  return Count(id);
}

// A null el appends zeros, and a count of zero or less changes nothing.
int ParamBlock::Append(ParamID id, int num, int* el, int) {
  Param* p = kindOf(id) == kNumber ? find(id) : nullptr;
  if (!p || !is_tab(GetParameterType(id))) return 0;
  if (num > 0) holdParam(id);
  for (Key& k : p->keys)
    for (int i = 0; i < num; ++i) k.values.push_back(Value{el ? double(el[i]) : 0.0, Point3()});
  if (num > 0) changed();
  return Count(id);
}

// Shared by the Insert overloads. value is called again for each key, so it has to return the same
// result for the same index.
int ParamBlock::insertValues(ParamID id, int at, int num, int kind, const std::function<Value(int)>& value) {
  Param* p = kindOf(id) == kind ? find(id) : nullptr;
  if (!p || !is_tab(GetParameterType(id))) return Count(id);
  if (num <= 0) return Count(id);
  holdParam(id);
  for (Key& k : p->keys) {
    // Positions outside the table move to the nearest end: in a table of three, 10 appends and -1
    // inserts at the front.
    const size_t pos = size_t(std::clamp(at, 0, int(k.values.size())));
    std::vector<Value> added;
    for (int i = 0; i < num; ++i) added.push_back(value(i));
    k.values.insert(k.values.begin() + long(pos), added.begin(), added.end());
  }
  changed();
  return Count(id);
}

int ParamBlock::Insert(ParamID id, int at, int num, const Point3* el) {
  if (!el) return Count(id);
  return insertValues(id, at, num, kPoint, [&](int i) { return Value{0.0, el[i]}; });
}

int ParamBlock::Insert(ParamID id, int at, int num, const float* el) {
  if (!el) return Count(id);
  return insertValues(id, at, num, kNumber, [&](int i) { return Value{double(el[i]), Point3()}; });
}

int ParamBlock::Insert(ParamID id, int at, int num, const int* el) {
  if (!el) return Count(id);
  return insertValues(id, at, num, kNumber, [&](int i) { return Value{double(el[i]), Point3()}; });
}

int ParamBlock::Delete(ParamID id, int start, int num) {
  Param* p = find(id);
  if (!p || !is_tab(GetParameterType(id))) return 0;
  if (num > 0 && start < Count(id)) holdParam(id);
  bool any = false;
  for (Key& k : p->keys) {
    const long long size = (long long)k.values.size();
    // The range is cut to the table: with five values, start 3 and num 4 remove the last two,
    // while start -1 and num 2 remove only the first. The wider type keeps start + num from
    // overflowing.
    const long long from = std::clamp<long long>(start, 0, size);
    const long long to = num > 0 ? std::min<long long>((long long)start + num, size) : from;
    if (to > from) {
      k.values.erase(k.values.begin() + from, k.values.begin() + to);
      any = true;
    }
  }
  if (any) changed();
  return Count(id);
}

RefTargetHandle ParamBlock::GetReference(int i) {
  return i >= 0 && size_t(i) < nodes.size() ? nodes[size_t(i)] : nullptr;
}

// Only stores the pointer; the links between maker and target are the business of
// ReplaceReference, which calls this.
void ParamBlock::SetReference(int i, RefTargetHandle target) {
  if (i >= 0 && size_t(i) < nodes.size()) nodes[size_t(i)] = target;
}

ReferenceTarget* ParamBlock::Clone(RemapDir& remap) {
  ParamBlock* c = desc == &ownDesc ? new ParamBlock() : new ParamBlock(desc);
  if (desc == &ownDesc) {
    c->ownDesc.names = ownDesc.names;
    c->ownDesc.defs = ownDesc.defs;
    // The copied definitions still point at the original's strings, so they are redirected to the
    // clone's own.
    for (size_t i = 0; i < c->ownDesc.defs.size(); ++i) c->ownDesc.defs[i].int_name = c->ownDesc.names[i].c_str();
  }
  c->params = params;
  // The slots start empty because ReplaceReference returns early when old and new target are
  // equal; copied pointers would never be linked. The clone refers to the same nodes, not to
  // copies of them.
  c->nodes.assign(nodes.size(), nullptr);
  for (size_t i = 0; i < nodes.size(); ++i) c->ReplaceReference(int(i), nodes[i]);
  BaseClone(this, c, remap);
  return c;
}

// Stores the node only if the parameter is of node type and its validator, when there is one,
// accepts it; otherwise the old value stays.
bool pickNode(IParamBlock2* block, ParamID id, INode* node) {
  if (!block) return false;
  ParamBlockDesc2* d = block->GetDesc();
  const ParamDef* def = d ? d->GetParamDefPtr(id) : nullptr;
  const bool isNode = def && base_type(def->type) == TYPE_INODE;
  // All that is needed from the definition is read before ReleaseDesc, and def is not used after
  // it.
  PBValidator* validator = def ? def->validator : nullptr;
  block->ReleaseDesc();
  if (!isNode) return false;
  if (validator) {
    PB2Value v;
    v.r = node;
    if (!validator->Validate(v, block->GetOwner(), id, 0)) return false;
  }
  return block->SetValue(id, 0, node) != FALSE;
}

IParamBlock2* Object::GetParamBlock(int i) {
  return i >= 0 && size_t(i) < blocks.size() ? blocks[size_t(i)] : nullptr;
}

void* Object::GetInterface(ULONG id) {
  // Searching from the back lets an interface added later replace an earlier one with the same ID.
  for (auto it = interfaces.rbegin(); it != interfaces.rend(); ++it)
    if (it->first == id) return it->second;
  return nullptr;
}

void Object::addInterface(ULONG id, void* iface) { interfaces.emplace_back(id, iface); }

}  // namespace maxstub
