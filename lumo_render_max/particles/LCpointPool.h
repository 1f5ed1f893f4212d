// The particle shader's lighting points and the pool that holds them: blocks of 1024 records
// handed out under the pool's spin lock, all freed by clear and by the destructor. The pool is
// the utility library's block pool, the same that holds the KD tree's nodes; slot s lives in
// block s / 1024 at entry s mod 1024.
#pragma once
#include <lumo/Color.h>
#include <lumo/Vector.h>
#include "SolBlockPool.h"

// One lighting point: where it lies and the colour lit there.
struct LCpoint {
  LumoUtils::Vector position;
  LumoUtils::Color color;
};

using LCpointPool = SOLUtils::SolBlockPool<LCpoint>;
