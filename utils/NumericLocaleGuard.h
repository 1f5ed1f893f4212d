// NumericLocaleGuard: while it lives, numbers formatted on the calling thread use "." as the
// decimal point whatever the process locale is. It switches the calling thread's own locale
// (uselocale; the Windows form is _configthreadlocale), never the process-wide one, so render
// threads formatting numbers at the same time are not affected.
// Thread contract: a guard belongs to the thread that made it and must end on that thread.
#pragma once
#include <locale.h>

class NumericLocaleGuard {
 public:
  NumericLocaleGuard();
  ~NumericLocaleGuard();
  NumericLocaleGuard(const NumericLocaleGuard&) = delete;
  NumericLocaleGuard& operator=(const NumericLocaleGuard&) = delete;

  // Whether the thread's locale was switched.
  bool changed() const { return pointLocale != nullptr; }

 private:
  locale_t saved = nullptr;        // the thread's locale before (may be LC_GLOBAL_LOCALE)
  locale_t pointLocale = nullptr;  // the thread's locale with LC_NUMERIC "C"
};
