// The densgate library loaded for the tests as the render side loads it: dlopen of the built
// file and its three entry points bound by name.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include "LoaderEntryPoints.h"

struct DensgateLibrary {
  void* handle = nullptr;
  SolLoader::InitializeFn* initialize = nullptr;
  SolLoader::ImportFrameF3DFn* importFrame = nullptr;
  SolLoader::GetAvailableChannelsFn* availableChannels = nullptr;
};

inline DensgateLibrary& densgateLibrary() {
  static DensgateLibrary lib = [] {
    DensgateLibrary l;
    l.handle = dlopen(SOL_DENSGATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) {
      ADD_FAILURE() << dlerror();
      std::abort();
    }
    l.initialize = reinterpret_cast<SolLoader::InitializeFn*>(dlsym(l.handle, "Initialize"));
    l.importFrame = reinterpret_cast<SolLoader::ImportFrameF3DFn*>(dlsym(l.handle, "ImportFrameF3D"));
    l.availableChannels = reinterpret_cast<SolLoader::GetAvailableChannelsFn*>(dlsym(l.handle, "GetAvailableChannels"));
    if (!l.initialize || !l.importFrame || !l.availableChannels || l.initialize() != 0) {
      ADD_FAILURE() << "densgate entry points";
      std::abort();
    }
    return l;
  }();
  return lib;
}
