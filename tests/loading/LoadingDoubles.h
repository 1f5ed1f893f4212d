// Test doubles of the file readers and of blending for the frame loader's tests. A test cache
// file is a text "<code> <frame number>"; the reader answers the code and, for 0, fills a small
// header. Blending answers the code a test asks for.
#pragma once
#include <map>
#include <string>

namespace loadtest {

// Reads per path since the last reset.
extern std::map<std::string, int> reads;
// The code the next blends give (6 by default) and what the last one was asked.
extern int blendCode;
extern int blendCalls;
extern float lastWeight;
extern int lastMode;
extern bool lastRebuild;
extern int smoothCalls;
void reset();

// Writes a test cache file; a later modification time when `bump` is set.
void writeCache(const std::string& path, int code, int frameNumber, int bump = 0);

}  // namespace loadtest
