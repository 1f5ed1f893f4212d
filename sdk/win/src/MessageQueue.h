// Internal queue operations for the parts of the stand-in that take messages back.
#pragma once
#include <functional>
#include "win/message.h"

namespace winstub {
namespace detail {
// Removes the queued messages of a thread that match; answers how many went.
size_t removeQueuedMessages(DWORD threadId, const std::function<bool(const MSG&)>& match);
}  // namespace detail
}  // namespace winstub
