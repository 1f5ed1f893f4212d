// Block ownership through reference 0.
#include "OperatorBlock.h"

namespace {
// Both public functions fetch the old block before detaching it, then delete it only if no
// dependents remain and it is not the block being kept.
void dropIfUnreferenced(ReferenceTarget* old, ReferenceTarget* kept) {
  if (old && old != kept && old->dependents().empty()) old->DeleteThis();
}
}  // namespace

void replaceOperatorBlock(ReferenceMaker& op, IParamBlock2* block) {
  ReferenceTarget* old = op.GetReference(0);
  op.ReplaceReference(0, block);
  dropIfUnreferenced(old, block);
}

void releaseOperatorBlock(ReferenceMaker& op) {
  ReferenceTarget* old = op.GetReference(0);
  op.DeleteAllRefsFromMe();
  dropIfUnreferenced(old, nullptr);
}
