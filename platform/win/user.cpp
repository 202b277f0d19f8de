/*
 * Emulates part of the Win32 user-interface API inside the process. Windows live in a map keyed by
 * counting handles; SendMessageA calls their procedures directly, and top-level windows that are
 * not message-only are mirrored onto native windows through the platform driver. Posted messages
 * go into a mutex-guarded queue that any thread may append to, while timers are records that
 * UpdateTimers marks pending on clock ticks. TakeMessage serves the queue first, then a posted
 * quit, then pending timers, and PeekMessageA, GetMessageA and WaitMessage drive it after pumping
 * driver events. Message boxes can be recorded instead of shown, and cursor visibility and key
 * state are kept here and fed by the driver through NotifyKeyState and NotifyCursorPos.
 */
#include "platform/win/user.h"

#include <array>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/codepage.h"
#include "platform/win/driver.h"
#include "platform/win/ipc.h"
#include "platform/win/user_seam.h"
#include "platform/win/vkeys.h"

namespace {

// Per-window record: Params holds the current caption, style, bounds and parent, Native marks
// windows the driver mirrors, and Children lets destruction recurse.
struct TWindow {
  TWindowParams Params;
  TWndProc Proc;
  bool Visible = false;
  bool Iconic = false;
  bool Native = false;
  std::vector<HWND> Children;
};

// DueUs is an absolute clock time in microseconds; Pending means one WM_TIMER is owed; a nonzero
// Func travels as the message's lParam and is called by DispatchMessageA in place of the window
// procedure.
struct TTimerRec {
  HWND Wnd;
  uintptr_t Id;
  void* Func;
  uint64_t ElapseUs;
  uint64_t DueUs;
  bool Pending;
};

struct TState {
  std::map<uintptr_t, TWindow> Windows;
  // Handles start at 1 so that a null handle never names a window, and they only count up, so a
  // destroyed window's handle is not handed out again.
  uintptr_t NextHandle = 1;
  std::mutex QueueLock;
  std::deque<MSG> Queue;  // guarded by QueueLock
  bool QuitPosted = false;
  int QuitCode = 0;
  std::vector<TTimerRec> Timers;  // in the order they were set
  HWND Active = nullptr;
  std::array<uint8_t, 256> Keys{};
  POINT Cursor{0, 0};
  int CursorCount = 0;
  // Window-less timers take identifiers counting up from here, and SetTimer returns them to the
  // caller.
  uintptr_t NextThreadTimer = 0x7FFF0000;
  // Captured when the state is first built, so whichever thread first calls S() counts as the main
  // thread for PostMessageA.
  std::thread::id MainThread = std::this_thread::get_id();
};

// Never destroyed: objects with static lifetime (the default application
// object) still destroy their windows at exit.
TState& S() {
  static TState* s = new TState;
  return *s;
}

uintptr_t Id(HWND h) {
  return reinterpret_cast<uintptr_t>(h);
}
HWND Handle(uintptr_t id) {
  return reinterpret_cast<HWND>(id);
}

TWindow* Find(HWND h) {
  auto it = S().Windows.find(Id(h));
  return it == S().Windows.end() ? nullptr : &it->second;
}

uint64_t NowUs() {
  return ClockSource().Microseconds();
}

// Rounds up to a tick boundary: with a 10000 us tick, 25000 becomes 30000 and 30000 stays 30000.
uint64_t CeilTick(uint64_t us) {
  return (us + kTimerTickMicroseconds - 1) / kTimerTickMicroseconds * kTimerTickMicroseconds;
}

// Marks the timers that fell due on a tick up to now. As on the original
// platform, a timer's next due time counts from the tick it expired on, and a
// timer that expires again before its message was taken is not queued twice.
void UpdateTimers() {
  // Now rounded down to the start of the current tick, so a timer is only seen once a tick
  // boundary at or after its due time has passed.
  uint64_t tick = NowUs() / kTimerTickMicroseconds * kTimerTickMicroseconds;
  for (auto& t : S().Timers) {
    int guard = 0;
    // With a 10000 us tick, ElapseUs 20000, DueUs 25000 and now 61000: tick is 60000, the first
    // pass sets due to 30000+20000=50000, the second to 50000+20000=70000, and the timer ends with
    // a single pending message.
    while (t.DueUs <= tick) {
      t.Pending = true;
      uint64_t expired = CeilTick(t.DueUs);
      t.DueUs = expired + t.ElapseUs;
      // After 64 catch-up steps the timer is rescheduled one period after the current tick instead
      // of looping on.
      if (++guard > 64) {  // a long stall: catch up in one step
        t.DueUs = tick + t.ElapseUs;
        break;
      }
    }
  }
}

// A null window matches any window, and a 0..0 range matches any message, as in Win32 filters.
bool Matches(const MSG& m, HWND Wnd, UINT MsgMin, UINT MsgMax) {
  if (Wnd && m.hwnd != Wnd) return false;
  if (MsgMin == 0 && MsgMax == 0) return true;
  return m.message >= MsgMin && m.message <= MsgMax;
}

bool TakeMessage(MSG* Msg, HWND Wnd, UINT MsgMin, UINT MsgMax, bool Remove) {
  auto& s = S();
  {
    std::lock_guard<std::mutex> lock(s.QueueLock);
    for (auto it = s.Queue.begin(); it != s.Queue.end(); ++it) {
      if (!Matches(*it, Wnd, MsgMin, MsgMax)) continue;
      if (Msg) *Msg = *it;
      if (Remove) s.Queue.erase(it);
      return true;
    }
    // The quit is served only after every matching queued message, only when no window filter is
    // given, and is rebuilt from QuitCode; removing it clears the flag, so one PostQuitMessage
    // yields one WM_QUIT.
    if (s.QuitPosted && !Wnd && Matches(MSG{nullptr, WM_QUIT}, nullptr, MsgMin, MsgMax)) {
      if (Msg)
        *Msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.QuitCode), 0, timeGetTime(), s.Cursor};
      if (Remove) s.QuitPosted = false;
      return true;
    }
  }
  // Timers are checked outside the lock, in the order they were set; the first pending one that
  // matches is reported, carrying Func in lParam.
  UpdateTimers();
  for (auto& t : s.Timers) {
    if (!t.Pending) continue;
    MSG m{t.Wnd, WM_TIMER, t.Id, reinterpret_cast<LPARAM>(t.Func), timeGetTime(), s.Cursor};
    if (!Matches(m, Wnd, MsgMin, MsgMax)) continue;
    if (Msg) *Msg = m;
    if (Remove) t.Pending = false;
    return true;
  }
  return false;
}

