// The .kel cache file reader: footer, chunk list and tagged header into a frame, with the
// packed grid records kept for decoding on demand and the particle systems filled.
#pragma once
#include <cstdint>
#include <cstdio>

class SolvaneFrameData;

// Result codes of ImportKel.
enum KelResult : int32_t {
  KelRead = 0,
  KelCannotOpen = 3,    // empty path, open failed, lock refused, negative int32 data offset
  KelBroken = 4,        // short read, failed seek, bad size, decode failure, out of memory
  KelNoPlaceholder = 5, // no memory for the header-only grid placeholder
  KelNoFooter = 13,
};

// Reads path (UTF-8) into frame. noWait: one open attempt. headerOnly: the header and the
// particle descriptors only, no grid data, compressed particle data or IDs. mappingText: the
// grid channel mapping to read the channel map from, or null.
int32_t ImportKel(const char* path, SolvaneFrameData* frame, uint8_t noWait, uint8_t headerOnly,
                  const char* mappingText);

// How the reader opens files (fopenUtf8 unless replaced; null restores it), for tests.
typedef FILE* (*KelFileOpener)(const char* path, const char* mode);
void setKelFileOpener(KelFileOpener opener);
