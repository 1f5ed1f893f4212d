// The process-wide slot of the progress object.
#include "max/RenderProgressHelper.h"

#include <atomic>

namespace {
std::atomic<RenderProgressHelper*> g_helper{nullptr};
}  // namespace

RenderProgressHelper* renderProgressHelper() { return g_helper.load(std::memory_order_acquire); }

void setRenderProgressHelper(RenderProgressHelper* helper) { g_helper.store(helper, std::memory_order_release); }
