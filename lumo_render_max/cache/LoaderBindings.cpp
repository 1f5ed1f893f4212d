// The process-wide tables of bound loader entry points (empty until the loader set-up runs).
#include "LoaderBindings.h"

namespace CacheIO {
namespace {
DensgateEntryPoints g_densgate;
VolgateEntryPoints g_volgate;
}  // namespace

const DensgateEntryPoints& densgateEntryPoints() { return g_densgate; }
const VolgateEntryPoints& volgateEntryPoints() { return g_volgate; }
DensgateEntryPoints& boundDensgate() { return g_densgate; }
VolgateEntryPoints& boundVolgate() { return g_volgate; }

}  // namespace CacheIO
