// Environment reading with strtol in the forms atoi, atol and sscanf("%i") would read, without
// their undefined behaviour on overflow.
#include "DefaultThreadCount.h"
#include <climits>
#include <cstdlib>
#include <cstring>
#include "Log.h"

namespace {
// atol: optional blanks and sign, decimal digits; no digits reads as 0. Overflow saturates.
long readDecimal(const char* s) { return std::strtol(s, nullptr, 10); }

int popcount64(uint64_t m) { return __builtin_popcountll(m); }
}  // namespace

ThreadEnvironment parseThreadEnvironment(const char* numThreads, const char* useAffinity,
                                         const char* useCpuGroups) {
  // Values for unset variables: 0 means no explicit count, and both switches are on.
  ThreadEnvironment env{0, false, true, true};
  if (numThreads) {
    long n = readDecimal(numThreads);
    // strtol saturates, so a number too large for long also lands here. "5000" gives 1024 with
    // clamped set; "-4" takes the other branch and becomes 0, the same as unset.
    if (n > kMaxThreadCount) {
      env.numThreads = kMaxThreadCount;
      env.clamped = true;
    } else {
      env.numThreads = n < 0 ? 0 : int(n);
    }
  }
  if (useAffinity) env.useAffinity = readDecimal(useAffinity) != 0;
  if (useCpuGroups) {
    char* end = nullptr;
    // Base 0 also accepts hexadecimal and octal, so "0x0" turns the groups off. When no number is
    // found, end stays at the start of the text: "off" leaves them on, whereas the affinity switch
    // above reads "off" as 0 and is turned off.
    long v = std::strtol(useCpuGroups, &end, 0);
    bool parsed = end != useCpuGroups;
    env.useCpuGroups = !parsed || v != 0;
  }
  return env;
}

ThreadEnvironment readThreadEnvironment() {
  return parseThreadEnvironment(std::getenv("LUMO_NUM_THREADS"),
                                std::getenv("LUMO_USE_THREAD_AFFINITY"),
                                std::getenv("LUMO_USE_CPU_GROUPS"));
}

int computeDefaultThreadCount(const ThreadEnvironment& env) {
  if (env.numThreads > 0) return env.numThreads;
  if (env.useAffinity) {
    typedef BOOL (*InfoFn)(LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX,
                           DWORD*);
    // Looked up at run time; a null result falls through to GetSystemInfo below.
    auto info = reinterpret_cast<InfoFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetLogicalProcessorInformationEx")));
    if (info) {
      DWORD length = 0;
      // This call has no buffer and is expected to fail; it serves to write the needed byte count
      // into length. The second call fills a buffer of that size.
      info(RelationNumaNode, nullptr, &length);
      void* buffer = length ? std::malloc(length) : nullptr;
      if (buffer) {
        int count = 0;
        if (info(RelationNumaNode, static_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer),
                 &length))
          walkNumaRecords(buffer, length, [&](WORD, uint64_t mask) { count += popcount64(mask); });
        std::free(buffer);
        // A failed query or empty masks leave 0, which must not be returned as a thread count. Two
        // nodes with masks 0xFF and 0xFF give 16.
        if (count > 0) return count;
      }
    }
  }
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors > 0 ? int(si.dwNumberOfProcessors) : 1;
}

int getDefaultThreadCount() {
  // The initialiser of a local static runs once even when threads race to it, so the warning is
  // logged at most once and later changes to the environment have no effect.
  static const int count = [] {
    ThreadEnvironment env = readThreadEnvironment();
    if (env.clamped)
      logMessage("[WARNING] LUMO_NUM_THREADS is above %d; using %d threads\n", kMaxThreadCount,
                 kMaxThreadCount);
    return computeDefaultThreadCount(env);
  }();
  return count;
}
