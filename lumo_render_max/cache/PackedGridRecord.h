// The walk over packed grid channel records {int32 file channel id; int32 n; n payload words}
// that a frame keeps until a channel is asked for. Kept apart so that the walk's bounds are
// checked in one place.
#pragma once
#include <cstdint>

// Finds the first record of file channel id in data[0, sizeInts). A length of 0 or less, or a
// record that runs past the end, ends the walk with a log line. True with the payload's
// position (in int32 units) and length when found.
bool findPackedGridRecord(const int32_t* data, int64_t sizeInts, int32_t id, int64_t& payloadAt,
                          int32_t& payloadInts);
