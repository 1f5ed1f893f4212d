// Probe library over the render side's global operators (see OperatorProbe.h).
#include "OperatorProbe.h"
#include <new>
#include <sstream>
#include <string>

// Wraps each operator form in an unmangled function with default visibility, so a test can call
// the operators linked into this library even where other symbols are hidden; a bad_alloc from the
// throwing forms becomes null before it can leave the C interface.
#define PROBE extern "C" __attribute__((visibility("default")))

PROBE void* probeNew(size_t size) {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PROBE void* probeNewNothrow(size_t size) { return ::operator new(size, std::nothrow); }

PROBE char* probeNewArray(size_t size) {
  try {
    return new char[size];
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PROBE char* probeNewArrayNothrow(size_t size) { return new (std::nothrow) char[size]; }

PROBE void probeDelete(void* p) { ::operator delete(p); }

PROBE void probeDeleteArray(char* p) { delete[] p; }

PROBE size_t probeStringWork() {
  std::string s;
  s.reserve(1000);  // made by libstdc++, freed here
  // 50 x 37 characters make 1850, past the 1000 reserved, so the string must reallocate; "42"
  // brings the result to 1852.
  for (int i = 0; i < 50; ++i) s += "grow the string past its first block ";
  std::ostringstream out;
  out << s << 42;
  std::string copy = out.str();
  return copy.size();
}
