// The native windows of top-level windows on a real X server, with OpenGL
// and without, drawn and clicked from outside as a user's desktop delivers
// clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/backend/sdl/sdl_core.h"
#include "platform/backend/sdl/sdl_paint.h"
#include "platform/backend/sdl/sdl_video.h"
#include "platform/backend/sdl/xvfb_server.h"
#include "platform/win/user.h"
#include "tests/main/real_clock.h"

// Last: the X headers it brings define names that others use.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

namespace {

// The X window that shows Window now (or its screen's root), or 0.
unsigned long XWindowOf(SDL_Window* Window, bool Root = false) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(Window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return Root ? DefaultRootWindow(info.info.x11.display) : info.info.x11.window;
}

// The colour the X server shows at X, Y of the window that shows Window.
unsigned long ShownColour(SDL_Window* Window, int X, int Y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(Window, &info) || info.subsystem != SDL_SYSWM_X11) return ~0ul;
  XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, X, Y, 1, 1, AllPlanes,
                            ZPixmap);
  if (!image) return ~0ul;
  const unsigned long colour = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return colour;
}

// The window that shows shows what is drawn, and a click a user gives it
// reaches the program, however the window is drawn, whether or not the
// click is what gives it the focus, and whether or not the X server has
// OpenGL:
// - a window once shown stays the window the user sees until it closes. SDL
//   makes a window anew for the kind of drawing it first gets; after it
//   showed, what was sent to it is lost. One drawn before it shows may be
//   made anew then, as nobody has seen it yet.
// - the click that focuses a window counts too. SDL drops a click taken
//   with the focus as its own (on a desktop that focuses on click, every
//   first click; on a busy machine, any click that comes with the focus).
// - a server without OpenGL (a remote display, a bare virtual one) gives a
//   plain window, drawn in software.
// The program takes no events while the test acts, so the focus and the
// click reach it together, as they do from a desktop that focuses on click.
TEST(SdlWindowUnderX, AClickOnTheWindowThatShowsIsTakenWhateverDrawsIt) {
  const std::string xvfb = TXvfbServer::Find();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is not installed";
  auto xdotool = [&](const std::string& Args) {
    return std::system(("xdotool " + Args + " >/dev/null 2>&1").c_str()) == 0;
  };
  enum TDrawing { kSurface, kRenderer };
  const struct {
    const char* Name;
    DWORD Style;
    TDrawing Drawing;
    bool DrawnBeforeShown, ClickFocuses;
  } rows[] = {
      {"the setup's dialog, painted after it shows", WS_CAPTION, kSurface, false, false},
      {"the game's window, drawn after it shows", WS_POPUP, kRenderer, false, false},
      {"a dialog painted before it shows, focused by the click", WS_CAPTION, kSurface, true, true},
      {"a game's window drawn before it shows, focused by the click", WS_POPUP, kRenderer, true,
       true},
  };
  const struct {
    const char* Name;
    std::vector<std::string> Options;
  } servers[] = {
      {"a server with OpenGL", {}},
      {"a server without OpenGL", {"-extension", "GLX"}},
  };
  for (const auto& s : servers) {
    SCOPED_TRACE(s.Name);
    TXvfbServer server;
    server.Options = s.Options;
    ASSERT_TRUE(server.Start(xvfb, "800x600x24")) << server.Failure();
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_TRUE(SdlInstall());
    for (const auto& row : rows) {
      SCOPED_TRACE(row.Name);
      TWindowParams params;
      params.Caption = row.Name;
      params.Style = row.Style;
      params.X = params.Y = 100;
      params.Width = 320;
      params.Height = 200;
      const HWND wnd = CreateWindowHandle(params, DefWindowProcA);
      {
        TSdlVideo video([&] { return SdlWindowOf(wnd); });
        const std::vector<uint32_t> pixels(320 * 200, 0x336699);
        auto draw = [&] {
          if (row.Drawing == kSurface)
            SdlPresentWindowPixels(SdlWindowOf(wnd), pixels.data(), 320, 200);
          else
            video.Present(TDDFrame{320, 200, false, pixels});
        };
        if (row.DrawnBeforeShown) draw();
        ShowWindow(wnd, SW_SHOW);
        SDL_Window* window = SdlWindowOf(wnd);
        ASSERT_NE(window, nullptr);
        const unsigned long shown = XWindowOf(window);
        ASSERT_NE(shown, 0u) << SDL_GetError();
        for (int i = 0; i < 3; ++i) draw();
        EXPECT_EQ(XWindowOf(window), shown) << "the window that showed was replaced";
        EXPECT_TRUE(WaitOnRealClock([&] {
          draw();
          return ShownColour(window, 160, 100) == 0x336699;
        })) << "the window does not show what was drawn: "
            << std::hex << ShownColour(window, 160, 100);

        // Another window has the focus, and what came before is taken.
        ASSERT_TRUE(xdotool("windowfocus --sync " + std::to_string(XWindowOf(window, true))));
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        const std::string id = std::to_string(shown);
        if (row.ClickFocuses) xdotool("windowfocus --sync " + id);
        xdotool("mousemove --window " + id + " 160 100 click 1");
        // Asked after the click, so the click is on its way once it answers.
        xdotool("getmouselocation");
        int clicks = 0;
        WaitOnRealClock([&] {
          SDL_PumpEvents();
          SDL_Event e;
          while (SDL_PollEvent(&e))
            clicks += e.type == SDL_MOUSEBUTTONDOWN && e.button.windowID == SDL_GetWindowID(window);
          return clicks > 0;
        });
        EXPECT_EQ(clicks, 1) << "the click was lost";
      }
      DestroyWindow(wnd);
    }
    SdlUninstall();
  }
}

}  // namespace
