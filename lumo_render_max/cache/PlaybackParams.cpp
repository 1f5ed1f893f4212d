// Time mapping: linear playback with its range test, the fixed frame, and loops folded into
// one span with fmod (so huge times and tiny spans cost nothing and always end).
#include "cache/PlaybackParams.h"

#include <climits>
#include <cmath>

namespace {

const float kSpanMin = 0.0001f;
const float kLoopMargin = 0.001f;

}  // namespace

int mapTimeToCacheFrame(int time, int ticksPerFrame, bool playbackEnabled, const PlaybackParams* params,
                        float* loopWeight, int* loopFrame) {
  if (loopWeight) *loopWeight = -1.0f;
  if (loopFrame) *loopFrame = 0;
  if (ticksPerFrame == 0) return INT_MIN;
  float t = float(time) / float(ticksPerFrame);
  if (playbackEnabled && params) {
    const PlaybackParams& p = *params;
    if ((p.animmode == 0 || p.animmode == 2) && std::isnan(p.play_speed)) return INT_MIN;
    if (p.animmode == 0) {
      const float span = float(p.inplength) * p.play_speed;
      t = (t - float(p.playat)) * p.play_speed;
      if (span > kSpanMin && (t < 0.0f || t > span)) {
        if (p.loadnearest == 0) return INT_MIN;
        t = t < 0.0f ? 0.0f : span;
      }
      t += float(p.inpoffset);
    } else if (p.animmode == 1) {
      t = p.t2f;
    } else if (p.animmode == 2) {
      const float span = float(p.inplength) * p.play_speed;
      t = (t - float(p.playat)) * p.play_speed;
      if (span > kSpanMin) {
        // The one value congruent to t in [-margin, span - margin), then clamped.
        if (t < kLoopMargin || t >= span - kLoopMargin) {
          t = std::fmod(t, span);
          if (t < 0.0f) t += span;
          if (t >= span - kLoopMargin) t -= span;
        }
        if (t < 0.0f) t = 0.0f;
        if (t > span - kLoopMargin) t = span - kLoopMargin;
        const float joint = float(p.loopjnt) * p.play_speed;
        if (loopWeight && joint > 0.000001f && t <= joint) *loopWeight = 1.0f - t / (joint + 1.0f);
        if (loopFrame) {
          const double f = std::trunc(double(p.inpoffset) + double(t) + double(span));
          *loopFrame = (f >= double(INT_MIN) && f <= double(INT_MAX)) ? int(f) : INT_MIN;
        }
      }
      t += float(p.inpoffset);
    }
  }
  const double ticks = std::floor(double(ticksPerFrame) * double(t) + 0.5);
  if (!(ticks >= double(INT_MIN) && ticks <= double(INT_MAX))) return INT_MIN;
  return int(ticks);
}
