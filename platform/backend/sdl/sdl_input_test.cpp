/*
 * Checks the SDL backend's input translation: joystick hats to point-of-view values, haptic effect
 * descriptions to SDL's haptic effects, SDL events reaching the input host through the core's
 * message pump, and window positions mapped onto the logical picture. The two tests that start SDL
 * set a window-less video driver only for the start, put the variable back as it was, and skip
 * where SDL cannot start. The event test installs input after SdlInstall and takes both down in
 * the reverse order.
 */
#include "platform/backend/sdl/sdl_input.h"

#include <gtest/gtest.h>

namespace {

// The table shows the point-of-view value as hundredths of a degree clockwise from up (right is
// 9000), with -1 both for centred and for the impossible up-and-down pair.
TEST(SdlInput, HatsBecomePointOfViewValues) {
  const std::pair<uint8_t, int32_t> cases[] = {
      {SDL_HAT_CENTERED, -1},     {SDL_HAT_UP, 0},
      {SDL_HAT_RIGHTUP, 4500},    {SDL_HAT_RIGHT, 9000},
      {SDL_HAT_RIGHTDOWN, 13500}, {SDL_HAT_DOWN, 18000},
      {SDL_HAT_LEFTDOWN, 22500},  {SDL_HAT_LEFT, 27000},
      {SDL_HAT_LEFTUP, 31500},    {SDL_HAT_UP | SDL_HAT_DOWN, -1},
  };
  for (const auto& [hat, pov] : cases) EXPECT_EQ(HatToPov(hat), pov) << int(hat);
}

TEST(SdlInput, EffectsTranslateToHapticEffects) {
  THapticEffect c;
  c.Kind = THapticEffect::hkConstant;
  // Duration and FadeTime are microseconds here, while SDL takes milliseconds: 400000 becomes 400.
  c.Duration = 400000;
  c.Gain = 5000;
  c.Magnitude = 10000;
  c.DirectionX = 0;
  c.DirectionY = -10000;
  c.FadeTime = 400000;
  c.AttackLevel = 10000;
  SDL_HapticEffect e;
  ASSERT_TRUE(ToSdlHapticEffect(c, e));
  EXPECT_EQ(e.type, SDL_HAPTIC_CONSTANT);
  EXPECT_EQ(e.constant.length, 400u);
  EXPECT_EQ(e.constant.level, 16383);  // half gain
  EXPECT_EQ(e.constant.attack_level, 16383);
  EXPECT_EQ(e.constant.fade_length, 400);
  EXPECT_EQ(e.constant.direction.type, SDL_HAPTIC_CARTESIAN);
  EXPECT_EQ(e.constant.direction.dir[1], -10000);

  // The all-ones duration comes out as SDL's infinite length, and magnitude 14142 at full gain
  // would pass 32767, so it is held there.
  c.Duration = 0xFFFFFFFF;
  c.Gain = 10000;
  c.Magnitude = 14142;  // beyond full scale: clipped
  ASSERT_TRUE(ToSdlHapticEffect(c, e));
  EXPECT_EQ(e.constant.length, SDL_HAPTIC_INFINITY);
  EXPECT_EQ(e.constant.level, 32767);

  THapticEffect p;
  p.Kind = THapticEffect::hkSine;
  p.Duration = 50000;
  p.Period = 30000;
  p.Magnitude = 10000;
  ASSERT_TRUE(ToSdlHapticEffect(p, e));
  EXPECT_EQ(e.type, SDL_HAPTIC_SINE);
  // A period of 30000 microseconds becomes 30 milliseconds, as durations do.
  EXPECT_EQ(e.periodic.period, 30);
  EXPECT_EQ(e.periodic.length, 50u);

  THapticEffect s;
  s.Kind = THapticEffect::hkSpring;
  s.AxisCount = 1;
  // The axis at offset 4 lands in SDL's second slot (index 1), and the first slot stays 0.
  s.AxisOffsets[0] = 4;
  s.Offset = 800;
  s.PositiveCoefficient = 800;
  s.NegativeCoefficient = -800;
  ASSERT_TRUE(ToSdlHapticEffect(s, e));
  EXPECT_EQ(e.type, SDL_HAPTIC_SPRING);
  // Coefficients run on a 10000 scale and SDL's on 32767: 800 * 32767 / 10000 = 2621.36, kept as
  // 2621.
  EXPECT_EQ(e.condition.right_coeff[1], 2621);
  EXPECT_EQ(e.condition.left_coeff[1], -2621);
  EXPECT_EQ(e.condition.center[1], 2621);
  EXPECT_EQ(e.condition.right_coeff[0], 0);

  THapticEffect q;
  q.Kind = THapticEffect::hkSquare;
  // A square wave is refused with false.
  EXPECT_FALSE(ToSdlHapticEffect(q, e));
}

}  // namespace

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/backend/sdl/sdl_core.h"
#include "platform/ddraw/ddraw_seam.h"
#include "platform/win/user.h"

