// Parameters of a 3ds Max object found by id or by internal name across its parameter blocks.
// Thread contract: the thread that prepares rendering (the object's thread).
#pragma once
#include <max/iparamb2.h>

// The first block of the object that holds parameter id goes to *out: true. False (and *out
// unchanged) when no block holds it or there is no object.
bool findParamBlockById(ParamID id, ReferenceMaker* object, IParamBlock2** out);
// The id of the parameter named name in the first block that has it, the block in *outBlock
// (when given); -1 when none has it.
short findParamByName(ReferenceMaker* object, const MCHAR* name, IParamBlock2** outBlock);
// findParamByName with the id in *outId (when given); true when found.
bool findParamByNameIn(const MCHAR* name, ReferenceMaker* object, IParamBlock2** outBlock, int* outId);
