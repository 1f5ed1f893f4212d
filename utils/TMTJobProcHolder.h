// Job bodies that are plain functions of an object: installed in a SolParallel in place of
// doParallelJob (SolParallel::runJobProc).
#pragma once

namespace SOLUtils {

class Job;

class TMTJobProcHolderInterface {
 public:
  virtual ~TMTJobProcHolderInterface() = default;
  virtual void call(Job* job) = 0;
};

template <class T>
class TMTJobProcHolder : public TMTJobProcHolderInterface {
 public:
  typedef void (*Proc)(T* object, Job* job);
  TMTJobProcHolder(T* o, Proc p) : object(o), proc(p) {}
  // Does nothing without an object.
  void call(Job* job) override {
    if (object) proc(object, job);
  }

  T* object;
  Proc proc;
};

}  // namespace SOLUtils
