// The grid transforms of a volume in 3ds Max matrices: a cache frame's twelve floats as a
// matrix, the checked affine inverse and the conversion to the renderer's transform.
// Thread contract: pure functions, any thread.
#pragma once
#include <lumo/Transform.h>
#include <max/matrix3.h>

// Twelve floats (X, Y, Z axis rows, origin) as a 3ds Max matrix.
Matrix3 matrixFromRows(const float rows[12]);
// Every entry finite.
bool isFiniteMatrix(const Matrix3& m);
// The affine inverse of m through its determinant in double precision; false (out unchanged)
// for an m that is not finite, a determinant of zero or an inverse that is not finite.
bool checkedInverse(const Matrix3& m, Matrix3& out);
// A 3ds Max matrix (row vectors, p x M) as the renderer's transform.
LumoUtils::Transform rendererTransform(const Matrix3& m);
// The renderer's transform as rows 0 to 3 of a 3ds Max matrix.
Matrix3 maxMatrix(const LumoUtils::Transform& t);
// The identity as the renderer's transform.
LumoUtils::Transform identityTransform();
