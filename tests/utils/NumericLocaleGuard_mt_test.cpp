// NumericLocaleGuard switches only its own thread: while one thread holds a guard under a
// comma locale, another thread still formats with the comma.
#include <gtest/gtest.h>
#include <clocale>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include "NumericLocaleGuard.h"
#include "Watchdog.h"

namespace {
std::string formatted(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}
}  // namespace

TEST(NumericLocaleGuard, SwitchesOnlyTheCallingThread) {
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale (package locales-all)";
  soltest::withWatchdog([] {
    std::promise<void> guarded, checked;
    std::string inGuard, afterGuard, other, processLocale;
    bool changed = false;
    std::thread holder([&] {
      {
        NumericLocaleGuard g;
        changed = g.changed();
        inGuard = formatted(2.5);
        guarded.set_value();
        checked.get_future().wait();
      }
      afterGuard = formatted(2.5);
    });
    guarded.get_future().wait();
    other = formatted(2.5);  // while the holder's guard lives
    processLocale = std::setlocale(LC_NUMERIC, nullptr);
    checked.set_value();
    holder.join();
    EXPECT_TRUE(changed);
    EXPECT_EQ(inGuard, "2.5");
    EXPECT_EQ(other, "2,5");
    EXPECT_EQ(processLocale, "de_DE.UTF-8");
    EXPECT_EQ(afterGuard, "2,5");
  });
  std::setlocale(LC_ALL, "C");
}

TEST(NumericLocaleGuard, PointLocaleIsLeftAlone) {
  std::setlocale(LC_ALL, "C");
  NumericLocaleGuard g;
  EXPECT_FALSE(g.changed());
  EXPECT_EQ(formatted(0.5), "0.5");
}
