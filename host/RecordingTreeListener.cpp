// The recording listener of the volume instance tree.
#include "RecordingTreeListener.h"

namespace host {

// Logs tree events in arrival order, with one mutex guarding the list and both query counters, so
// calls from several threads do not interleave within an entry.
void RecordingTreeListener::record(const Call& c) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.push_back(c);
}

void RecordingTreeListener::announce(int t, int64_t key) { record({kAnnounce, t, key, nullptr}); }

void RecordingTreeListener::withdraw(int t, int64_t key, int) { record({kWithdraw, t, key, nullptr}); }

bool RecordingTreeListener::skip(int64_t key) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++skipQueries;
  // The public skipped set is read under the lock, but outside changes to it are not locked.
  return skipped.count(key) != 0;
}

void RecordingTreeListener::enterRecord(int t, QNDPrimitiveRecord* r) { record({kEnter, t, 0, r}); }

void RecordingTreeListener::leaveRecord(int t, QNDPrimitiveRecord* r) { record({kLeave, t, 0, r}); }

bool RecordingTreeListener::keepAnnouncing() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++keepQueries;
  return keep;
}

std::vector<RecordingTreeListener::Call> RecordingTreeListener::calls() const {
  // The copy lets a caller walk the list while further calls arrive.
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

}  // namespace host
