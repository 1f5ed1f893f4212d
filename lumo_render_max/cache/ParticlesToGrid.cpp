// The liquid step: binning, the liquid fraction into channel 1, then colour and viscosity
// through the particle channel pass and the buffer copies. Every allocation failure ends the
// step with code 2 and the message of the stage that failed.
#include "cache/ParticlesToGrid.h"

#include <algorithm>

#include "SolArray.h"
#include "cache/BasePrtHolder.h"
#include "cache/FloatGridToCacheChannelMT.h"
#include "cache/ParticleChannelToGridMT.h"
#include "cache/ParticlesAndHalfGridToFullGridMT.h"
#include "cache/ParticlesToHalfGridMT.h"
#include "cache/SolvaneFrameData.h"
#include "cache/VectorGridToCacheChannelMT.h"
#include "cache/VoxelFLIP.h"

namespace ParticlesToGrid {

namespace {

// Turns the liquid particles of a blended frame into dense grid channels. liquidToGrid tests
// whether there is anything to do, then hands over to Step::run, which bins the particles into
// half cells, fills the liquid fraction, and adds colour and viscosity when they are asked for and
// present. The particle holder, the cell records and the chain links are built once and shared by
// the later passes, so binning has to come first. A stage that fails stores its message in the
// shared result and ends the run.
const char kNoHalfGrid[] = "Out of memory during frame blending - could not allocate blended frame's grid";
const char kNoLiquid[] = "Out of memory during frame blending - could not allocate GridChannels::ChT";
const char kNoRed[] = "Out of memory during frame blending - could not allocate GridChannels::ChRed";
const char kNoGreen[] = "Out of memory during frame blending - could not allocate GridChannels::ChGreen";
const char kNoBlue[] = "Out of memory during frame blending - could not allocate GridChannels::ChBlue";
const char kNoRGBBuffers[] = "Out of memory during frame blending - could not allocate RGB to grid buffers";
const char kNoVisc[] = "Out of memory during frame blending - could not allocate GridChannels::ChVisc";
const char kNoViscBuffers[] =
    "Out of memory during frame blending - could not allocate viscosity to grid buffers";

constexpr int kLiquid = 1;
constexpr int kViscosity = 22;

// Work arrays of the step, exactly sized; zero-filled ones for the channel buffers.
template <class T, int Zeroed = 0>
struct Block : SOLUtils::SolArray<T, int64_t, Zeroed> {
  // A negative size is refused here, so callers can pass a computed count without testing it
  // first.
  bool make(int64_t n) { return n >= 0 && this->setSize(n, nullptr, true); }
};

// The decoded floats of a particle channel when it holds `components` per particle.
const float* channelFloats(SolvaneFramePartSys& sys, int channel, int components) {
  if (!sys.hasChannel(channel)) return nullptr;
  const char* data = sys.channelData(channel, false);
  // Compares bytes in 64 bits: 1000 particles with 3 components need 12000 bytes. A shorter
  // channel counts as absent, which keeps the passes from reading past its end.
  if (!data || sys.channels[channel].data.count < int64_t(sys.count) * components * 4) return nullptr;
  return reinterpret_cast<const float*>(data);
}

// State of one run. The passes borrow raw pointers into these members, so the Step must outlive
// each pass, and the frame must outlive the Step.
struct Step {
  Step(SolvaneFrameData& frame, int jobs, int64_t count)
      : C(frame), threads(jobs), grid(frame.resolution), particles(count) {}

  SolvaneFrameData& C;
  int threads;
  HalfGrid grid;
  int64_t particles;
  BasePrtHolder holder;
  Block<VoxelFLIP> voxels;
  // Chain links between particles of one half cell; -1 ends a chain. If particles 3 and 8 share a
  // cell, its record starts at 8, next[8] is 3 and next[3] is -1.
  Block<int32_t> next;
  Result result;

  // Leaves filledChannels as it is, so after a failure it still names the channels finished
  // before. The stored result also lets toBuffer report through a bool while run returns the
  // details.
  Result fail(const char* message) {
    result.code = 2;
    result.message = message;
    return result;
  }

  // One particle channel through the splat, smoothing and fill into a fresh buffer.
  bool toBuffer(int channel, int mode, const float* values, Block<float, 1>& buffer, const char* noBuffers) {
    const int nc = mode == ParticleChannelToGridMT::Vector ? 3 : 1;
    const int64_t cells = grid.fullCells();
    Block<uint8_t, 1> occupied;
    // The append must come before the pass is set up, because source is taken from the holder's
    // array for this channel. The occupied flags last just for this call, while the buffer belongs
    // to the caller, who copies it into the grids.
    if (!holder.append(channel, values, particles * nc) || !buffer.make(cells * nc) || !occupied.make(cells)) {
      fail(noBuffers);
      return false;
    }
    ParticleChannelToGridMT pass;
    pass.holder = &holder;
    pass.voxels = voxels.items;
    pass.grid = grid;
    pass.next = next.items;
    pass.mode = mode;
    pass.source = holder.arrays[channel].items;
    pass.occupied = occupied.items;
    pass.buffer = buffer.items;
    if (!pass.fill(threads)) {
      fail(noBuffers);
      return false;
    }
    return true;
  }

