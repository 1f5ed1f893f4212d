// Bounds-checked walk of the packed grid records.
#include "cache/PackedGridRecord.h"

#include "Log.h"

// On false, payloadAt and payloadInts are left untouched.
bool findPackedGridRecord(const int32_t* data, int64_t sizeInts, int32_t id, int64_t& payloadAt,
                          int32_t& payloadInts) {
  if (!data) return false;
  for (int64_t at = 0; at < sizeInts - 1;) {
    const int32_t recordId = data[at];
    const int32_t n = data[at + 1];
    // Stops the walk from standing still or going backwards: a length of -2 would advance it by 0.
    if (n <= 0) {
      logMessage("[ERROR] Packed grid record of channel %d has the length %d; the records after it are lost\n",
                 recordId, n);
      return false;
    }
    // Subtracting keeps the comparison free of overflow; with sizeInts = 10 and at = 4, n may be
    // at most 4.
    if (int64_t(n) > sizeInts - at - 2) {
      logMessage("[ERROR] Packed grid record of channel %d runs past the end of the grid data\n",
                 recordId);
      return false;
    }
    if (recordId == id) {
      payloadAt = at + 2;
      payloadInts = n;
      return true;
    }
    at += int64_t(n) + 2;
  }
  return false;
}
