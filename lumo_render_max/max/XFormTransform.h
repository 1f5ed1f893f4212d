// A node's transform with the XForm modifiers of its modifier stacks applied.
// Thread contract: the thread that prepares rendering.
#pragma once
#include <max/inode.h>
#include <max/matrix3.h>

// Walks the node's chain of modifier stacks from the top; each enabled XForm modifier turns tm
// into A x B x tm, A and B its centre's and its gizmo's transforms at t. *out gets the result
// (tm as given, or the identity when tm is null, for a node without XForms). Returns out.
Matrix3* getTMIncludingXForms(Matrix3* out, INode* node, int t, Matrix3* tm);
