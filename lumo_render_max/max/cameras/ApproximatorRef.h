// ApproximatorRef: a shared reference to a MapToScreenApproximator, counted in a block of the
// renderer allocator; the last reference to go deletes the approximator and frees the counter.
// Thread contract: the count is atomic; one reference object is changed by one thread at a time.
#pragma once
#include <atomic>
#include <cstdint>
#include "MapToScreenApproximator.h"

class ApproximatorRef {
 public:
  // No approximator, and a counter of its own at 1 (none when it cannot be allocated).
  ApproximatorRef();
  // Takes over the approximator (may be null) with a new counter at 1; when the counter cannot
  // be allocated the approximator is deleted and the reference holds none.
  explicit ApproximatorRef(MapToScreenApproximator* approximator);
  ApproximatorRef(const ApproximatorRef& other);
  // Releases the old reference first, then shares the other's approximator and counter.
  ApproximatorRef& operator=(const ApproximatorRef& other);
  ~ApproximatorRef();

  // Decrements the counter; at zero deletes the approximator and frees the counter. The
  // reference holds nothing afterwards.
  void release();

  MapToScreenApproximator* get() const { return approximator_; }
  // References sharing the counter; 0 without a counter.
  int32_t useCount() const;

 private:
  static std::atomic<int32_t>* newCounter();

  MapToScreenApproximator* approximator_ = nullptr;
  std::atomic<int32_t>* counter_ = nullptr;
};
