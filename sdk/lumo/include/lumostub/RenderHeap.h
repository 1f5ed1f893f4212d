// The renderer stand-in's own counted heap: image buffers, contexts, channel blocks and
// light-select arrays come from here, never from the renderer allocator that product code uses.
// A test hook can refuse requests.
// Thread contract: every function may be called from any thread at once.
#pragma once
#include <cstddef>
#include <cstdint>

namespace lumostub {

// Zero-filled block, or null when refused or out of memory.
void* renderAlloc(size_t bytes);
void renderFree(void* p);
// Blocks handed out and not yet freed.
int64_t renderHeapLiveBlocks();
// A hook asked before every request: true refuses it. Null removes the hook.
using RenderHeapHook = bool (*)(size_t bytes, void* user);
void setRenderHeapHook(RenderHeapHook hook, void* user);

}  // namespace lumostub