  Result run(SolvaneFramePartSys& sys, const float* positions, uint32_t set) {
    // 1. The half grid and the binning arrays.
    const int64_t halfCells = grid.halfCells();
    Block<int64_t> cellOf;
    // The negative tests stand first, so no array is sized from a bad cell count. Positions go
    // into the holder here because both the binning and the liquid pass read them there.
    if (halfCells < 0 || grid.fullCells() < 0 || !voxels.make(halfCells) || !next.make(particles) ||
        !cellOf.make(particles) || !holder.append(ParticleChannels::Position, positions, particles * 3))
      return fail(kNoHalfGrid);
    // These blocks are not zero-filled, and 0 would be a valid particle index. Binning needs empty
    // records and -1 links to start from, or chains would run into stale entries.
    std::fill(voxels.items, voxels.items + halfCells, VoxelFLIP());
    std::fill(next.items, next.items + particles, -1);

    // 2. Channel 1 as a dense grid of C's resolution.
    if (!C.channels[kLiquid].allocate(C.resolution)) return fail(kNoLiquid);

    // 3. Binning.
    {
      ParticlesToHalfGridMT pass;
      pass.holder = &holder;
      pass.voxels = voxels.items;
      pass.grid = grid;
      pass.next = next.items;
      pass.cellOf = cellOf.items;
      if (!pass.bin(particles, threads)) return fail(kNoHalfGrid);
    }
    // Binning alone needs the cell indices. At 8 bytes per particle, 10 million particles give
    // back 80 MB before the channel buffers are allocated.
    cellOf.clearAndFree();

    // 4. The liquid fraction.
    {
      ParticlesAndHalfGridToFullGridMT pass;
      pass.holder = &holder;
      pass.voxels = voxels.items;
      pass.grid = grid;
      pass.destination = &C.channels[kLiquid];
      pass.next = next.items;
      if (!pass.fill(threads)) return fail(kNoLiquid);
    }
    // The bit is set after the fill has succeeded, so a channel that was merely allocated is not
    // reported as filled.
    result.filledChannels |= channelBit(kLiquid);

    // 5. Colour.
    const uint32_t rgb = channelBit(GridChannelColorR) | channelBit(GridChannelColorG) | channelBit(GridChannelColorB);
    const float* colours = channelFloats(sys, ParticleChannels::Color, 3);
    // All three bits must be present: a set holding red and green without blue skips the colour
    // stage, and those channels stay out of filledChannels.
    if ((set & rgb) == rgb && colours) {
      const char* noGrid[3] = {kNoRed, kNoGreen, kNoBlue};
      FloatGridHandle* dst[3];
      for (int k = 0; k < 3; ++k) {
        // Relies on the three colour channels having consecutive numbers, red first.
        dst[k] = &C.channels[GridChannelColorR + k];
        if (!dst[k]->allocate(C.resolution)) return fail(noGrid[k]);
      }
      // Scoped to this branch, so its three floats per cell are freed before the viscosity stage
      // allocates its own buffer.
      Block<float, 1> buffer;
      if (!toBuffer(ParticleChannels::Color, ParticleChannelToGridMT::Vector, colours, buffer, kNoRGBBuffers))
        return result;
      VectorGridToCacheChannelMT copy;
      for (int k = 0; k < 3; ++k) copy.destinations[k] = dst[k];
      copy.buffer = buffer.items;
      if (!copy.copy(grid.fullCells(), threads)) return fail(kNoRGBBuffers);
      result.filledChannels |= rgb;
    }

    // 6. Viscosity.
    const float* viscosity = channelFloats(sys, ParticleChannels::Viscosity, 1);
    if ((set & channelBit(kViscosity)) && viscosity) {
      if (!C.channels[kViscosity].allocate(C.resolution)) return fail(kNoVisc);
      Block<float, 1> buffer;
      if (!toBuffer(ParticleChannels::Viscosity, ParticleChannelToGridMT::Float, viscosity, buffer, kNoViscBuffers))
        return result;
      FloatGridToCacheChannelMT copy;
      copy.destination = &C.channels[kViscosity];
      copy.buffer = buffer.items;
      if (!copy.copy(grid.fullCells(), threads)) return fail(kNoViscBuffers);
      result.filledChannels |= channelBit(kViscosity);
    }
    return result;
  }
};

}  // namespace

Result liquidToGrid(SolvaneFrameData& C, uint32_t blendChannels, int threads) {
  const int index = C.partSysIndexByName("Liquid");
  // A default Result carries code 6 and no filled channels, so the caller blends the grids as if
  // this step did not exist.
  if (index < 0 || !(blendChannels & channelBit(kLiquid))) return Result();
  SolvaneFramePartSys& sys = C.particleSystems.items[index];
  if (sys.getCount() <= 0) return Result();
  const float* positions = channelFloats(sys, ParticleChannels::Position, 3);
  if (!positions) return Result();  // nothing to place: the grids blend as usual
  Step step(C, threads, sys.getCount());
  return step.run(sys, positions, blendChannels);
}

}  // namespace ParticlesToGrid
