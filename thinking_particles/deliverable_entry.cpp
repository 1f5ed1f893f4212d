// The shared library's constructor: the process-attach set-up. In the deliverable only; test
// programs run PluginAttach themselves.
#include "PluginAttach.h"

namespace {
__attribute__((constructor)) void onLoad() { PluginAttach::run(); }
}  // namespace
