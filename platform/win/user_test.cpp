/*
 * Tests of the window layer, with times in exact milliseconds. The timer fixture installs a
 * virtual clock in SetUp and removes it in TearDown. Timer tests advance that clock by hand, drain
 * the queue through PeekMessageA and DispatchMessageA, and record each WM_TIMER together with
 * timeGetTime. The other tests cover how close and activation reach top-level and child windows,
 * the 32-bit wrap of the millisecond clock, key state fed by backend notifications, and the stderr
 * line a message box writes, caught by pointing descriptor 2 at a temporary file.
 */
#include "platform/win/user.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/codepage.h"
#include "platform/win/driver.h"
#include "platform/win/user_seam.h"

namespace {

class WindowTimers : public ::testing::Test {
 protected:
  void SetUp() override { SetClockSource(&clock_); }
  // Destroys the window while the virtual clock is still the source, then restores the default
  // clock; the destroy test clears wnd_ itself after destroying its window, so TearDown skips it.
  void TearDown() override {
    if (wnd_) DestroyWindow(wnd_);
    SetClockSource(nullptr);
  }
  // Takes every message now due and dispatches it.
  void Drain() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  // Starts at 0 ms, so ticks fall at multiples of 15.625 ms and the first WM_TIMER of any short
  // timer is seen at 16 ms, the first whole millisecond past 15.625.
  TVirtualClock clock_{0};
  HWND wnd_ = nullptr;
};

TEST_F(WindowTimers, FireInOrderAtTheCoarseGranularity) {
  struct TFire {
    uintptr_t id;
    DWORD at;
  };
  std::vector<TFire> fired;
  wnd_ = CreateWindowHandle({}, [&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) fired.push_back({w, timeGetTime()});
    return 0;
  });
  // Set in the order 1000, 1, 10; at 1000 ms all three fall due on one tick, so the last three
  // messages come in that order.
  SetTimer(wnd_, 1000, 1000);
  SetTimer(wnd_, 1, 1);
  SetTimer(wnd_, 10, 10);
  // One millisecond per step with a drain each time, so each WM_TIMER is stamped with the first
  // whole millisecond at or after its tick.
  for (int ms = 1; ms <= 1000; ++ms) {
    clock_.Advance(1);
    Drain();
  }
  int count1 = 0, count10 = 0, count1000 = 0;
  DWORD last1 = 0;
  for (const auto& f : fired) {
    if (f.id == 1) {
      ++count1;
      // Ticks 15.625 ms apart land 15 or 16 whole milliseconds apart, e.g. 31.25 becomes 32 and
      // 46.875 becomes 47.
      EXPECT_GE(f.at - last1, 15u) << "a 1 ms timer fires at most every 15.625 ms";
      last1 = f.at;
    }
    count10 += f.id == 10;
    count1000 += f.id == 1000;
  }
  // 1000 ms / 15.625 ms = 64 ticks.
  EXPECT_EQ(count1, 64);
  // A 10 ms timer is also due on every tick, so it counts the same 64.
  EXPECT_EQ(count10, 64);
  EXPECT_EQ(count1000, 1);
  // Each tick fires the due timers in the order they were set.
  ASSERT_GE(fired.size(), 3u);
  EXPECT_EQ(fired[0].id, 1u);
  EXPECT_EQ(fired[0].at, 16u);
  EXPECT_EQ(fired[1].id, 10u);
  EXPECT_EQ(fired[1].at, 16u);
  // 64 × 15.625 is exactly 1000, so the last tick's messages carry 1000.
  EXPECT_EQ(fired.back().at, 1000u);
  EXPECT_EQ(fired[fired.size() - 1].id, 10u);
  EXPECT_EQ(fired[fired.size() - 2].id, 1u);
  EXPECT_EQ(fired[fired.size() - 3].id, 1000u);
}

