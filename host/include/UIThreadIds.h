// The host's record of its user-interface threads. The host fills it and hands it to the
// render-side library, which reads it in place (52 bytes; the layout is shared).
// Thread contract: filled by the host before it hands the record over, read-only afterwards.
#pragma once
#include <cstdint>

struct UIThreadIds {
  uint32_t mainThreadId;
  uint32_t secondThreadId;
  uint32_t extraThreadIds[10];
  int32_t extraCount;  // valid entries of extraThreadIds
};
static_assert(sizeof(UIThreadIds) == 52, "shared layout");
