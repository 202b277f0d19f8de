// The game program as it starts, in a window of a virtual X server on the
// real clock: the intro skipped by Esc, the main menu on the screen, and a
// click on OPTIONS, both put on SDL's event queue as the desktop would; and
// the same game on a desktop that changes size under it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "framework/extctrls.h"
#include "framework/forms.h"
#include "framework/sysutils.h"
#include "game/core/enemy_table.h"
#include "game/core/game_fixture.h"
#include "game/core/main_form.h"
#include "game/core/mission_table.h"
#include "game/screens/interface_sprite.h"
#include "platform/backend/sdl/sdl_core.h"
#include "platform/backend/sdl/sdl_video.h"
#include "platform/backend/sdl/xvfb_server.h"
#include "platform/ddraw/ddraw_seam.h"
#include "platform/win/clock.h"
#include "platform/win/library.h"
#include "platform/win/user_seam.h"
#include "programs/startup.h"
#include "tests/under_x.h"

namespace {

// Pixels of the rectangle that are not black, in a picture Width wide.
int Lit(const std::vector<uint32_t>& P, int X0, int Y0, int X1, int Y1, int Width = 800) {
  int n = 0;
  for (int y = Y0; y < Y1; ++y)
    for (int x = X0; x < X1; ++x) n += (P[static_cast<size_t>(y * Width + x)] & 0xFFFFFF) != 0;
  return n;
}

// A folder of the game's own with its options, made the program's folder.
std::string StartGameFolder() {
  const std::string data = std::string(TAL_BIN_DIR) + "/data";
  char pattern[] = "/tmp/tal_screens_x_XXXXXX";
  const std::string folder = mkdtemp(pattern);
  std::filesystem::create_directory_symlink(data, folder + "/data");
  // The audio libraries beside the program, as in the game's own folder.
  for (const char* lib : {"libbass.so", "libbasswma.so"})
    std::filesystem::create_symlink(std::string(TAL_BIN_DIR) + "/" + lib, folder + "/" + lib);
  {
    std::ofstream ini(folder + "/game.INI");
    ini << "[Options]\nUDI=0\nFPS=0\nBrightness=50\nSoundFxLevel=8\nMusicLevel=8\n"
           "RadioVoxLevel=8\nChannels=0\nSplinters=2\nRocketSmoke=1\nControls=1\n"
           "Bumpiness=1\n[Keys]\nLeft=37\nRight=39\nPrimary=17\nSecondary=32\n[User]\n"
           "Status=2\n[Table]\n";
    for (int i = 1; i <= 10; ++i) ini << "n" << i << "=Ace\ns" << i << "=" << 100 * i << "\n";
    ini << "[TT]\n";
    for (int i = 1; i <= 100; ++i) ini << "t" << i << "=0\n";
    ini << "[eB]\ne=" << std::string(38, '0') << "\n";
  }
  SetProgramFolder(folder);
  return folder;
}

// The game as it starts, on a virtual X server of Screen, in a folder of its
// own. The test looks in every 50 ms (the game's own clocks run the intro):
// Esc skips the intro at its second picture, and from the faded-in main menu
// on, Step is called with the game's window until it answers true (or 150 s
// pass). Check runs while the game still exists.
void PlayUnderX(const std::string& Screen, TXvfbServer& Server,
                const std::function<bool(SDL_Window*)>& Step, const std::function<void()>& Check) {
  const std::string data = std::string(TAL_BIN_DIR) + "/data";
  ASSERT_TRUE(FileExists(data + "/graphic/data.dan")) << data << " holds no archives";
  StartGameX(Server, Screen);
  if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped()) return;
  const std::string folder = StartGameFolder();
  {
    TApplicationScope scope;
    ASSERT_TRUE(StartPlatform(dbGame));
    SdlVideo()->KeepReadback = true;
    auto* form = game_test::CreateGameFromItsStart();
    const uint64_t start = ClockSource().Microseconds() / 1000;
    bool inMenu = false;
    auto* watch = new TTimer(form);
    watch->SetInterval(50);
    watch->SetOnTimer([&](TObject*) {
      SDL_Window* window = SdlWindowOf(form->Handle());
      const uint64_t elapsed = ClockSource().Microseconds() / 1000 - start;
      if (!window || elapsed > 150000) {
        Application->Terminate();
      } else if (GameState == "intro2") {
        SdlPushKey(window, SDL_SCANCODE_ESCAPE, true);
        SdlPushKey(window, SDL_SCANCODE_ESCAPE, false);
      } else if (inMenu ||
                 (GameState == "mainmenu" && ScreenFadeStep <= 0 && ScreenFadeLevel >= 50)) {
        // Faded in and drawn since: the picture on the screen is the menu.
        inMenu = true;
        if (Step(window)) Application->Terminate();
      }
    });
    watch->SetEnabled(true);
    Application->Run();
    Check();
    for (const TRecordedMessageBox& box : TakeRecordedMessageBoxes())
      ADD_FAILURE() << "message box shown: [" << box.Caption << "] " << box.Text;

    StopPlatform();
  }
  SetProgramFolder("");
  std::filesystem::remove_all(folder);
}

