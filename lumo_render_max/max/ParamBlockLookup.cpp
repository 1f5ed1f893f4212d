// The block walks of the parameter lookups; every descriptor taken is released.
#include "max/ParamBlockLookup.h"

// Finds which parameter block of an object holds a parameter, by walking the blocks in index order
// and asking each descriptor for the id or the name. The first match wins, and null blocks are
// skipped. findParamByNameIn wraps the name search.
bool findParamBlockById(ParamID id, ReferenceMaker* object, IParamBlock2** out) {
  if (!object) return false;
  const int blocks = object->NumParamBlocks();
  for (int i = 0; i < blocks; ++i) {
    IParamBlock2* block = object->GetParamBlock(i);
    if (!block) continue;
    ParamBlockDesc2* desc = block->GetDesc();
    const int index = desc ? desc->IDtoIndex(id) : -1;
    // Released before the index is tested, so both the hit and the miss path give it back.
    block->ReleaseDesc();
    if (index != -1) {
      if (out) *out = block;
      return true;
    }
  }
  return false;
}

short findParamByName(ReferenceMaker* object, const MCHAR* name, IParamBlock2** outBlock) {
  if (!object || !name) return -1;
  const int blocks = object->NumParamBlocks();
  for (int i = 0; i < blocks; ++i) {
    IParamBlock2* block = object->GetParamBlock(i);
    if (!block) continue;
    ParamBlockDesc2* desc = block->GetDesc();
    const int index = desc ? desc->NameToIndex(name) : -1;
    if (index >= 0 && index < block->NumParams()) {
      // The id has to be read before ReleaseDesc, since desc must not be used after it.
      const short id = index < desc->Count() ? short(desc->paramdefs[size_t(index)].ID) : short(-1);
      block->ReleaseDesc();
      if (outBlock) *outBlock = block;
      return id;
    }
    block->ReleaseDesc();
  }
  return -1;
}

bool findParamByNameIn(const MCHAR* name, ReferenceMaker* object, IParamBlock2** outBlock, int* outId) {
  const short id = findParamByName(object, name, outBlock);
  // Written on a miss too, as -1.
  if (outId) *outId = id;
  return id != -1;
}
