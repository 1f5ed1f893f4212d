// The record of version-dependent SDK calls.
#include <lumostub/SdkCalls.h>

namespace lumostub {

// Empties one process-wide set of call lists under its lock before raising the recording flag;
// lowering the flag leaves the lists filled for reading.
void SdkCalls::start() {
  std::lock_guard<std::mutex> hold(lock);
  queries.clear();
  objectCalls.clear();
  secondaryContexts.clear();
  lightEvaluations.clear();
  lightListReleases.clear();
  recording.store(true);
}

void SdkCalls::stop() { recording.store(false); }

SdkCalls& sdkCalls() {
  static SdkCalls calls;
  return calls;
}

}  // namespace lumostub
