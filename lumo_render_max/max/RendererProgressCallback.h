// Finding the renderer's progress callback: 3ds Max's current renderer must be the Lumo
// renderer; the library of its class descriptor exports getLumoProgressCallback, which is
// called once and its answer kept for the rest of the process.
// Thread contract: any thread; two threads may both look it up and store the same pointer.
#pragma once
#include <atomic>

namespace LumoUtils {
class ProgressCallback;
}

class RendererProgressCallbackLookup {
 public:
  // The callback, or null: no current renderer, another renderer class, no class descriptor,
  // no such export in its library, or the export answered null (nothing is kept then).
  LumoUtils::ProgressCallback* find();
  // What an earlier find kept, or null.
  LumoUtils::ProgressCallback* kept() const { return found.load(std::memory_order_acquire); }

 private:
  std::atomic<LumoUtils::ProgressCallback*> found{nullptr};
};

// The process-wide lookup's answer.
LumoUtils::ProgressCallback* rendererProgressCallback();
