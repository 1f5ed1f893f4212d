// <commdlg.h>: the common file dialogs of the stand-in.
#pragma once
#include "windows.h"
#include "win/commdlg.h"