TEST(ScreensUnderX, EscSkipsTheIntroAndAClickOpensTheOptions) {
  enum { kClick, kWaitOptions, kDone } phase = kClick;
  int menuLit = 0, buttonLit = 0, readWidth = 0;
  TXvfbServer server;
  PlayUnderX(
      "800x600x24", server,
      [&](SDL_Window* Window) {
        if (phase == kClick) {
          const auto& shown = SdlVideo()->Readback();
          readWidth = SdlVideo()->ReadbackWidth();
          if (readWidth == 800 && SdlVideo()->ReadbackHeight() == 600) {
            menuLit = Lit(shown, 0, 0, 800, 600);
            const TInterFaceSprite* b = MenuButtons[3];
            buttonLit = Lit(shown, static_cast<int>(b->X), static_cast<int>(b->Y),
                            static_cast<int>(b->X) + b->Width, static_cast<int>(b->Y) + b->Height);
          }
          SdlPushClick(Window, static_cast<int>(MenuButtons[3]->X) + MenuButtons[3]->Width / 2,
                       static_cast<int>(MenuButtons[3]->Y) + MenuButtons[3]->Height / 2);
          phase = kWaitOptions;
        } else if (phase == kWaitOptions && GameState == "options") {
          phase = kDone;
        }
        return phase == kDone;
      },
      [&] {
        EXPECT_EQ(phase, kDone) << "ended in " << GameState;
        EXPECT_EQ(readWidth, 800);
        EXPECT_GT(menuLit, 800 * 600 / 2) << "the menu's backdrop is on the screen";
        EXPECT_GT(buttonLit, 0);
        EXPECT_TRUE(MenuButtons[8] && MenuButtons[8]->Visible);
      });
}

