// The previous SDK's progress callback: 512-byte formatting at the four levels, the joined
// error line, the total, and the progress window on a base without listeners.
#include <gtest/gtest.h>
#include <cwchar>
#include <string>
#include <type_traits>
#include <vector>
#include "RecordingProgress.h"
#include "SolvaneProgressWnd.h"
#include "StreamError.h"

using soltest::PrintCall;
using soltest::RecordingProgress;

namespace {

// Member detection at compile time. The specialization below is chosen only if &T::addListener is
// a valid expression; otherwise the primary template answers false. True therefore needs an
// accessible member that is not overloaded. The three pairs that follow work the same way.
template <class T, class = void>
struct HasListenerOps : std::false_type {};
template <class T>
struct HasListenerOps<T, std::void_t<decltype(&T::addListener)>> : std::true_type {};
template <class T, class = void>
struct HasRemoveListener : std::false_type {};
template <class T>
struct HasRemoveListener<T, std::void_t<decltype(&T::removeListener)>> : std::true_type {};
template <class T, class = void>
struct HasHasListener : std::false_type {};
template <class T>
struct HasHasListener<T, std::void_t<decltype(&T::hasListener)>> : std::true_type {};
template <class T, class = void>
struct HasVprint : std::false_type {};
template <class T>
struct HasVprint<T, std::void_t<decltype(&T::vprint)>> : std::true_type {};

// These checks fail at compile time, so a base that gains one of the members stops the build
// before any test runs.
static_assert(!HasListenerOps<LumoUtils::ProgressCallback>::value, "no addListener");
static_assert(!HasRemoveListener<LumoUtils::ProgressCallback>::value, "no removeListener");
static_assert(!HasHasListener<LumoUtils::ProgressCallback>::value, "no hasListener");
static_assert(!HasVprint<LumoUtils::ProgressCallback>::value, "print is the pure printing operation");
static_assert(!HasListenerOps<SOLUtils::SolvaneProgressWnd>::value, "the window has no listeners either");

TEST(PrevProgressCallback, InfoPrintsWholeMessagesBelow512Characters) {
  // 511 characters and the terminator exactly fill the 512 bytes.
  const std::string fits(511, 'm');
  RecordingProgress p;
  EXPECT_EQ(p.info("%s", fits.c_str()), p.printAnswer);
  ASSERT_EQ(p.prints.size(), 1u);
  // The finished text is passed on as an argument of "%s", so a percent sign in it is not
  // formatted a second time.
  EXPECT_EQ(p.prints[0], (PrintCall{0, 20000, "%s", fits}));
  for (size_t n : {size_t(512), size_t(600)}) {
    const std::string big(n, 'm');
    // The answer is the full formatted length, as vsnprintf reports it, and not what print
    // returns.
    EXPECT_EQ(p.info("%s", big.c_str()), int(n));
  }
  EXPECT_EQ(p.prints.size(), 1u);  // dropped, not cut
}

TEST(PrevProgressCallback, FormattingFailurePrintsNothing) {
  // A wide character that the "C" locale cannot convert makes vsnprintf fail.
  RecordingProgress p;
  EXPECT_EQ(p.info("%ls", L"\u00e9"), -1);
  // The x before the failing conversion must not be printed either.
  EXPECT_EQ(p.error("x%lsy", L"\u00e9"), -1);
  EXPECT_TRUE(p.prints.empty());
}

TEST(PrevProgressCallback, LevelsOfTheFourFormattingOperations) {
  RecordingProgress p;
  // None of the texts below has three characters, so a 3 can only be print's own answer passed
  // through.
  p.printAnswer = 3;
  EXPECT_EQ(p.debug("d%d", 1), 3);
  EXPECT_EQ(p.warning("w%s", "!"), 3);
  EXPECT_EQ(p.error("e"), 3);
  EXPECT_EQ(p.info("i%c", 'j'), 3);
  // Taken as plain text: used as a format, the "% d" in it would be read as a conversion.
  EXPECT_EQ(p.printText("100% done"), 3);
  EXPECT_EQ(p.prints, (std::vector<PrintCall>{{0, 39998, "%s", "d1"},
                                              {0, 19998, "%s", "w!"},
                                              {0, 9998, "%s", "e"},
                                              {0, 20000, "%s", "ij"},
                                              {0, 20000, "%s", "100% done"}}));
}

StreamError* chain(const std::vector<std::pair<const char*, std::string>>& records) {
  StreamError* e = nullptr;
  // The test comes before the decrement, so the unsigned index ends at 0 and an empty list gives a
  // null chain. For a and b, b is made first and a then wraps it, so a is the head.
  for (size_t i = records.size(); i-- > 0;)  // the last record is made first and becomes the cause
    makeChainedStreamError(&e, records[i].first, 42, "%s", records[i].second.c_str());
  return e;
}

TEST(PrevProgressCallback, PrintErrorsJoinsTheChainIntoOneLine) {
  const std::string a300(300, 'a'), b300(300, 'b');
  // The whole line would be 5 + 300 + 3 + 5 + 300 = 613 characters. Unlike an info message that is
  // too long, it is cut to 511 and still printed.
  const std::string joined = "[s1] " + a300 + " | [s2] " + b300;
  struct {
    std::vector<std::pair<const char*, std::string>> records;
    std::string line;
  } rows[] = {
      {{}, "No error"},
      {{{"a", "x"}, {"b", "y"}}, "[a] x | [b] y"},
      {{{nullptr, "x"}}, "x"},
      {{{"a", "x"}, {nullptr, "y"}, {"c", ""}}, "[a] x | y | [c] "},
      {{{"s1", a300}, {"s2", b300}}, joined.substr(0, 511)},
  };
  for (auto& r : rows) {
    RecordingProgress p;
    StreamError* e = chain(r.records);
    p.printErrors(e);
    releaseStreamError(e);
    ASSERT_EQ(p.prints.size(), 1u) << r.line;
    EXPECT_EQ(p.prints[0], (PrintCall{0, 0, "%s", r.line}));  // the code 42 is never printed
  }
}

// setTotal answers the previous total and raises anything below 1 to 1, so 0 and -5 both leave 1.
// clearTotal answers 1 here, not the old total of 5.
TEST(PrevProgressCallback, Totals) {
  RecordingProgress p;
  EXPECT_EQ(p.setTotal(9), 0);
  EXPECT_EQ(p.setTotal(0), 9);
  EXPECT_EQ(p.getTotal(), 1);
  EXPECT_EQ(p.setTotal(-5), 1);
  EXPECT_EQ(p.getTotal(), 1);
  p.addTotal(4);
  EXPECT_EQ(p.getTotal(), 5);
  EXPECT_EQ(p.clearTotal(), 1);
  EXPECT_EQ(p.getTotal(), 0);
}

TEST(PrevProgressWindow, SlotsOnTheBaseWithoutListeners) {
  HWND owner = CreateWindowExW(0, u"STATIC", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                               nullptr, nullptr, nullptr);
  {
    SOLUtils::SolvaneProgressWnd p(owner);
    ASSERT_NE(p.hwnd, nullptr);
    // The calls go through the base pointer, so they reach the window by the base's virtual slots.
    LumoUtils::ProgressCallback* cb = &p;
    EXPECT_EQ(cb->clearTotal(), 0);
    EXPECT_EQ(cb->isInteractive(), 1);
    EXPECT_EQ(cb->reservedCallbackQuery(), 0);
    EXPECT_EQ(cb->reservedUpdateQuery(), 0);
    // The window shows no messages, so print answers 0 and info passes that on.
    EXPECT_EQ(cb->print(0, 20000, "%s", "dropped"), 0);
    EXPECT_EQ(cb->info("dropped"), 0);
    cb->begin();
    EXPECT_FALSE(IsWindowEnabled(owner));
    cb->setAbort(3);  // stored, nothing else: the window stays up until the next update
    EXPECT_EQ(cb->getAbort(), 3);
    EXPECT_EQ(cb->reservedAbortQuery(), 3);
    EXPECT_TRUE(IsWindowVisible(p.hwnd));
    // The update is what acts on the stored abort: it hides the window and enables the owner
    // again, before end is called.
    cb->update();
    EXPECT_FALSE(IsWindowVisible(p.hwnd));
    EXPECT_TRUE(IsWindowEnabled(owner));
    cb->end();
  }
  // The inner scope has already destroyed the progress window, so its owner goes last.
  DestroyWindow(owner);
}

}  // namespace
