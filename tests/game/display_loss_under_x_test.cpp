// The game losing its display with a top-ten name being typed: the X server
// goes away under the real backend, and the program ends for it as it does
// at run time (its handler of the broken connection, WM_ENDSESSION, the end
// at once), with boxes real as the program shows them. The game runs in a
// copy of this test program, since it ends with its display; the test kills
// its own X server once the game stands where the row wants it, which the
// copy says in a file, or which the screen shows (the save's box).
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/extctrls.h"
#include "framework/forms.h"
#include "framework/inifiles.h"
#include "framework/scope_exit.h"
#include "game/core/game_fixture.h"
#include "game/core/main_form.h"
#include "platform/backend/sdl/sdl_core.h"
#include "platform/backend/sdl/sdl_ending.h"
#include "platform/backend/sdl/sdl_ending_seam.h"
#include "platform/backend/sdl/xvfb_server.h"
#include "platform/win/clock.h"
#include "platform/win/library.h"
#include "platform/win/user_seam.h"
#include "programs/startup.h"
#include "setup/testprog/x_screenshot.h"
#include "tests/game/game_harness.h"
#include "tests/main/test_program.h"
#include "tests/under_x.h"

namespace {

namespace fs = std::filesystem;

// Where the game stands when its display goes.
enum TWhen {
  wTyping,            // a name being typed
  wTypingUnwritable,  // the same, with game.INI made a folder: its save fails
  wSaveBoxUp,         // the name entered, its save failed, and the box telling so is up
};

// What the test tells the copy of itself that runs the game.
constexpr char kFolderVariable[] = "TAL_DISPLAY_LOSS_FOLDER";
constexpr char kWhenVariable[] = "TAL_DISPLAY_LOSS_WHEN";
// Written by the game once it stands where the row wants it.
constexpr char kReadyFile[] = "ready";
// The title the game takes just before its save's box, so that the box's
// caption tells it from the game's window, which shows the title too. The
// window takes it only when the loop runs, and the box holds the loop.
constexpr char kBoxCaption[] = "Taloren: Ostrime, saving";
constexpr char kBoxProcessStarted[] = "a box process started\n";
constexpr char kDisplayWent[] = "The display went away";
constexpr char kSaveFailed[] = "Unable to write to";

// A table that a score of 500 enters at row 6, above Ace6's older 500.
std::string Ini() {
  std::ostringstream s;
  s << "[Options]\nUDI=0\nFPS=0\nBrightness=50\nSoundFxLevel=0\nMusicLevel=0\n"
       "RadioVoxLevel=0\nChannels=0\nSplinters=2\nRocketSmoke=1\nControls=1\nBumpiness=1\n"
       "[Keys]\nLeft=37\nRight=39\nPrimary=17\nSecondary=32\n[User]\nStatus=2\n[Table]\n";
  for (int i = 1; i <= 10; ++i)
    s << "n" << i << "=Ace" << i << "\ns" << i << "=" << 1100 - 100 * i << "\n";
  return s.str();
}

std::string ReadAll(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Count(const std::string& Text, const std::string& What) {
  size_t n = 0;
  for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1)) ++n;
  return n;
}

void NoteBoxProcess() {
  (void)!write(STDERR_FILENO, kBoxProcessStarted, sizeof kBoxProcessStarted - 1);
}

// The game, run on its own by the test below: through the intro into the
// main menu, where a game ends with a score for the top ten, as the game's
// own end of play does, and the player types a name.
TEST(DisplayLossUnderX, DISABLED_TheGameLosesItsDisplay) {
  const char* folder = std::getenv(kFolderVariable);
  const char* when_text = std::getenv(kWhenVariable);
  if (!folder || !when_text) GTEST_SKIP() << "run by DisplayLossUnderX's test";
  const auto when = static_cast<TWhen>(std::atoi(when_text));
  const fs::path ini = fs::path(folder) / "game.INI";
  unsetenv(kMessageBoxesVariable);
  SetProgramFolder(std::string(folder) + "/");

  TApplicationScope scope;
  ASSERT_TRUE(StartPlatform(dbGame));
  SdlSetBoxProcessHook(NoteBoxProcess);
  TMainForm* form = game_test::CreateGameFromItsStart();
  ASSERT_FALSE(form->StartUpFailed);

  bool done = false;
  uint64_t escaped = 0;
  auto* watch = new TTimer(form);
  watch->SetInterval(50);
  watch->SetOnTimer([&](TObject*) {
    if (done) return;
    const uint64_t now = ClockSource().Microseconds() / 1000;
    // Esc skips the intro once its pictures listen for it.
    if (GameState != "mainmenu") {
      SDL_Window* window = SdlWindowOf(form->Handle());
      if (window && now - escaped >= 500) {
        escaped = now;
        SdlPushKey(window, SDL_SCANCODE_ESCAPE, true);
        SdlPushKey(window, SDL_SCANCODE_ESCAPE, false);
      }
      return;
    }
    done = true;
    Player.Score = 500;
    GoToMainMenu();
    if (GameState != "topranks") {
      ADD_FAILURE() << "no name entry opened for a score of 500";
      Application->Terminate();
      return;
    }
    form->Edit1->SetText("Ann");
    if (when != wTyping) {
      fs::remove(ini);
      fs::create_directory(ini);
    }
    if (when == wSaveBoxUp) {
      Application->SetTitle(kBoxCaption);
      EndNameEntry(neReturn);  // as Return does; its box holds the loop
      return;
    }
    std::ofstream(fs::path(folder) / kReadyFile).flush();
  });
  Application->Run();
  ADD_FAILURE() << "the game's loop ended; the display never went";
  std::fflush(stdout);
  std::_Exit(0);
}

