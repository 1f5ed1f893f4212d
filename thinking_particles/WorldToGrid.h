// The world-to-grid transform of an operator step: from the node's object-to-world transform
// and the frame's grid transform, the matrix Q from world points to grid coordinates and its
// inverse G (row vectors, p' = p x M).
#pragma once
#include <max/inode.h>
#include <max/matrix3.h>

class SolvaneFrameData;

// Q = inverse(N) x F and G = inverse(Q), with N the node's transform at the time after its
// world-space modifiers and F the frame's grid transform. False, with Q and G untouched, for a
// null node or frame, a singular N, F or Q, or a result that is not finite: the step has no
// frame then.
bool worldToGrid(INode* node, TimeValue time, SolvaneFrameData* frame, Matrix3* Q, Matrix3* G);

// The same from N and the twelve floats of F (rows x axis, y axis, z axis, origin).
bool worldToGridMatrices(const Matrix3& N, const float F[12], Matrix3* Q, Matrix3* G);

// The inverse affine map: the 3x3 part by cofactors over the determinant in double precision,
// stored as float, translation = -(translation x inverse 3x3). False when the determinant is
// not finite or negligible beside the lengths of the three axis rows, or a result is not
// finite.
bool invertAffine(const Matrix3& m, Matrix3* out);
