// What one read of a volume shader's render channels gives: the sample at a grid position,
// and the displacement record of that read.
#pragma once
#include <lumo/Color.h>
#include <lumo/Vector.h>

struct VolumeSample {
  float values[4];             // render channels 0 to 3, remapped
  LumoUtils::Color rgb;        // render channels 4 to 6
  LumoUtils::Vector gridPos;   // where the channels were read
  LumoUtils::Vector texCoords;
};

struct DisplacementSample {
  LumoUtils::Vector offset;     // added to the sample position
  LumoUtils::Vector basePoint;  // where the texture was read
  LumoUtils::Vector direction;  // unit displacement direction
  float amount;                 // displacement length in cells
};