// Children are destroyed before their parent, over a copy of the list because each child unlinks
// itself from it. WM_DESTROY runs before any cleanup, and the window is looked up again because
// its procedure may already have destroyed it. Its timers and queued messages are then dropped, so
// nothing reaches the handle afterwards.
void DestroyTree(HWND h) {
  TWindow* w = Find(h);
  if (!w) return;
  std::vector<HWND> children = w->Children;
  for (HWND c : children) DestroyTree(c);
  SendMessageA(h, WM_DESTROY, 0, 0);
  w = Find(h);
  if (!w) return;
  auto& s = S();
  std::erase_if(s.Timers, [h](const TTimerRec& t) { return t.Wnd == h; });
  {
    std::lock_guard<std::mutex> lock(s.QueueLock);
    std::erase_if(s.Queue, [h](const MSG& m) { return m.hwnd == h; });
  }
  UnpublishWindow(h);
  if (w->Native) PlatformDriver().DestroyNativeWindow(h);
  if (TWindow* p = Find(w->Params.Parent)) std::erase(p->Children, h);
  if (s.Active == h) s.Active = nullptr;
  s.Windows.erase(Id(h));
}

}  // namespace

// ---- Windows ---------------------------------------------------------------

HWND CreateWindowHandle(const TWindowParams& Params, TWndProc Proc) {
  auto& s = S();
  // The driver creates the native window before WM_CREATE is sent, and the window joins its
  // parent's Children before it is inserted into the map.
  HWND h = Handle(s.NextHandle++);
  TWindow w;
  w.Params = Params;
  w.Proc = std::move(Proc);
  w.Native = !Params.MessageOnly && !Params.Parent;
  w.Visible = false;
  if (TWindow* p = Find(Params.Parent)) p->Children.push_back(h);
  bool native = w.Native;
  s.Windows.emplace(Id(h), std::move(w));
  if (native) PlatformDriver().CreateNativeWindow(h, Params);
  SendMessageA(h, WM_CREATE, 0, 0);
  // WS_VISIBLE shows the window only after WM_CREATE, so the procedure is set up before
  // WM_SHOWWINDOW arrives.
  if (Params.Style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

BOOL DestroyWindow(HWND Wnd) {
  if (!Find(Wnd)) return FALSE;
  DestroyTree(Wnd);
  return TRUE;
}

BOOL IsWindow(HWND Wnd) {
  return Find(Wnd) ? TRUE : FALSE;
}

HWND GetParent(HWND Wnd) {
  TWindow* w = Find(Wnd);
  return w ? w->Params.Parent : nullptr;
}

// Walks parents up to the top-level window. It returns null if the walk ends on a handle that is
// not a window, or after 1000 steps.
HWND GetAncestorWindow(HWND Wnd) {
  HWND h = Wnd;
  for (int depth = 0; depth < 1000; ++depth) {
    HWND p = GetParent(h);
    if (!p) return Find(h) ? h : nullptr;
    h = p;
  }
  return nullptr;
}

void SetWindowProc(HWND Wnd, TWndProc Proc) {
  if (TWindow* w = Find(Wnd)) w->Proc = std::move(Proc);
}

LRESULT DefWindowProcA(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_CLOSE:
      DestroyWindow(Wnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before matching.
      switch (WParam & 0xFFF0) {
        case SC_MINIMIZE:
          ShowWindow(Wnd, SW_MINIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(Wnd, SW_RESTORE);
          return 0;
        case SC_CLOSE:
          SendMessageA(Wnd, WM_CLOSE, 0, 0);
          return 0;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 asks the top-level window to close.
      if (WParam == VK_F4) SendMessageA(GetAncestorWindow(Wnd), WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    default:
      return 0;
  }
}

// Returns whether the window was visible before the call. Every command except SW_HIDE makes it
// visible, minimizing included, while Iconic is tracked apart. The driver hears every command, but
// WM_SHOWWINDOW is sent only when visibility changes.
BOOL ShowWindow(HWND Wnd, int CmdShow) {
  TWindow* w = Find(Wnd);
  if (!w) return FALSE;
  BOOL was = w->Visible ? TRUE : FALSE;
  bool visible = CmdShow != SW_HIDE;
  bool changed = visible != w->Visible;
  w->Visible = visible;
  if (CmdShow == SW_MINIMIZE || CmdShow == SW_SHOWMINIMIZED) w->Iconic = true;
  if (CmdShow == SW_RESTORE || CmdShow == SW_SHOWNORMAL || CmdShow == SW_SHOWMAXIMIZED)
    w->Iconic = false;
  if (w->Native) PlatformDriver().ShowNativeWindow(Wnd, CmdShow);
  if (changed) SendMessageA(Wnd, WM_SHOWWINDOW, visible ? 1 : 0, 0);
  return was;
}

BOOL IsWindowVisible(HWND Wnd) {
  TWindow* w = Find(Wnd);
  return w && w->Visible ? TRUE : FALSE;
}

BOOL IsIconic(HWND Wnd) {
  TWindow* w = Find(Wnd);
  return w && w->Iconic ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND Wnd, const char* Text) {
  TWindow* w = Find(Wnd);
  if (!w) return FALSE;
  // A null text is stored as an empty caption.
  w->Params.Caption = Text ? Text : "";
  if (w->Native) PlatformDriver().SetNativeWindowText(Wnd, w->Params.Caption);
  return TRUE;
}

std::string GetWindowTextString(HWND Wnd) {
  TWindow* w = Find(Wnd);
  return w ? w->Params.Caption : std::string();
}

LONG GetWindowLongA(HWND Wnd, int Index) {
  TWindow* w = Find(Wnd);
  if (!w) return 0;
  // Only GWL_STYLE and GWL_EXSTYLE are kept; any other index reads as 0.
  if (Index == GWL_STYLE) return static_cast<LONG>(w->Params.Style);
  if (Index == GWL_EXSTYLE) return static_cast<LONG>(w->Params.ExStyle);
  return 0;
}

LONG SetWindowLongA(HWND Wnd, int Index, LONG NewLong) {
  TWindow* w = Find(Wnd);
  if (!w) return 0;
  DWORD* field = Index == GWL_STYLE     ? &w->Params.Style
                 : Index == GWL_EXSTYLE ? &w->Params.ExStyle
                                        : nullptr;
  if (!field) return 0;
  LONG old = static_cast<LONG>(*field);
  *field = static_cast<DWORD>(NewLong);
  // Returns the previous value; the driver is always given both styles together.
  if (w->Native) PlatformDriver().SetNativeWindowStyle(Wnd, w->Params.Style, w->Params.ExStyle);
  return old;
}

BOOL MoveWindow(HWND Wnd, int X, int Y, int Width, int Height, BOOL) {
  TWindow* w = Find(Wnd);
  if (!w) return FALSE;
  bool resized = w->Params.Width != Width || w->Params.Height != Height;
  w->Params.X = X;
  w->Params.Y = Y;
  w->Params.Width = Width;
  w->Params.Height = Height;
  if (w->Native) PlatformDriver().SetNativeWindowBounds(Wnd, X, Y, Width, Height);
  // WM_SIZE goes out only when width or height changed, so a pure move sends nothing; the final
  // BOOL is ignored.
  if (resized) SendMessageA(Wnd, WM_SIZE, 0, MAKELPARAM(Width, Height));
  return TRUE;
}

BOOL GetWindowRect(HWND Wnd, RECT* Rect) {
  TWindow* w = Find(Wnd);
  if (!w || !Rect) return FALSE;
  *Rect =
      RECT{w->Params.X, w->Params.Y, w->Params.X + w->Params.Width, w->Params.Y + w->Params.Height};
  return TRUE;
}

BOOL GetClientRect(HWND Wnd, RECT* Rect) {
  TWindow* w = Find(Wnd);
  if (!w || !Rect) return FALSE;
  *Rect = RECT{0, 0, w->Params.Width, w->Params.Height};
  return TRUE;
}

HWND GetActiveWindow() {
  return S().Active;
}
HWND GetForegroundWindow() {
  return S().Active;
}

BOOL SetForegroundWindow(HWND Wnd) {
  if (!Find(Wnd)) return FALSE;
  // Activation always goes to the top-level ancestor of the given window.
  HWND top = GetAncestorWindow(Wnd);
  HWND previous = S().Active;
  if (previous == top) return TRUE;
  S().Active = top;
  // Both windows hear of the change, as they do when the user switches: a
  // form learns it is active (and may draw) without waiting for the system.
  if (previous && Find(previous))
    SendMessageA(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top));
  // lParam carries the previously active window, which may be null.
  SendMessageA(top, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
  return TRUE;
}

int GetSystemMetrics(int Index) {
  int w = 0, h = 0;
  PlatformDriver().DesktopSize(w, h);
  // Only SM_CXSCREEN and SM_CYSCREEN are answered, from the driver's desktop size; others give 0.
  return Index == SM_CXSCREEN ? w : Index == SM_CYSCREEN ? h : 0;
}

// ---- Messages ----------------------------------------------------------------

LRESULT SendMessageA(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  TWindow* w = Find(Wnd);
  if (!w || !w->Proc) return 0;
  // A copy: the procedure may replace itself or destroy the window.
  TWndProc proc = w->Proc;
  // An activating WM_ACTIVATE makes the top-level ancestor active before the procedure runs, so
  // GetActiveWindow already returns it inside the handler.
  if (Msg == WM_ACTIVATE && LOWORD(WParam) != WA_INACTIVE) S().Active = GetAncestorWindow(Wnd);
  return proc(Wnd, Msg, WParam, LParam);
}

BOOL PostMessageA(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  // Windows known to be remote take the other path and never enter the local queue.
  if (IsRemoteWindow(Wnd)) return PostRemoteMessage(Wnd, Msg, WParam, LParam);
  auto& s = S();
  bool other_thread = std::this_thread::get_id() != s.MainThread;
  {
    std::lock_guard<std::mutex> lock(s.QueueLock);
    s.Queue.push_back(MSG{Wnd, Msg, WParam, LParam, other_thread ? 0u : timeGetTime(), s.Cursor});
  }
  // Messages posted from another thread carry time 0, and the driver is woken so that a main
  // thread blocked in WaitEvents sees them.
  if (other_thread) PlatformDriver().Wake();
  return TRUE;
}

void PostQuitMessage(int ExitCode) {
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.QueueLock);
  // No message is queued here; TakeMessage builds WM_QUIT from this flag, and a second call before
  // it is taken only replaces the exit code.
  s.QuitPosted = true;
  s.QuitCode = ExitCode;
}

void EndSession() {
  // A copy of the handles: a window's procedure may destroy windows.
  std::vector<HWND> tops;
  for (const auto& [id, w] : S().Windows)
    if (!w.Params.Parent && !w.Params.MessageOnly) tops.push_back(Handle(id));
  // Each top-level, non-message-only window gets WM_ENDSESSION with wParam TRUE; handles already
  // destroyed by an earlier procedure get nothing.
  for (HWND h : tops) SendMessageA(h, WM_ENDSESSION, TRUE, 0);
}

BOOL PeekMessageA(MSG* Msg, HWND Wnd, UINT MsgMin, UINT MsgMax, UINT RemoveMsg) {
  // Driver events are pumped before every check, so pending native input can be delivered first.
  PlatformDriver().PumpEvents();
  return TakeMessage(Msg, Wnd, MsgMin, MsgMax, (RemoveMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageA(MSG* Msg, HWND Wnd, UINT MsgMin, UINT MsgMax) {
  MSG m;
  while (!PeekMessageA(&m, Wnd, MsgMin, MsgMax, PM_REMOVE)) WaitMessage();
  if (Msg) *Msg = m;
  return m.message == WM_QUIT ? FALSE : TRUE;
}

// No character messages are produced from key messages.
BOOL TranslateMessage(const MSG*) {
  return FALSE;
}

LRESULT DispatchMessageA(const MSG* Msg) {
  if (!Msg) return 0;
  // A timer set with a callback calls it with the window, WM_TIMER, the timer id and the message
  // time, and skips the window procedure.
  if (Msg->message == WM_TIMER && Msg->lParam) {
    auto fn = reinterpret_cast<void (*)(HWND, UINT, uintptr_t, DWORD)>(Msg->lParam);
    fn(Msg->hwnd, WM_TIMER, Msg->wParam, Msg->time);
    return 0;
  }
  return SendMessageA(Msg->hwnd, Msg->message, Msg->wParam, Msg->lParam);
}

BOOL WaitMessage() {
  PlatformDriver().PumpEvents();
  // Anything already waiting ends the wait at once without being removed; otherwise the driver
  // sleeps until the next timer tick, or without limit when no timer exists.
  if (TakeMessage(nullptr, nullptr, 0, 0, false)) return TRUE;
  PlatformDriver().WaitEvents(MicrosecondsToNextTimer());
  return TRUE;
}

// ---- Window timers -------------------------------------------------------------

uintptr_t SetTimer(HWND Wnd, uintptr_t IDEvent, UINT ElapseMs, void* TimerFunc) {
  auto& s = S();
  if (Wnd && !Find(Wnd)) return 0;
  // The platform's floor for a timer's period.
  uint64_t elapse = uint64_t{ElapseMs < 10 ? 10u : ElapseMs} * 1000;
  uint64_t due = NowUs() + elapse;
  for (auto& t : s.Timers) {
    // Setting an existing timer restarts it and clears Pending, so a due but untaken message is
    // dropped.
    if (t.Wnd == Wnd && t.Id == IDEvent) {
      t.ElapseUs = elapse;
      t.DueUs = due;
      t.Func = TimerFunc;
      t.Pending = false;
      return Wnd ? 1 : IDEvent;
    }
  }
  // A timer without a window gets an identifier of its own, as the caller
  // cannot choose one.
  if (!Wnd) IDEvent = s.NextThreadTimer++;
  s.Timers.push_back(TTimerRec{Wnd, IDEvent, TimerFunc, elapse, due, false});
  return Wnd ? 1 : IDEvent;
}

BOOL KillTimer(HWND Wnd, uintptr_t IDEvent) {
  // Removing the record also drops any pending, untaken message.
  auto n = std::erase_if(S().Timers,
                         [&](const TTimerRec& t) { return t.Wnd == Wnd && t.Id == IDEvent; });
  return n ? TRUE : FALSE;
}

// Returns 0 when a timer is already pending. Otherwise it gives the wait until the tick boundary
// after the soonest due time: with now 61000, DueUs 65000 and a 10000 us tick, the wait is
// 70000-61000=9000. With no timers it returns UINT64_MAX.
uint64_t MicrosecondsToNextTimer() {
  UpdateTimers();
  uint64_t now = NowUs();
  uint64_t best = UINT64_MAX;
  for (const auto& t : S().Timers) {
    if (t.Pending) return 0;
    // It is seen on the first tick at or after its due time.
    uint64_t at = CeilTick(t.DueUs);
    uint64_t wait = at > now ? at - now : 0;
    if (wait < best) best = wait;
  }
  return best;
}

// ---- Message boxes -------------------------------------------------------------

int MessageBoxA(HWND Wnd, const char* Text, const char* Caption, UINT Type) {
  // A null text shows as empty and a null caption as "Error".
  return PlatformDriver().MessageBox(Wnd, Text ? Text : "", Caption ? Caption : "Error", Type);
}

namespace {
std::mutex RecordedBoxesLock;
std::vector<TRecordedMessageBox>& RecordedBoxes() {
  // Allocated once and never freed, like the window state.
  static auto* boxes = new std::vector<TRecordedMessageBox>;
  return *boxes;
}
}  // namespace

bool MessageBoxesRecorded() {
  const char* v = std::getenv(kMessageBoxesVariable);
  // Recording is on only when the variable is set and equals kMessageBoxesRecorded exactly.
  return v && std::string_view(v) == kMessageBoxesRecorded;
}

int RecordMessageBox(const std::string& Text, const std::string& Caption, UINT Type) {
  // As a shown box would be written: in UTF-8, so a test reading a started
  // program's output sees the game's Russian messages as they are.
  std::fprintf(stderr, "[%s] %s\n", ShownUtf8(Caption).c_str(), ShownUtf8(Text).c_str());
  // Writes the box to stderr before storing it, and answers with the default rather than asking.
  return KeepMessageBox(Text, Caption, Type);
}

int KeepMessageBox(const std::string& Text, const std::string& Caption, UINT Type) {
  {
    std::lock_guard<std::mutex> lock(RecordedBoxesLock);
    RecordedBoxes().push_back({Caption, Text, Type});
  }
  // No one is asked; the caller gets the answer DefaultMessageBoxAnswer picks for the box type.
  return DefaultMessageBoxAnswer(Type);
}

std::vector<TRecordedMessageBox> TakeRecordedMessageBoxes() {
  std::lock_guard<std::mutex> lock(RecordedBoxesLock);
  // Hands over every kept box and leaves the list empty, under the lock.
  return std::exchange(RecordedBoxes(), {});
}

int DefaultMessageBoxAnswer(UINT Type) {
  // MB_YESNO|MB_ICONQUESTION masks down to MB_YESNO and answers IDYES; every other kind answers
  // IDOK.
  const UINT kind = Type & MB_TYPEMASK;
  return kind == MB_YESNO || kind == MB_YESNOCANCEL ? IDYES : IDOK;
}

// ---- Cursor and keyboard ---------------------------------------------------------

namespace {
// The pointer shows while the display count is not negative and the window
// under it does not ask for no pointer.
bool PointerHidden = false;
bool PointerShown() { return S().CursorCount >= 0 && !PointerHidden; }
}  // namespace

// The count starts at 0, so the pointer shows; two hides and one show leave it at -1 and still
// hidden. The driver is called only when the combined visibility flips, and the new count is
// returned.
int ShowCursor(BOOL Show) {
  auto& s = S();
  bool before = PointerShown();
  s.CursorCount += Show ? 1 : -1;
  if (before != PointerShown()) PlatformDriver().SetCursorVisible(PointerShown());
  return s.CursorCount;
}

void SetPointerHidden(bool Hidden) {
  bool before = PointerShown();
  PointerHidden = Hidden;
  if (before != PointerShown()) PlatformDriver().SetCursorVisible(PointerShown());
}

BOOL GetCursorPos(POINT* Point) {
  if (!Point) return FALSE;
  *Point = S().Cursor;
  return TRUE;
}

BOOL SetCursorPos(int X, int Y) {
  S().Cursor = POINT{X, Y};
  // The stored position changes at once; the driver warps relative to the active window.
  PlatformDriver().WarpCursor(S().Active, X, Y);
  return TRUE;
}

int16_t GetKeyState(int VirtKey) {
  if (VirtKey < 0 || VirtKey > 255) return 0;
  uint8_t k = S().Keys[static_cast<size_t>(VirtKey)];
  // Bit 0x80 of a stored byte means down and bit 1 means toggled; they are reported as 0x8000 and
  // 1.
  return static_cast<int16_t>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

int16_t GetAsyncKeyState(int VirtKey) {
  // Only the down bit is kept; as int16_t it reads as negative.
  return static_cast<int16_t>(GetKeyState(VirtKey) & 0x8000);
}

BOOL GetKeyboardState(BYTE* KeyState) {
  if (!KeyState) return FALSE;
  // The caller must supply room for 256 bytes.
  for (size_t i = 0; i < 256; ++i) KeyState[i] = S().Keys[i];
  return TRUE;
}

void NotifyKeyState(int VirtKey, bool Down) {
  if (VirtKey < 0 || VirtKey > 255) return;
  uint8_t& k = S().Keys[static_cast<size_t>(VirtKey)];
  // The toggle flips only on a fresh press, so repeats while the key is held do not flip it: 0
  // becomes 0x81 on press, 0x01 on release.
  if (Down && !(k & 0x80)) k ^= 1;
  k = static_cast<uint8_t>(Down ? (k | 0x80) : (k & ~0x80));
  // The generic shift keys follow their sides.
  auto both = [](int l, int r, int g) {
    auto& keys = S().Keys;
    bool down = (keys[static_cast<size_t>(l)] | keys[static_cast<size_t>(r)]) & 0x80;
    keys[static_cast<size_t>(g)] =
        static_cast<uint8_t>((keys[static_cast<size_t>(g)] & 1) | (down ? 0x80 : 0));
  };
  if (VirtKey == VK_LSHIFT || VirtKey == VK_RSHIFT) both(VK_LSHIFT, VK_RSHIFT, VK_SHIFT);
  if (VirtKey == VK_LCONTROL || VirtKey == VK_RCONTROL) both(VK_LCONTROL, VK_RCONTROL, VK_CONTROL);
  if (VirtKey == VK_LMENU || VirtKey == VK_RMENU) both(VK_LMENU, VK_RMENU, VK_MENU);
}

void NotifyCursorPos(int X, int Y) {
  S().Cursor = POINT{X, Y};
}

void ResetKeyboardState() {
  // Clears every down bit and keeps the toggle bits.
  for (auto& k : S().Keys) k &= 1;
}
