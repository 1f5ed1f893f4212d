// File system calls. Paths are UTF-8 on this platform; a backslash is accepted as a separator.
#pragma once
#include "base.h"

// Separator between folder names in this platform's paths ('\\' on Windows).
#define SOL_FOLDER_SEPARATOR '/'

BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* attrs);
