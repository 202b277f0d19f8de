/*
 * Scripted input follows the SDL backend's paths: each key, text, mouse and joystick call updates
 * the input host's state and posts the matching message to the active window. A single file-local
 * pointer record keeps the cursor position and the left, right and middle button flags, so motion
 * can arrive as deltas and each mouse message carries the current MK_ flags. The scripted
 * force-feedback device keeps its effects in a map by id and decides whether one still plays from
 * the clock source, so a test that advances the virtual clock ends effects. HeadlessInstallInput
 * resets the host, the key state and the pointer.
 */
#include "platform/backend/headless/headless_input.h"

#include <algorithm>

#include "platform/backend/headless/headless_video.h"

#include "platform/dinput/dinput.h"
#include "platform/dinput/input_messages.h"
#include "platform/win/clock.h"
#include "platform/win/user.h"
#include "platform/win/vkeys.h"

namespace {
// Position in the active window's client area, moved only by this file's calls, and pressed flags
// indexed like HeadlessMouseButton's Index (0 left, 1 right, 2 middle).
struct TPointer {
  int X = 0, Y = 0;
  bool Buttons[3] = {};
};
// A function-local static, so every call below shares one record.
TPointer& Pointer() {
  static TPointer p;
  return p;
}

WPARAM MouseKeys() {
  const TPointer& p = Pointer();
  WPARAM k = 0;
  if (p.Buttons[0]) k |= MK_LBUTTON;
  if (p.Buttons[1]) k |= MK_RBUTTON;
  if (p.Buttons[2]) k |= MK_MBUTTON;
  // A negative GetKeyState means the key is held.
  if (GetKeyState(VK_SHIFT) < 0) k |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) k |= MK_CONTROL;
  return k;
}
}  // namespace

void HeadlessInstallInput() {
  RegisterDirectInputModule();
  InputHost().Reset();
  ResetKeyboardState();
  Pointer() = TPointer{};
}

void HeadlessKeyDown(int SdlScancode, bool Repeat) {
  InputHost().KeyDown(SdlScancode);
  // The last argument tells whether Alt is held, read from the key state the same way MouseKeys
  // reads Shift and Ctrl.
  PostKeyInput(GetActiveWindow(), SdlScancode, true, Repeat, GetKeyState(VK_MENU) < 0);
}

void HeadlessKeyUp(int SdlScancode) {
  InputHost().KeyUp(SdlScancode);
  PostKeyInput(GetActiveWindow(), SdlScancode, false, false, GetKeyState(VK_MENU) < 0);
}

void HeadlessTypeText(const char* Utf8) {
  PostTextInput(GetActiveWindow(), Utf8);
}

void HeadlessMouseMotion(int Dx, int Dy) {
  InputHost().MouseMotion(Dx, Dy);
  TPointer& p = Pointer();
  p.X += Dx;
  p.Y += Dy;
  PostMouseMoveInput(GetActiveWindow(), p.X, p.Y, MouseKeys());
}

void HeadlessMouseMoveTo(int X, int Y) {
  // This goes through the delta path, so the input host sees relative motion too: from (10, 20) to
  // (100, 50) it reports (90, 30).
  HeadlessMouseMotion(X - Pointer().X, Y - Pointer().Y);
}

void HeadlessMouseButton(int Index, bool Down) {
  InputHost().MouseButton(Index, Down);
  // The host takes every index, the fourth button included; only 0 to 2 move the pointer's flags
  // and post a message.
  if (Index < 0 || Index > 2) return;
  TPointer& p = Pointer();
  p.Buttons[Index] = Down;
  static constexpr TMouseButtonKind kinds[3] = {mbLeftButton, mbRightButton, mbMiddleButton};
  // The flag is set before MouseKeys runs, so a down message carries its own button's flag and an
  // up message lacks it; false marks it as not a double click.
  PostMouseButtonInput(GetActiveWindow(), kinds[Index], Down, false, p.X, p.Y, MouseKeys());
}

void HeadlessClick(int X, int Y) {
  HeadlessMouseMoveTo(X, Y);
  HeadlessMouseButton(0, true);
  HeadlessMouseButton(0, false);
}

void HeadlessDesktopClick(int X, int Y) {
  const TPoint p = HeadlessVideo().DesktopToPicture(X, Y);
  HeadlessClick(p.X, p.Y);
}

bool TScriptedHaptic::Supports(THapticEffect::TKind Kind) const {
  return std::find(Kinds.begin(), Kinds.end(), Kind) != Kinds.end();
}

int TScriptedHaptic::Create(const THapticEffect& Effect) {
  if (!Supports(Effect.Kind)) return -1;
  // Ids count up from 0 and are not reused after Destroy; an unsupported kind returns -1 without
  // using an id.
  Effects[next_].Effect = Effect;
  return next_++;
}

bool TScriptedHaptic::Update(int Id, const THapticEffect& Effect) {
  auto it = Effects.find(Id);
  // An update cannot change an effect's kind.
  if (it == Effects.end() || it->second.Effect.Kind != Effect.Kind) return false;
  it->second.Effect = Effect;
  return true;
}

bool TScriptedHaptic::Run(int Id, uint32_t Iterations) {
  auto it = Effects.find(Id);
  if (it == Effects.end()) return false;
  it->second.Running = true;
  it->second.StartUs = ClockSource().Microseconds();
  it->second.Iterations = Iterations;
  ++it->second.Runs;
  return true;
}

bool TScriptedHaptic::Stop(int Id) {
  auto it = Effects.find(Id);
  if (it == Effects.end()) return false;
  it->second.Running = false;
  return true;
}

bool TScriptedHaptic::Playing(int Id) {
  auto it = Effects.find(Id);
  if (it == Effects.end() || !it->second.Running) return false;
  const TPlayed& p = it->second;
  // A Duration of all ones plays until Stop.
  if (p.Effect.Duration == 0xFFFFFFFF) return true;
  // Iterations of 0 counts as one, and the product is widened to 64 bits; a Duration of 200000 run
  // 3 times stops once 600000 microseconds have passed since Run.
  const uint64_t length = uint64_t{p.Effect.Duration} * std::max<uint32_t>(p.Iterations, 1);
  // Running is cleared only here, when someone asks, not when the time runs out.
  if (ClockSource().Microseconds() - p.StartUs >= length) it->second.Running = false;
  return it->second.Running;
}

void TScriptedHaptic::Destroy(int Id) {
  Effects.erase(Id);
}

std::shared_ptr<TScriptedJoystick> HeadlessAddJoystick(bool ForceFeedback) {
  auto j = std::make_shared<TScriptedJoystick>();
  if (ForceFeedback) j->haptic = std::make_unique<TScriptedHaptic>();
  InputHost().AddJoystick(j);
  return j;
}
