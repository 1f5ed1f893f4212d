// The atmospheric export's per-render state: its bad-input log lines are written once per
// render, and the render set-up starts them afresh.
// Thread contract: any thread.
#pragma once

// The next bad input of each kind is logged again.
void resetAtmosVolumeShadeLog();
