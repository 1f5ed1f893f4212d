// ElementBlocks<E>: the blocks a per-thread pool hands its elements out of, in the previous
// build: the previous SDK's block sequence on the C heap, one element at a time. Elements never
// go back into their blocks; blocks are freed all at once.
// Thread contract: belongs to one render thread while rendering.
#pragma once
#include <cstdint>

#include "BlockSequence.h"

template <class E>
struct ElementBlocks : LumoUtils::BlockSequence<E> {
  // Ten elements per block, as the owners make their records.
  ElementBlocks() : LumoUtils::BlockSequence<E>(10) {}

  // One element: see BlockSequence::take. Throws LumoUtils::ExceptionMsg when a new block
  // cannot be had.
  E* take() { return LumoUtils::BlockSequence<E>::take(); }
  // Destroys every element (last to first) and frees every block; back to empty.
  void freeAll() { this->free(); }
};
