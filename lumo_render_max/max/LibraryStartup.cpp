// Set-up at load and shutdown at unload. Each object is made here, in this order, if it was
// not made yet (function-level statics are made on first use; objects at namespace level in
// their own files are made before this runs), so the order of destruction is the reverse.
#include "max/LibraryStartup.h"

#include "CIWnd.h"
#include "Log.h"
#include "cache/CacheFileLockSet.h"
#include "cache/GridMapping.h"

namespace {
CRITICAL_SECTION g_renderData;
bool g_renderDataMade = false;
}  // namespace

bool LibraryStartup::start() {
  SOLUtils::CIWnd::classRegistry();
  SOLUtils::CIWnd::windowList();
  CacheIO::gridChannelName(0);
  const bool lockSetReady = cacheFileLockSet().capacity() > 0;
  cacheFileLockSection();
  if (!g_renderDataMade) {
    InitializeCriticalSection(&g_renderData);
    g_renderDataMade = true;
  }
  return lockSetReady;
}

void LibraryStartup::shutdown() {
  if (!g_renderDataMade) return;
  DeleteCriticalSection(&g_renderData);
  g_renderDataMade = false;
}

CRITICAL_SECTION* renderDataCriticalSection() { return g_renderDataMade ? &g_renderData : nullptr; }
