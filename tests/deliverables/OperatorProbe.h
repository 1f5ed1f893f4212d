// Probe functions of a shared library that holds the render side's global operators, so that
// a test can allocate and free through them from outside.
#pragma once
#include <cstddef>

extern "C" {
void* probeNew(size_t size);          // ::operator new; null when it threw std::bad_alloc
void* probeNewNothrow(size_t size);   // the nothrow form
char* probeNewArray(size_t size);     // new char[size]; null when it threw std::bad_alloc
char* probeNewArrayNothrow(size_t size);
void probeDelete(void* p);            // ::operator delete
void probeDeleteArray(char* p);       // delete[]
// String and stream work whose blocks pass between libstdc++'s code and the library's inline
// code; returns the length of the text built.
size_t probeStringWork();
}
