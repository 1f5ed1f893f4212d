// OceanMesherParams: the fields of the host's ocean mesher record that the mesher cameras read.
// Host-owned plain record, read in place.
#pragma once
#include <cstdint>
#include "Matrix43.h"

struct OceanMesherParams {
  float borderFraction;      // part of the image width (height) added as a border on each side
  int32_t planeAxis;         // the mesher coordinate (0..2) that is constant on the ocean plane
  Matrix43 mesherTransform;  // world to mesher space
};
