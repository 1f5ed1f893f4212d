// One grid channel seen the same way whether its cells are dense or kept sparse by volgate:
// voxel reads and writes, the weighted 3x3x3 sum, and a parallel pass that applies a function
// to every cell (dense) or every active voxel (sparse). Grid passes use it so that they need
// not branch on the storage. Sparse storage holds floats only.
// Thread contract: reads from any thread; writes of distinct cells from any thread (sparse:
// as volgate allows); ParallelIter as SolParallel.
#pragma once
#include <cstdint>

#include "SolParallel.h"
#include "cache/VolgateForwarding.h"
#include "volume/GridHandle.h"

template <class T>
class GridChannelProxy {
 public:
  // size: the frame's resolution; a dense holder must hold at least that many cells (valid()).
  GridChannelProxy(GridHolder<T>* holder, const int32_t size[3]) : holder_(holder) {
    for (int i = 0; i < 3; ++i) n_[i] = size[i] > 0 ? size[i] : 0;
  }

  bool valid() const {
    if (!holder_) return false;
    return holder_->isSparse() ? holder_->sparseGrid != nullptr : holder_->values.count >= cellCount();
  }
  bool isSparse() const { return holder_->isSparse(); }
  const int32_t* size() const { return n_; }
  int64_t cellCount() const { return int64_t(n_[0]) * n_[1] * n_[2]; }
  int64_t index(int64_t x, int64_t y, int64_t z) const { return x + n_[0] * (y + n_[1] * z); }

  T read(int64_t i) const {
    return isSparse() ? T(ReadVDBvoxel(holder_->sparseGrid, holder_->sparseSlot, i)) : holder_->values.items[i];
  }
  void write(int64_t i, T v) {
    if (isSparse())
      WriteVDBvoxel(holder_->sparseGrid, holder_->sparseSlot, i, float(v));
    else
      holder_->values.items[i] = v;
  }

  // Sum of w[k] x the cell at offset (k % 3 - 1, k / 3 % 3 - 1, k / 9 - 1) around an interior
  // cell. param goes to volgate unchanged; dense cells ignore it.
  T sum3x3(const int32_t cell[3], const float w[27], float param) const {
    if (isSparse()) return T(SumVDBcube3x3(holder_->sparseGrid, holder_->sparseSlot, cell, w, param));
    const T* v = holder_->values.items;
    const int64_t sy = n_[0], sz = int64_t(n_[0]) * n_[1];
    const int64_t c = index(cell[0], cell[1], cell[2]);
    T sum = T();
    int k = 0;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy) {
        const T* row = v + c + dz * sz + dy * sy;
        sum += w[k] * row[-1] + w[k + 1] * row[0] + w[k + 2] * row[1];
        k += 3;
      }
    return sum;
  }

  // Applies func (cell, value) -> new value to every cell once. Dense: job k takes the z slices
  // k, k + n, ...; sparse: job k walks part k of n of volgate's voxel iteration.
  template <class Func>
  class ParallelIter : public SOLUtils::SolParallel {
   public:
    ParallelIter(GridChannelProxy& proxy, const Func& func, LumoUtils::ThreadManager* manager = nullptr)
        : SOLUtils::SolParallel(manager), proxy_(proxy), func_(func) {}
    const char* getName() override { return Func::name(); }

    // threads: -1 for the default count.
    void run(int threads) {
      initThreads(threads);
      splitRange(proxy_.size()[2]);
      runJobs(0, nullptr);
    }

    void doParallelJob(SOLUtils::Job* job) override {
      if (proxy_.isSparse()) {
        GridHolder<T>* h = proxy_.holder_;
        void* it = ForEachVDBvoxelPrep(h->sparseGrid, h->sparseSlot, job->index, threadCount);
        if (!it) return;
        int32_t cell[3];
        float v;
        while (ForEachVDBvoxelStep(it, cell, &v)) ForEachVDBvoxelNext(it, func_(cell, v));
        ForEachVDBvoxelEnd(it);
        return;
      }
      const int32_t* n = proxy_.size();
      T* v = proxy_.holder_->values.items;
      for (int32_t z = job->index; z < n[2]; z += threadCount)
        for (int32_t y = 0; y < n[1]; ++y) {
          T* row = v + proxy_.index(0, y, z);
          for (int32_t x = 0; x < n[0]; ++x) {
            const int32_t cell[3] = {x, y, z};
            row[x] = func_(cell, row[x]);
          }
        }
    }

   private:
    GridChannelProxy& proxy_;
    Func func_;
  };

 private:
  GridHolder<T>* holder_;
  int32_t n_[3];
};