TEST_F(WindowTimers, LongerPeriodsRoundUpToTicksAndAStallQueuesOneMessage) {
  std::vector<DWORD> at;
  wnd_ = CreateWindowHandle({}, [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) at.push_back(timeGetTime());
    return 0;
  });
  // The next due time counts from the tick at which the timer fired, not from its due time: 31.25
  // + 20 = 51.25, whose tick is 62.5.
  SetTimer(wnd_, 7, 20);
  for (int ms = 1; ms <= 100; ++ms) {
    clock_.Advance(1);
    Drain();
  }
  // Due at 20 -> seen at 31.25; due at 51.25 -> 62.5; due at 82.5 -> 93.75.
  EXPECT_EQ(at, (std::vector<DWORD>{32, 63, 94}));
  at.clear();
  // A 500 ms stall spans 32 ticks, yet a timer that is overdue queues a single WM_TIMER, not one
  // per missed period.
  clock_.Advance(500);
  Drain();
  EXPECT_EQ(at.size(), 1u);
  // TRUE because timer 7 exists; after it is gone, another stall brings no message.
  EXPECT_TRUE(KillTimer(wnd_, 7));
  clock_.Advance(500);
  Drain();
  EXPECT_EQ(at.size(), 1u);
}

TEST_F(WindowTimers, PostedMessagesComeBeforeTimersAndDestroyDropsBoth) {
  std::vector<UINT> seen;
  wnd_ = CreateWindowHandle({}, [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg >= WM_USER || msg == WM_TIMER) seen.push_back(msg);
    return 0;
  });
  SetTimer(wnd_, 1, 10);
  clock_.Advance(20);
  // The timer has been due since 20 ms, before this post, yet the posted message is taken first.
  PostMessageA(wnd_, WM_USER + 1, 0, 0);
  Drain();
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_TIMER}));
  PostMessageA(wnd_, WM_USER + 2, 0, 0);
  clock_.Advance(20);
  // The timer is due again and WM_USER + 2 is queued; destroying the window must drop both, so the
  // drain then finds nothing for it.
  DestroyWindow(wnd_);
  wnd_ = nullptr;
  seen.clear();
  Drain();
  EXPECT_TRUE(seen.empty());
}

TEST(WindowMessages, AltF4AndCloseDestroyTheTopLevelWindow) {
  std::vector<UINT> seen;
  HWND top = CreateWindowHandle({}, [&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    seen.push_back(msg);
    return DefWindowProcA(h, msg, w, l);
  });
  TWindowParams child;
  child.Parent = top;
  HWND kid = CreateWindowHandle(
      child, [](HWND h, UINT msg, WPARAM w, LPARAM l) { return DefWindowProcA(h, msg, w, l); });
  EXPECT_EQ(GetAncestorWindow(kid), top);
  // Sent to the child, not to the top-level window; the test expects WM_CLOSE to reach the
  // top-level window and both windows to end up destroyed.
  SendMessageA(kid, WM_SYSKEYDOWN, 0x73 /* F4 */, 0);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(kid));
  EXPECT_NE(std::find(seen.begin(), seen.end(), WM_CLOSE), seen.end());
  // WM_DESTROY is the last message the top-level procedure records.
  EXPECT_EQ(seen.back(), WM_DESTROY);
}

TEST(WindowMessages, ForegroundChangeActivatesOneWindowAndDeactivatesTheOther) {
  std::vector<std::string> seen;
  // Each recorder copies its own name but shares seen by reference, so every window appends to one
  // list.
  auto recorder = [&](const std::string& Name) {
    return [&seen, Name](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
      if (msg == WM_ACTIVATE) seen.push_back(Name + (w == WA_INACTIVE ? " off" : " on"));
      return 0;
    };
  };
  HWND a = CreateWindowHandle({}, recorder("a"));
  HWND b = CreateWindowHandle({}, recorder("b"));
  TWindowParams child;
  child.Parent = b;
  HWND kid = CreateWindowHandle(child, recorder("kid"));
  SetForegroundWindow(a);
  SetForegroundWindow(kid);  // its top-level window comes forward
  SetForegroundWindow(b);    // already in front: nothing new
  // The child never shows up here: only top-level windows receive WM_ACTIVATE.
  EXPECT_EQ(seen, (std::vector<std::string>{"a on", "a off", "b on"}));
  EXPECT_EQ(GetForegroundWindow(), b);
  DestroyWindow(b);
  DestroyWindow(a);
}

