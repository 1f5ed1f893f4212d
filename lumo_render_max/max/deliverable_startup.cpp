// The shared library's constructor and destructor pair: the static set-up at load and its
// shutdown at unload. In the deliverable only; test programs run LibraryStartup themselves.
#include "max/LibraryStartup.h"

namespace {
__attribute__((constructor)) void onLoad() { LibraryStartup::start(); }
__attribute__((destructor)) void onUnload() { LibraryStartup::shutdown(); }
}  // namespace