// The game full screen on a 1280 x 1024 desktop that the user sets to
// 1024 x 768 and back: the window follows the desktop each time, the picture
// stays whole with its aspect (bars above and below on the taller desktop,
// none on the 4:3 one), and a click lands on the picture by the scale it is
// shown at.
TEST(ScreensUnderX, TheWindowFollowsTheDesktopWhenItChangesSize) {
  // What the window showed: its size, its lit pixels on the picture and on
  // the bars beside it.
  struct TShown {
    int Width = 0, Height = 0, WindowWidth = 0, WindowHeight = 0;
    int Picture = 0, Bars = -1;
    TRect Rect;
  };
  auto look = [](SDL_Window* Window) {
    TShown s;
    s.Width = SdlVideo()->ReadbackWidth();
    s.Height = SdlVideo()->ReadbackHeight();
    SDL_GetWindowSize(Window, &s.WindowWidth, &s.WindowHeight);
    s.Rect = DDPictureInWindow(s.Width, s.Height, 800, 600);
    const auto& p = SdlVideo()->Readback();
    if (p.size() != static_cast<size_t>(s.Width) * static_cast<size_t>(s.Height)) return s;
    s.Picture = Lit(p, s.Rect.Left, s.Rect.Top, s.Rect.Right, s.Rect.Bottom, s.Width);
    s.Bars = Lit(p, 0, 0, s.Width, s.Height, s.Width) - s.Picture;
    return s;
  };
  auto shows = [](int Width, int Height) {
    return SdlVideo()->ReadbackWidth() == Width && SdlVideo()->ReadbackHeight() == Height;
  };
  enum { kLarge, kWaitSmaller, kWaitOptions, kWaitBack, kDone } phase = kLarge;
  TShown large, small, back;
  bool resized = false, restored = false;
  TXvfbServer server;
  PlayUnderX(
      "1280x1024x24", server,
      [&](SDL_Window* Window) {
        switch (phase) {
          case kLarge:
            if (shows(1280, 1024)) {
              large = look(Window);
              resized = server.SetScreenSize(1024, 768);
              phase = kWaitSmaller;
            }
            break;
          case kWaitSmaller:
            if (shows(1024, 768)) {
              small = look(Window);
              // OPTIONS, where the picture shows it now.
              const TInterFaceSprite* b = MenuButtons[3];
              const TRect r = DDPictureInWindow(1024, 768, 800, 600);
              auto on = [](double V, int From, int To, int Size) {
                return From + static_cast<int>(V * (To - From) / Size);
              };
              SdlPushClick(Window, on(b->X + b->Width / 2.0, r.Left, r.Right, 800),
                           on(b->Y + b->Height / 2.0, r.Top, r.Bottom, 600));
              phase = kWaitOptions;
            }
            break;
          case kWaitOptions:
            if (GameState == "options") {
              restored = server.SetScreenSize(1280, 1024);
              phase = kWaitBack;
            }
            break;
          case kWaitBack:
            if (shows(1280, 1024)) {
              back = look(Window);
              phase = kDone;
            }
            break;
          case kDone:
            break;
        }
        return phase == kDone;
      },
      [&] {
        EXPECT_EQ(phase, kDone) << "ended in " << GameState;
        EXPECT_TRUE(resized);
        EXPECT_TRUE(restored);
        for (const TShown* s : {&large, &small, &back}) {
          SCOPED_TRACE(testing::Message() << s->Width << " x " << s->Height);
          EXPECT_EQ(s->WindowWidth, s->Width);
          EXPECT_EQ(s->WindowHeight, s->Height);
          const int half = (s->Rect.Right - s->Rect.Left) * (s->Rect.Bottom - s->Rect.Top) / 2;
          EXPECT_GT(s->Picture, half) << "the picture is on the screen";
          EXPECT_EQ(s->Bars, 0) << "nothing is drawn beside the picture";
        }
        EXPECT_EQ(large.Rect, (TRect{0, 32, 1280, 992}));
        EXPECT_EQ(small.Rect, (TRect{0, 0, 1024, 768}));
        EXPECT_EQ(back.Rect, large.Rect);
      });
}

// A game run after another in the same process starts from the intro as a
// program that has just started: whatever screen, fade or records the first
// one ended on decides nothing for the second.
TEST(ScreensUnderX, AGameAfterAnotherInOneProcessStartsFromTheIntro) {
  TXvfbServer server;
  // The first game ends on the options screen.
  bool clicked = false;
  PlayUnderX(
      "800x600x24", server,
      [&](SDL_Window* Window) {
        if (!clicked)
          SdlPushClick(Window, static_cast<int>(MenuButtons[3]->X) + MenuButtons[3]->Width / 2,
                       static_cast<int>(MenuButtons[3]->Y) + MenuButtons[3]->Height / 2);
        clicked = true;
        return GameState == "options";
      },
      [&] { ASSERT_EQ(GameState, "options"); });
  if (HasFatalFailure() || IsSkipped()) return;
  // The second one shows its intro, and Esc brings its main menu.
  bool inMenu = false;
  PlayUnderX(
      "800x600x24", server,
      [&](SDL_Window*) {
        inMenu = GameState == "mainmenu";
        return true;
      },
      [&] { EXPECT_TRUE(inMenu) << "ended in " << GameState; });
}

}  // namespace