namespace {

// The event path end to end on SDL's window-less driver: SDL's events reach
// the host through the core's pump.
TEST(SdlInput, EventsReachTheHost) {
  const char* saved = std::getenv("SDL_VIDEODRIVER");
  const std::string keep = saved ? saved : "";
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  const bool up = SdlInstall();
  if (saved)
    setenv("SDL_VIDEODRIVER", keep.c_str(), 1);
  else
    unsetenv("SDL_VIDEODRIVER");
  if (!up) GTEST_SKIP() << "SDL cannot start here";
  SdlInstallInput();
  // Clears any keys, motion or buttons an earlier test left in the host.
  InputHost().Reset();
  auto push = [](SDL_Event e) { SDL_PushEvent(&e); };
  auto pump = [] {
    MSG m;
    // Draining the message queue runs the core's pump, which moves queued SDL events into the
    // host's state.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  };
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_APOSTROPHE;
  push(e);
  e = {};
  e.type = SDL_MOUSEMOTION;
  e.motion.xrel = 3;
  e.motion.yrel = -2;
  push(e);
  e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  push(e);
  pump();
  // The apostrophe's key shows as held (0x80) at scan index 40, motion totals are kept per axis (0
  // for x, 1 for y), and button 1 is the right one.
  EXPECT_EQ(InputHost().ScanKeys()[40], 0x80);
  EXPECT_EQ(InputHost().MouseTotal(0), 3);
  EXPECT_EQ(InputHost().MouseTotal(1), -2);
  EXPECT_TRUE(InputHost().MouseButtonDown(1));
  // Losing the focus lets go of everything held.
  e = {};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  push(e);
  pump();
  EXPECT_EQ(InputHost().ScanKeys()[40], 0);
  EXPECT_FALSE(InputHost().MouseButtonDown(1));
  SdlInputUninstall();
  SdlUninstall();
}

}  // namespace

namespace {

// A desktop of another shape than the picture: SDL maps positions onto the
// picture, and points on the bars stay on its edge, so the pointer never
// leaves it. The headless output maps them alike (DDWindowToPicture), at
// every window size the game may be shown in: tests that click headless
// click where a player would.
TEST(SdlInput, PointerStaysOnThePictureOverTheBars) {
  const char* saved = std::getenv("SDL_VIDEODRIVER");
  const std::string keep = saved ? saved : "";
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // Only the video subsystem is started here, not SdlInstall, and it is quit at the end.
  const bool up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (saved)
    setenv("SDL_VIDEODRIVER", keep.c_str(), 1);
  else
    unsetenv("SDL_VIDEODRIVER");
  if (!up) GTEST_SKIP() << "SDL cannot start here";
  struct TCase {
    // A window position and the picture position it is expected to give.
    int wx, wy, lx, ly;
  };
  const struct {
    int Width, Height;
    std::vector<TCase> Cases;
  } windows[] = {
      {1000,
       600,
       {{500, 300, 400, 300},
        {100, 0, 0, 0},
        {899, 599, 799, 599},
        {20, 300, 0, 300},
        {990, 300, 799, 300}}},
      {1280, 1024, {{640, 512, 400, 300}, {640, 5, 400, 0}, {1279, 991, 799, 599}}},
      {1024, 768, {{512, 384, 400, 300}, {1023, 767, 799, 599}}},
      {1366, 768, {{683, 384, 400, 300}, {10, 10, 0, 7}}},
      {1023, 767, {{512, 384, 400, 300}, {0, 0, 0, 0}}},
      {333, 1000, {{166, 500, 398, 300}, {332, 374, 797, 0}}},
  };
  for (const auto& win : windows) {
    SCOPED_TRACE(testing::Message() << win.Width << " x " << win.Height);
    SDL_Window* w = SDL_CreateWindow("talgame", 0, 0, win.Width, win.Height, 0);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    int32_t x = -40, y = 700;
    SdlClampToPicture(w, x, y);  // no picture yet: as it came
    EXPECT_EQ(x, -40);
    EXPECT_EQ(y, 700);
    SDL_Renderer* r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(r, nullptr) << SDL_GetError();
    // With the logical size set, SDL reports motion in picture coordinates.
    ASSERT_EQ(SDL_RenderSetLogicalSize(r, 800, 600), 0);
    auto sdl = [&](int X, int Y) {
      SDL_Event e{};
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = SDL_GetWindowID(w);
      e.motion.x = X;
      e.motion.y = Y;
      SDL_PushEvent(&e);
      SDL_Event got{}, any;
      // Keeps only the last motion event, so events queued earlier are not compared.
      while (SDL_PollEvent(&any))
        if (any.type == SDL_MOUSEMOTION) got = any;
      EXPECT_EQ(got.type, SDL_MOUSEMOTION);
      int32_t lx = got.motion.x, ly = got.motion.y;
      SdlClampToPicture(w, lx, ly);
      return TPoint{lx, ly};
    };
    for (const auto& c : win.Cases)
      EXPECT_EQ(sdl(c.wx, c.wy), (TPoint{c.lx, c.ly})) << c.wx << ", " << c.wy;
    // Every few pixels, the bars and beyond the window's edges included.
    int differ = 0;
    // Starts 3 pixels outside each edge and steps 7 down and 5 across, reporting only the first
    // three differences to keep the output short.
    for (int wy = -3; wy < win.Height + 3; wy += 7)
      for (int wx = -3; wx < win.Width + 3; wx += 5) {
        const TPoint ours = DDWindowToPicture(wx, wy, win.Width, win.Height, 800, 600);
        const TPoint theirs = sdl(wx, wy);
        if (!(ours == theirs) && ++differ <= 3)
          ADD_FAILURE() << "at " << wx << ", " << wy << " SDL gives " << theirs.X << ", "
                        << theirs.Y << ", the headless output " << ours.X << ", " << ours.Y;
      }
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
