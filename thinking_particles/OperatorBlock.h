// The parameter block an operator holds as reference 0: replacing and releasing it, so that a
// block nothing refers to any more is deleted, as 3ds Max deletes unreferenced targets.
#pragma once
#include <max/iparamb2.h>

// Reference 0 of op becomes block; the block it held before goes away unless another maker
// still refers to it.
void replaceOperatorBlock(ReferenceMaker& op, IParamBlock2* block);
// Drops every reference of op, then deletes the block it held unless another maker refers to it.
void releaseOperatorBlock(ReferenceMaker& op);
