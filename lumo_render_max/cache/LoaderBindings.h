// The entry points bound from the loader libraries densgate and volgate, process-wide.
// Kept apart from the loading code so that grid code can reach volgate without it.
// Thread contract: written only by the loader set-up and at unload; read from any thread between.
#pragma once
#include "LoaderEntryPoints.h"

namespace CacheIO {

struct DensgateEntryPoints {
  SolLoader::InitializeFn* Initialize = nullptr;
  SolLoader::ImportFrameF3DFn* ImportFrameF3D = nullptr;
  SolLoader::GetAvailableChannelsFn* GetAvailableChannels = nullptr;
};

// In binding order.
struct VolgateEntryPoints {
  SolLoader::InitializeFn* Initialize = nullptr;
  SolLoader::ImportFrameVDBFn* ImportFrameVDB = nullptr;
  SolLoader::ImportFrameVDBFromStreamFn* importFrameVDBFromStream = nullptr;
  SolLoader::ReadVDBminMaxFn* ReadVDBminMax = nullptr;
  SolLoader::ReadVDBvoxelFn* ReadVDBvoxel = nullptr;
  SolLoader::WriteVDBvoxelFn* WriteVDBvoxel = nullptr;
  SolLoader::SumVDBcube2x2Fn* SumVDBcube2x2 = nullptr;
  SolLoader::SumVDBcube3x3Fn* SumVDBcube3x3 = nullptr;
  SolLoader::MinMaxVDBcube2x2Fn* MinMaxVDBcube2x2 = nullptr;
  SolLoader::MinMaxVDBcube3x3Fn* MinMaxVDBcube3x3 = nullptr;
  SolLoader::ForEachVDBvoxelPrepFn* ForEachVDBvoxelPrep = nullptr;
  SolLoader::ForEachVDBvoxelStepFn* ForEachVDBvoxelStep = nullptr;
  SolLoader::ForEachVDBvoxelNextFn* ForEachVDBvoxelNext = nullptr;
  SolLoader::ForEachVDBvoxelEndFn* ForEachVDBvoxelEnd = nullptr;
  SolLoader::DeleteVDBgridDataFn* DeleteVDBgridData = nullptr;
  SolLoader::GetAvailableChannelsFn* GetAvailableChannels = nullptr;
  SolLoader::ExportFrameFn* ExportFrame = nullptr;
};

// The bound entry points; every pointer is null while the library is not usable.
const DensgateEntryPoints& densgateEntryPoints();
const VolgateEntryPoints& volgateEntryPoints();

// Writable tables, for the loader set-up (and for tests that bind stand-in functions).
DensgateEntryPoints& boundDensgate();
VolgateEntryPoints& boundVolgate();

}  // namespace CacheIO
