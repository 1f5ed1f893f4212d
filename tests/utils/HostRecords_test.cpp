// The host records handed over at set-up and the UI thread test over them.
#include <gtest/gtest.h>
#include <windows.h>
#include <UIThreadIds.h>
#include <thread>
#include "HostRecords.h"

namespace {
// A record followed by more words, as a host record with a bad count would be laid out.
struct RecordAndMore {
  UIThreadIds ids{};
  // Filled with the caller's thread id by the count test, so a read past the record would find a
  // match.
  uint32_t after[4] = {};
};

// Starts from true, so a missing answer fails the callers' checks; the join makes r ready to read.
bool onOtherThread() {
  bool r = true;
  std::thread([&] { r = isUIThread(); }).join();
  return r;
}
}  // namespace

TEST(HostRecords, BeforeTheHostsRecordNoThreadIsAUIThread) {
  setHostRecords(nullptr, nullptr, nullptr);
  EXPECT_FALSE(isUIThread());
  // uiThreadIds still returns a usable record without a host: its ids and count are zero.
  EXPECT_EQ(uiThreadIds().mainThreadId, 0u);
  EXPECT_EQ(uiThreadIds().extraCount, 0);
}

TEST(HostRecords, UIThreadsByIdAndCount) {
  const DWORD me = GetCurrentThreadId();
  struct Case {
    const char* name;
    void (*fill)(UIThreadIds& ids, DWORD me);
    bool expected;
  };
  const Case cases[] = {
      {"main", [](UIThreadIds& r, DWORD id) { r.mainThreadId = id; }, true},
      {"second", [](UIThreadIds& r, DWORD id) { r.secondThreadId = id; }, true},
      {"extra within the count",
       [](UIThreadIds& r, DWORD id) {
         // Index 2 is the last one inside a count of 3; the case further down uses index 3, the
         // first one outside.
         r.extraThreadIds[2] = id;
         r.extraCount = 3;
       },
       true},
      {"last extra",
       [](UIThreadIds& r, DWORD id) {
         r.extraThreadIds[9] = id;
         r.extraCount = 10;
       },
       true},
      {"extra beyond the count",
       [](UIThreadIds& r, DWORD id) {
         r.extraThreadIds[3] = id;
         r.extraCount = 3;
       },
       false},
      {"negative count",
       [](UIThreadIds& r, DWORD id) {
         // Entry 0 holds the id, yet a negative count means no extra entries are looked at.
         r.extraThreadIds[0] = id;
         r.extraCount = -1;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new zeroed record for each case, so no id from the case before can match.
    UIThreadIds ids{};
    c.fill(ids, me);
    setHostRecords(nullptr, nullptr, &ids);
    EXPECT_EQ(isUIThread(), c.expected);
    // The other thread's id is in no record, so it is refused even where this thread is accepted.
    EXPECT_FALSE(onOtherThread());
  }
  // The record is kept by address and the last one was local to the loop, so the pointer is
  // dropped before another test reads through it.
  setHostRecords(nullptr, nullptr, nullptr);
}

// A count above 10 must not reach past the ten entries, not even into the words behind them.
TEST(HostRecords, CountAboveTenStaysWithinTheEntries) {
  RecordAndMore r;
  r.ids.extraCount = 12;
  for (uint32_t& w : r.after) w = GetCurrentThreadId();
  setHostRecords(nullptr, nullptr, &r.ids);
  EXPECT_FALSE(isUIThread());
  // With the count still 12 the tenth entry is found, so a high count is cut to ten and not
  // rejected.
  r.ids.extraThreadIds[9] = GetCurrentThreadId();
  EXPECT_TRUE(isUIThread());
  setHostRecords(nullptr, nullptr, nullptr);
}

TEST(HostRecords, ALaterCallReplacesTheStoredPointers) {
  UIThreadIds a{}, b{};
  a.mainThreadId = GetCurrentThreadId();
  // A made-up handle that is only compared here.
  auto* module = reinterpret_cast<HINSTANCE>(0x77);
  setHostRecords(module, nullptr, &a);
  EXPECT_EQ(libraryModule(), module);
  EXPECT_TRUE(isUIThread());
  setHostRecords(nullptr, nullptr, &b);
  EXPECT_EQ(libraryModule(), nullptr);
  EXPECT_FALSE(isUIThread());
  // Same address, not just equal contents: the host's record is used in place, so it must outlive
  // its use.
  EXPECT_EQ(&uiThreadIds(), &b);
  setHostRecords(nullptr, nullptr, nullptr);
}
