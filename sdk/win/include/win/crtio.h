// The CRT's 64-bit stream positions.
#pragma once
#include <cstdint>
#include <cstdio>

int _fseeki64(FILE* stream, int64_t offset, int origin);
int64_t _ftelli64(FILE* stream);
