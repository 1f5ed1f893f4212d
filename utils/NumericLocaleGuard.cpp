// NumericLocaleGuard on the POSIX per-thread locale.
#include "NumericLocaleGuard.h"
#include <langinfo.h>
#include <cstring>

NumericLocaleGuard::NumericLocaleGuard() {
  const char* point = nl_langinfo(RADIXCHAR);  // the calling thread's locale
  if (point && std::strcmp(point, ".") == 0) return;
  locale_t current = uselocale(nullptr);
  locale_t copy = duplocale(current);
  if (!copy) return;
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", copy);  // takes over copy on success
  if (!c) {
    freelocale(copy);
    return;
  }
  saved = uselocale(c);
  pointLocale = c;
}

NumericLocaleGuard::~NumericLocaleGuard() {
  if (!pointLocale) return;
  uselocale(saved);
  freelocale(pointLocale);
}
