// Debugger output. The stand-in keeps what was sent in a capture sink that tests read,
// and copies it to stderr when SOL_DEBUG_OUTPUT_STDERR is set in the environment.
#pragma once
#include <string>
#include <vector>
#include "base.h"

void OutputDebugStringA(LPCSTR text);

namespace winstub {
// The texts sent to OutputDebugStringA since the last clear, in order.
std::vector<std::string> debugOutputCapture();
void clearDebugOutputCapture();
// Called with every text after it is captured, on the sending thread (null: none). Tests use it
// to hold a sender inside the call.
void setDebugOutputHook(void (*hook)(const char* text));
}  // namespace winstub
