// Debugger output. The stand-in keeps the last texts sent in a bounded capture sink that tests
// read, and copies every text to stderr when SOL_DEBUG_OUTPUT_STDERR is set in the environment.
#pragma once
#include <cstddef>
#include <string>
#include <vector>
#include "base.h"

void OutputDebugStringA(LPCSTR text);

namespace winstub {
// The capture keeps at most this many texts: a long run costs no more memory than a short one.
constexpr size_t kDebugOutputCaptureLines = 512;
// The last texts (up to kDebugOutputCaptureLines) sent to OutputDebugStringA since the last
// clear, oldest first.
std::vector<std::string> debugOutputCapture();
void clearDebugOutputCapture();
// Called with every text after it is captured, on the sending thread (null: none). Tests use it
// to hold a sender inside the call.
void setDebugOutputHook(void (*hook)(const char* text));
}  // namespace winstub
