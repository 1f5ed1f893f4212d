// File system calls. Paths are UTF-8 on this platform; a backslash is accepted as a separator.
#pragma once
#include "base.h"


BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* attrs);
