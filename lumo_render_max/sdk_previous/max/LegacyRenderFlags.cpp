// The previous renderer SDK's scene reads five boolean settings beside "rendMode"; they are
// brought into line with it each time render data are prepared.
#include "max/LegacyRenderFlags.h"
#include "max/ISimulatorParams.h"

namespace {
struct LegacyFlag {
  const char* name;
  bool (*onFor)(int mode);
};

const LegacyFlag kLegacyFlags[] = {
    {"mesher", [](int m) { return m == 4 || m == 5 || m == 6; }},
    {"ocean", [](int m) { return m == 5; }},
    {"heathaze", [](int m) { return m == 2; }},
    {"rendsolid", [](int m) { return m == 3; }},
    {"geommode", [](int m) { return m == 1 || m == 2 || m == 3; }},
};
}  // namespace

void applyLegacyRenderFlags(ISimulatorParams* sim) {
  if (!sim) return;
  const int mode = sim->getInt("rendMode", 0, 0);
  for (const LegacyFlag& flag : kLegacyFlags) {
    const int value = flag.onFor(mode) ? 1 : 0;
    if (sim->getInt(flag.name, 0, 0) != value) sim->setInt(flag.name, 0, value, 0);
  }
}
