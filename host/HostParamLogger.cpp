// HostParamLogger: parameter names from the block's descriptor, values from the block.
#include "HostParamLogger.h"

using SOLUtils::SolString;

// With a descriptor, index runs over its defs, and count is the block's element count for a tab
// type, or -1 for a single value or when there is no block. With neither descriptor nor block, a
// node offers two entries, 0 "name" and 1 "handle".
bool HostParamLogger::getParamInfo(int index, SolString& name, int& count) {
  if (blockDesc) {
    if (index < 0 || index >= blockDesc->Count()) return false;
    const ParamDef& d = blockDesc->defs[size_t(index)];
    name = d.int_name;
    count = is_tab(d.type) && block ? block->Count(d.ID) : -1;
    return true;
  }
  if (block || !node || index < 0 || index > 1) return false;
  name = index == 0 ? "name" : "handle";
  count = -1;
  return true;
}

void HostParamLogger::getParamValue(int index, SolString& text, int entry) {
  if (blockDesc && block) {
    if (index < 0 || index >= blockDesc->Count()) return;
    const ParamDef& d = blockDesc->defs[size_t(index)];
    // Masking off TYPE_TAB sends a tab of floats down the same branch as a single float.
    if ((d.type & ~TYPE_TAB) == TYPE_FLOAT)
      text.format("%g", double(block->GetFloat(d.ID, time, entry)));
    else
      text.format("%d", block->GetInt(d.ID, time, entry));
    return;
  }
  if (!node) return;
  if (index == 0)
    text = node->GetName();
  else if (index == 1)
    text.format("%lu", static_cast<unsigned long>(node->GetHandle()));
}
