// Lookup of the 8000-entry value ramps (emission, emission opacity, diffuse, opacity): the
// entry of a remapped channel value in [0, 1].
#pragma once

enum { kRampEntries = 8000 };

// The entry nearest v x 8000, clamped to the table; decided in float, so huge values and
// NaN (entry 0) stay inside.
inline int rampIndex(float v) {
  const float t = v * float(kRampEntries) + 0.5f;
  if (!(t >= 0.0f)) return 0;
  if (t >= float(kRampEntries - 1)) return kRampEntries - 1;
  return int(t);  // t >= 0: truncation is the floor
}
