// 64-bit stream positions on POSIX (off_t is 64 bits wide here).
#include <sys/types.h>
#include "win/crtio.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets");

int _fseeki64(FILE* stream, int64_t offset, int origin) { return ::fseeko(stream, off_t(offset), origin); }

int64_t _ftelli64(FILE* stream) { return int64_t(::ftello(stream)); }
