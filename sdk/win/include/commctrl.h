// <commctrl.h>: the common controls of the stand-in.
#pragma once
#include "windows.h"
#include "win/commctrl.h"
