// Motion blur set-up of a volume shader for one frame.
#include "max/MotionBlurSetup.h"

#include <HostGlobals.h>
#include <max/maxtypes.h>

#include "HostRecords.h"
#include "Log.h"
#include "cache/FrameLoader.h"
#include "cache/SolvaneFrameData.h"
#include "max/GridTransforms.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/PostSimulatorMessage.h"
#include "max/RenderAbort.h"
#include "max/SimulatorLayout.h"
#include "max/SimulatorMessages.h"
#include "max/VolumeRenderData.h"
#include "volume/VolumeShader.h"

namespace {

constexpr int kMaxWarningBytes = 1023;

// All three components are required; one missing channel makes warnNoGridVelocity post its
// message.
bool hasGridVelocity(SolvaneFrameData* frame) {
  return frame->hasChannel(GridChannelVelocityX) && frame->hasChannel(GridChannelVelocityY) &&
         frame->hasChannel(GridChannelVelocityZ);
}

}  // namespace

bool setupMotionBlur(VolumeRenderData* rd, ISimulatorParams* sim, int t, MotionBlurOverride* ovr) {
  return setupMotionBlur(rd, sim, t, ovr, nullptr);
}

// Takes the shutter from the host, converts it to frames, sets the transforms for open and close,
// and binds velocity last. True can also mean that nothing can be rendered, so callers need to
// look at *unusable as well.
bool setupMotionBlur(VolumeRenderData* rd, ISimulatorParams* sim, int t, MotionBlurOverride* ovr, bool* unusable) {
  if (unusable) *unusable = false;
  if (!rd || !rd->shader || !rd->hostInterface || !sim) {
    logMessage("[ERROR] setupMotionBlur: no render data, shader or simulator\n");
    return false;
  }
  VolumeShader* vs = rd->shader;
  IVolumeShader3dsMax* host = rd->hostInterface;
  VolumeRenderParams& p = vs->renderParams;
  // Cleared first, so it stays 0 without a node or when the host reports no blur.
  p.moblur = 0;
  int start = 0, end = 0;
  bool hasVelocityElement = false;
  if (rd->node &&
      host->getMotionBlurSettings(t, rd->node, reinterpret_cast<const int32_t*>(ovr), &start, &end, &hasVelocityElement))
    p.moblur = 1;
  SolvaneFrameData* frame = simFrameLoader(sim)->currentFrame;
  if (!frame) return false;
  if (hasVelocityElement)
    for (int c = GridChannelVelocityX; c <= GridChannelVelocityZ; ++c) frame->getChannel(c);
  const bool moblur = p.moblur != 0;
  if (hasVelocityElement || moblur) {
    const float tpf = float(GetTicksPerFrame());
    // Ticks become frames relative to t: start 800, end 960, t 800 and 160 ticks per frame give a
    // centre of (880 - 800) / 160 = 0.5 and a length of 1. A velocity element needs these values
    // even without blur.
    p.shutterCentre = (float(start + end) * 0.5f - float(t)) / tpf;
    p.shutterLength = float(end - start) / tpf;
  }
  if (moblur) {
    const Matrix3 G = matrixFromRows(frame->transform);
    Matrix3 open, close;
    host->getSimulatorTransform(&open, rd->node, start);
    host->getSimulatorTransform(&close, rd->node, end);
    Matrix3 gridInverse, openInverse, closeInverse;
    // The order matters: the products use gridInverse, so its own inversion has to succeed first.
    // In 3ds Max's row-vector order, gridInverse * open applies gridInverse before the node's
    // transform.
    const bool placed = checkedInverse(G, gridInverse) && checkedInverse(gridInverse * open, openInverse) &&
                        checkedInverse(gridInverse * close, closeInverse);
    // Leaves before a transform reaches the shader or the host, and drops the channels so that no
    // data is rendered with old placement.
    if (!placed) {
      logMessage("[ERROR] setupMotionBlur: the grid or node transforms cannot be inverted, nothing is rendered\n");
      vs->releaseChannels();
      if (unusable) *unusable = true;
      return true;
    }
    rd->mapToWorld = rendererTransform(gridInverse * open);
    rd->objectToMap = rendererTransform(gridInverse);
    vs->setTransforms(rendererTransform(openInverse), rendererTransform(closeInverse), rendererTransform(G));
    host->setTransforms(true, &open, &close);
    warnNoGridVelocity(rd, sim, false);
    HostGlobals* globals = hostGlobals();
    const int rendMode = sim->getInt("rendMode", 0.0, 0);
    const bool preview = globals && globals->previewMode != 0;
    // The grid pass comes last in the condition, so it runs only when the other tests pass:
    // rendMode 3 or 7 allows it, 4 to 6 and preview mode skip it. A nonzero result aborts the
    // render.
    if (p.mbgrid && (rendMode < 4 || rendMode > 6) && !preview && host->calcMotionBlurGrid(-1) != 0)
      abortRenderOnce(globals ? &globals->abortFlag : nullptr, nullptr);
  }
  if (hasVelocityElement || moblur)
    vs->setChannel(frame, VolumeShader::kSlotVelocity, frame->getChannel(GridChannelVelocityX));
  // False when only the velocity element is on, though the velocity slot has then been bound.
  return moblur;
}

void warnNoGridVelocity(VolumeRenderData* rd, ISimulatorParams* sim, bool quiet) {
  if (!rd || !sim || quiet || !rd->node) return;
  SolvaneFrameData* frame = simFrameLoader(sim)->currentFrame;
  if (!frame || hasGridVelocity(frame)) return;
  const SimulatorMessage* m = findSimulatorMessage(kMsgNoGridVelocityMotionBlur);
  if (!m) return;
  SOLUtils::SolString text = formatSimulatorMessage(*m, rd->node);
  // At most 1023 bytes, cut before a UTF-8 sequence that would not fit whole.
  int n = text.length();
  // If a three-byte character occupies bytes 1022 to 1024, byte 1023 is a continuation byte, so n
  // steps back to 1022 and the whole character is dropped.
  if (n > kMaxWarningBytes) {
    n = kMaxWarningBytes;
    while (n > 0 && (static_cast<unsigned char>(text.text()[n]) & 0xC0) == 0x80) --n;
    text.truncate(n);
  }
  postSimulatorMessage(sim, text.text(), m->id, m->type, nullptr, nullptr);
}