TEST(Clock, VirtualClockWrapsLikeTheMillisecondClock) {
  // Starts 2 ms short of 2^32 ms; Sleep advances the virtual clock, so 0xFFFFFFFE + 3 wraps
  // timeGetTime's 32 bits to 1.
  TVirtualClock clock(0xFFFFFFFFull - 1);
  SetClockSource(&clock);
  EXPECT_EQ(timeGetTime(), 0xFFFFFFFEu);
  Sleep(3);
  EXPECT_EQ(timeGetTime(), 1u);
  int64_t c = 0, f = 0;
  EXPECT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_TRUE(QueryPerformanceCounter(&c));
  EXPECT_EQ(f, 1000000);
  // The performance counter runs at 1 MHz on the same clock and does not wrap: 0x100000001 ms ×
  // 1000 µs.
  EXPECT_EQ(c, static_cast<int64_t>((0xFFFFFFFFull + 2) * 1000));
  SetClockSource(nullptr);
}

TEST(KeyState, TracksPressesAndSides) {
  // Key state outlives each test, so it is cleared first.
  ResetKeyboardState();
  NotifyKeyState(0xA0 /* left shift */, true);
  // Key 0xA0 down shows when read as 0x10 (bit 15 set, so negative) and clears once it is
  // released.
  EXPECT_LT(GetKeyState(0x10), 0);
  NotifyKeyState(0xA0, false);
  EXPECT_GE(GetKeyState(0x10), 0);
  NotifyKeyState('A', true);
  BYTE keys[256];
  GetKeyboardState(keys);
  // Bit 7 of the entry for 'A', which is 0x41 in ASCII, marks the key down.
  EXPECT_EQ(keys[0x41] & 0x80, 0x80);
  ResetKeyboardState();
  // After ResetKeyboardState, GetAsyncKeyState reads 0 for a key reported down.
  EXPECT_EQ(GetAsyncKeyState('A'), 0);
}

// The line a box leaves on standard error, for a test reading a started
// program's output or for a user without a display: a path in it reads as
// the shell prints it. Written by a recorded box (as under the tests) and by
// the box of a program without a backend.
TEST(MessageBoxLines, APathReadsAsTheShellPrintsIt) {
  // The path holds non-ASCII bytes and a space; the expected line keeps them byte for byte.
  const std::string path = "/tmp/\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0 Caf\xC3\xA9/game.INI";
  const std::string text = "Unable to write to " + FileNameText(path);
  // The expected form is "[caption] text" and a newline, with the raw path where the text held
  // FileNameText(path).
  const std::string line = "[Box] Unable to write to " + path + "\n";
  const struct {
    const char* What;
    std::function<void()> Show;
  } writers[] = {
      {"a recorded box", [&] { RecordMessageBox(text, "Box", MB_OK); }},
      {"a box without a backend", [&] { TPlatformDriver().MessageBox(nullptr, text, "Box", MB_OK); }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.What);
    // Flushed first so that output buffered earlier is not written into the capture.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    // Keeps the real stderr descriptor so it can be put back after the box.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(capture), STDERR_FILENO);
    w.Show();
    // Flushed while descriptor 2 still points at the capture, so the box's line lands there and
    // not on the terminal.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::rewind(capture);
    std::string written;
    for (int c; (c = std::fgetc(capture)) != EOF;) written += static_cast<char>(c);
    std::fclose(capture);
    EXPECT_EQ(written, line);
    // Clears the recorded boxes so that the next writer and later tests start with none.
    TakeRecordedMessageBoxes();
  }
}

}  // namespace
