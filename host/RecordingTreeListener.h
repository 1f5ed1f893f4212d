// The host's listener of the volume instance tree, as a stand-in that records every call and
// answers slots 12 and 26 from its settings. Thread contract: calls from any thread, recorded
// under a mutex.
#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include <lumo/QNDTreeListener.h>

namespace host {

class RecordingTreeListener : public QNDTreeListener {
 public:
  enum Kind { kAnnounce, kWithdraw, kEnter, kLeave };
  struct Call {
    Kind kind;
    int threadIndex;
    int64_t key;          // announce and withdraw
    QNDPrimitiveRecord* record;  // enter and leave
  };

  void announce(int threadIndex, int64_t key) override;
  void withdraw(int threadIndex, int64_t key, int zero) override;
  bool skip(int64_t key) override;
  void enterRecord(int threadIndex, QNDPrimitiveRecord* record) override;
  void leaveRecord(int threadIndex, QNDPrimitiveRecord* record) override;
  bool keepAnnouncing() override;

  std::vector<Call> calls() const;

  std::set<int64_t> skipped;  // keys slot 12 answers true for
  bool keep = true;           // slot 26's answer
  int skipQueries = 0, keepQueries = 0;

 private:
  void record(const Call& c);
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace host
