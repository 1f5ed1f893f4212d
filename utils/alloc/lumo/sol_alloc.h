// Allocation seam, renderer build: the library allocates through the renderer allocator.
#pragma once
#include <lumo/lumalloc.h>

#define SOL_ALLOC_RENDERER 1
