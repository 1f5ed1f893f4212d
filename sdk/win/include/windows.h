// Stand-in for the Windows API on Linux: the subset of calls this system names.
// Each area has its own header under win/; this one gathers them as <windows.h> does.
#pragma once
#include "win/base.h"
#include "win/sync.h"
#include "win/debug.h"
#include "win/file.h"
#include "win/time.h"
