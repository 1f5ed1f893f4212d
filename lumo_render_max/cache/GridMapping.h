// Grid channel mappings: which grid of a cache file feeds which grid channel. Holds the mapping
// record, its text form "%d,%s;" (stored with every frame, handed to the importers), the channel
// map read from that text for .kel files, the default mapping and the file-extension helper.
#pragma once
#include <cstdint>
#include "SolArray.h"
#include "SolString.h"

namespace CacheIO {

struct GridMapping {
  SOLUtils::SolString name;  // the grid's name in the file
  int32_t channel = 0;       // grid channel id
  float scale = 1.0f;
};

typedef SOLUtils::SolArray<GridMapping> GridMappingList;

// Entries of the channel map: render channel id -> file channel id.
constexpr int kChannelMapSize = 26;
// Entries of the channel-name table, indexed by grid channel id.
constexpr int kChannelNameCount = 27;

// The "_sol" name of a grid channel id ("Temperature_sol"); empty for unnamed or unknown ids.
const SOLUtils::SolString& gridChannelName(int id);

// Reads the mapping text into map. A null or empty text returns false and leaves map alone;
// otherwise every entry becomes 0, each "index,name;" entry with an index in 0..25 sets
// map[index] to the id that name has in the channel-name table (0 for an unknown name), and the
// result tells whether any entry was read. An entry without a ',' is skipped.
bool parseChannelMap(const char* text, int32_t map[kChannelMapSize]);

// Appends {name, atoi(index), 1.0} for each "index,name;" entry of text to list. An entry
// without a ',' and an empty entry are skipped; the last entry may lack its ';'. False only
// when the list could not grow.
bool parseGridMappings(const char* text, GridMappingList& list);

// The mapping text of list, "%d,%s;" per entry in list order.
SOLUtils::SolString formatGridMappings(const GridMappingList& list);

// The mapping text of every named channel except Speed (3) and the packed colour (18), in id
// order: "1,Temperature_sol;2,Smoke_sol;4,VelocityX_sol;...;25,TexW_sol;".
SOLUtils::SolString defaultGridMappings();

// The text after the last '.' of path, lower-cased; empty when there is no '.'.
SOLUtils::SolString getFileExtension(const char* path);

}  // namespace CacheIO
