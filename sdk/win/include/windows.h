// Stand-in for the Windows API on Linux: the subset of calls this system names.
// Each area has its own header under win/; this one gathers them as <windows.h> does.
#pragma once
#include "win/base.h"
#include "win/sync.h"
#include "win/debug.h"
#include "win/file.h"
#include "win/time.h"
#include "win/event.h"
#include "win/thread.h"
#include "win/critsec.h"
#include "win/tls.h"
#include "win/topology.h"
#include "win/module.h"
#include "win/exception.h"
#include "win/message.h"
#include "win/library.h"
#include "win/find.h"
