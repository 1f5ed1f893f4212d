// The C runtime's low-level file checks (<io.h>). Paths are UTF-8; a backslash is accepted as a
// separator.
#pragma once

// 0 when path exists (mode 0), is readable (4), writable (2) or both (6); -1 otherwise.
int _access(const char* path, int mode);
