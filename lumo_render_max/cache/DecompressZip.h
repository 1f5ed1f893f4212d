// The zlib wrapper that unpacks the packed-colour grid channel and zip-coded particle channels.
#pragma once
#include <cstdint>

// Inflates the zlib stream in input[0, inputBytes) into output[0, outputBytes). True only when
// the stream ended and filled exactly outputBytes bytes; otherwise logs zlib's code.
bool decompressZip(const void* input, int64_t inputBytes, void* output, int64_t outputBytes);