// The X server goes away while a top-ten name is being typed: the game ends
// with the failure status, saying so once, and enters the name as typed so
// far, as every ending does. Rows beside it: a save that fails then is told
// on standard error and nobody is asked (the program starts no box for a
// display that went); a name already entered whose save's box is up when the
// display goes is not entered again by the ending (game.INI, writable again
// by then, is as it was). Ending for the display is asserted, with a
// deadline only a hang misses; the time it took is printed.
TEST(DisplayLossUnderX, ANameBeingTypedIsEnteredOnceAndNobodyIsAsked) {
  ASSERT_TRUE(fs::exists(GameDataDir() + "/graphic/data.dan")) << "no data folder";
  const struct {
    const char* What;
    TWhen When;
    size_t SaveFailures;  // lines on standard error
  } cases[] = {
      {"a name being typed", wTyping, 0},
      {"a name being typed whose save fails", wTypingUnwritable, 1},
      {"a name entered whose save's box is up", wSaveBoxUp, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TXvfbServer server;
    StartGameX(server);
    if (HasFatalFailure() || IsSkipped()) return;
    if (!XHasCoreFonts(server.Display()))
      GTEST_SKIP() << "the X server has no core fonts to draw a box with (xfonts-base)";

    const std::string folder = MakeGameFolder(
        (fs::temp_directory_path() /
         ("tal_display_loss_" + std::to_string(getpid()) + "_" + std::to_string(c.When)))
            .string(),
        true);
    const TScopeExit clean([&] { fs::remove_all(folder); });
    const fs::path ini = fs::path(folder) / "game.INI";
    std::ofstream(ini, std::ios::binary) << Ini();
    setenv(kFolderVariable, folder.c_str(), 1);
    setenv(kWhenVariable, std::to_string(c.When).c_str(), 1);

    // The test acts on what the game says or shows, never after a set time.
    bool stopped = false;
    std::chrono::steady_clock::time_point stopped_at;
    SetTestProgramWaitHook([&](pid_t) {
      if (stopped) return;
      XTopWindow box;
      if (c.When == wSaveBoxUp ? !XFindTopWindow(server.Display(), kBoxCaption, box)
                               : !fs::exists(fs::path(folder) / kReadyFile))
        return;
      // The player frees the file while the box tells of the failure.
      if (c.When == wSaveBoxUp) {
        fs::remove(ini);
        std::ofstream(ini, std::ios::binary) << Ini();
      }
      server.Stop();
      stopped = true;
      stopped_at = std::chrono::steady_clock::now();
    });
    const TScopeExit unhook([] { SetTestProgramWaitHook(nullptr); });
    const TTestProgramRun run =
        RunThisTestProgram("DisplayLossUnderX.DISABLED_TheGameLosesItsDisplay", 300);
    ASSERT_TRUE(stopped) << "the game never stood where the row wants it:\n" << run.Output;
    ASSERT_TRUE(run.Ended) << "the game did not end:\n" << run.Output;
    std::printf(
        "%s: ended %.2f s after the display went\n", c.What,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_at).count());
    EXPECT_EQ(run.ExitCode, kDisplayLostStatus) << run.Output;
    EXPECT_EQ(Count(run.Output, kDisplayWent), 1u) << run.Output;
    EXPECT_EQ(Count(run.Output, kSaveFailed), c.SaveFailures) << run.Output;
    // Only the save's box, up before the display went, may have had one.
    if (c.When != wSaveBoxUp) {
      EXPECT_EQ(Count(run.Output, kBoxProcessStarted), 0u)
          << "a box was tried on the display that went:\n"
          << run.Output;
    }

    switch (c.When) {
      case wTyping: {
        const TMemIniFile saved(ini.string());
        EXPECT_EQ(saved.ReadString("Table", "n6", ""), "Ann") << ReadAll(ini);
        EXPECT_EQ(saved.ReadString("Table", "s6", ""), "500");
        EXPECT_EQ(saved.ReadString("Table", "n7", ""), "Ace6");
        EXPECT_EQ(saved.ReadString("Table", "n10", ""), "Ace9");
        break;
      }
      case wTypingUnwritable:
        EXPECT_TRUE(fs::is_directory(ini));
        break;
      case wSaveBoxUp:
        EXPECT_EQ(ReadAll(ini), Ini());
        break;
    }
  }
}

}  // namespace
