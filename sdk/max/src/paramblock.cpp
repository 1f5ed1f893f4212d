// The stand-in's parameter blocks and objects: values kept per time key, read in steps; the
// interfaces an object answers.
#include <algorithm>
#include "max/iparamb2.h"
#include "max/ref.h"

ParamID ParamBlockDesc2::IndextoID(int index) const {
  return index >= 0 && index < Count() ? defs[size_t(index)].ID : ParamID(-1);
}

const ParamDef* ParamBlockDesc2::GetParamDefPtr(ParamID id) const {
  for (const ParamDef& d : defs)
    if (d.ID == id) return &d;
  return nullptr;
}

namespace maxstub {

ParamID ParamBlock::addParam(const MCHAR* name, ParamType2 type, const std::vector<double>& values) {
  ParamID id = ParamID(params.size());
  desc.names.emplace_back(name ? name : u"");
  desc.defs.push_back(ParamDef{id, nullptr, type});
  for (size_t i = 0; i < desc.defs.size(); ++i) desc.defs[i].int_name = desc.names[i].c_str();
  Param p;
  p.keys.push_back(Key{0, is_tab(type) ? values : std::vector<double>{values.empty() ? 0.0 : values[0]}});
  params.push_back(std::move(p));
  return id;
}

ParamBlockDesc2* ParamBlock::GetDesc() {
  ++descRefs;
  return &desc;
}

ParamBlock::Param* ParamBlock::find(ParamID id) {
  return id >= 0 && size_t(id) < params.size() ? &params[size_t(id)] : nullptr;
}

ParamType2 ParamBlock::GetParameterType(ParamID id) {
  const ParamDef* d = desc.GetParamDefPtr(id);
  return d ? d->type : TYPE_FLOAT;
}

double ParamBlock::read(ParamID id, TimeValue t, int tabIndex) {
  Param* p = find(id);
  if (!p) return 0;
  const Key* k = &p->keys.front();
  for (const Key& key : p->keys)
    if (key.t <= t) k = &key;
  return tabIndex >= 0 && size_t(tabIndex) < k->values.size() ? k->values[size_t(tabIndex)] : 0;
}

BOOL ParamBlock::write(ParamID id, TimeValue t, double v, int tabIndex) {
  Param* p = find(id);
  if (!p || tabIndex < 0 || size_t(tabIndex) >= p->keys.front().values.size()) return FALSE;
  auto it = std::find_if(p->keys.begin(), p->keys.end(), [&](const Key& k) { return k.t >= t; });
  if (it == p->keys.end() || it->t != t) {
    // A new key starts from the value that held at t.
    Key k{t, it == p->keys.begin() ? it->values : std::prev(it)->values};
    it = p->keys.insert(it, std::move(k));
  }
  it->values[size_t(tabIndex)] = v;
  return TRUE;
}

int ParamBlock::GetInt(ParamID id, TimeValue t, int tabIndex) { return int(read(id, t, tabIndex)); }
float ParamBlock::GetFloat(ParamID id, TimeValue t, int tabIndex) { return float(read(id, t, tabIndex)); }
BOOL ParamBlock::SetValue(ParamID id, TimeValue t, int v, int tabIndex) { return write(id, t, v, tabIndex); }
BOOL ParamBlock::SetValue(ParamID id, TimeValue t, float v, int tabIndex) { return write(id, t, v, tabIndex); }

int ParamBlock::Count(ParamID id) {
  Param* p = find(id);
  return p && is_tab(GetParameterType(id)) ? int(p->keys.front().values.size()) : 0;
}

int ParamBlock::Append(ParamID id, int num, int* el, int) {
  Param* p = find(id);
  if (!p || !is_tab(GetParameterType(id))) return 0;
  for (Key& k : p->keys)
    for (int i = 0; i < num; ++i) k.values.push_back(el ? el[i] : 0);
  return Count(id);
}

IParamBlock2* Object::GetParamBlock(int i) {
  return i >= 0 && size_t(i) < blocks.size() ? blocks[size_t(i)] : nullptr;
}

void* Object::GetInterface(ULONG id) {
  for (auto it = interfaces.rbegin(); it != interfaces.rend(); ++it)
    if (it->first == id) return it->second;
  return nullptr;
}

void Object::addInterface(ULONG id, void* iface) { interfaces.emplace_back(id, iface); }

}  // namespace maxstub
