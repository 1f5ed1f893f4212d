// ApproximatorRef: counting, release and the counter block.
#include "ApproximatorRef.h"
#include <new>
#include "sol_alloc.h"

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the counter is one int32");

std::atomic<int32_t>* ApproximatorRef::newCounter() {
  void* block = lucalloc(1, sizeof(std::atomic<int32_t>));
  return block ? new (block) std::atomic<int32_t>(1) : nullptr;
}

ApproximatorRef::ApproximatorRef() : counter_(newCounter()) {}

ApproximatorRef::ApproximatorRef(MapToScreenApproximator* approximator) : counter_(newCounter()) {
  if (counter_)
    approximator_ = approximator;
  else
    delete approximator;
}

ApproximatorRef::ApproximatorRef(const ApproximatorRef& other)
    : approximator_(other.approximator_), counter_(other.counter_) {
  if (counter_) counter_->fetch_add(1, std::memory_order_relaxed);
}

ApproximatorRef& ApproximatorRef::operator=(const ApproximatorRef& other) {
  if (counter_ == other.counter_) return *this;  // the same share: releasing first could free it
  release();
  approximator_ = other.approximator_;
  counter_ = other.counter_;
  if (counter_) counter_->fetch_add(1, std::memory_order_relaxed);
  return *this;
}

ApproximatorRef::~ApproximatorRef() { release(); }

void ApproximatorRef::release() {
  if (counter_ && counter_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete approximator_;
    counter_->~atomic();
    lufree(counter_);
  }
  approximator_ = nullptr;
  counter_ = nullptr;
}

int32_t ApproximatorRef::useCount() const { return counter_ ? counter_->load(std::memory_order_relaxed) : 0; }
