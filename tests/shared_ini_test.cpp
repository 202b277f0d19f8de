// The game and the setup program in one folder, each with game.INI read at
// its start, each saving while the other runs: neither undoes an option the
// other changed, whichever saves first.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "framework/inifiles.h"
#include "game/core/game_fixture.h"
#include "game/options/game_options.h"
#include "platform/win/user_seam.h"
#include "setup/options_dialog.h"
#include "setup/setup_resources.h"

namespace {

// Both programs' keys, none at its default.
const char kBothPrograms[] =
    "[Options]\r\nUDI=1\r\nFPS=0\r\nRocketSmoke=0\r\nBrightness=40\r\nSoundFxLevel=7\r\n"
    "MusicLevel=6\r\nRadioVoxLevel=5\r\nChannels=0\r\nSplinters=1\r\nControls=3\r\n"
    "Bumpiness=0\r\n[Keys]\r\nLeft=65\r\nRight=68\r\nPrimary=17\r\nSecondary=18\r\n"
    "[User]\r\nStatus=4\r\n";

TEST(SharedIni, TheGameAndTheSetupKeepEachOthersOptions) {
  game_test::GameFixture game;
  RegisterSetupResources();
  const struct {
    const char* What;
    std::function<void(TForm1&)> Setup;  // the setup's changes before its save
    std::function<void()> Game;          // the game's before it exits
    std::function<void(TOptionValues&)> Want;
    std::function<void()> GameEarlier = {};  // the game's changes and save before either
  } cases[] = {
      {"the setup saves stereo while the game sits at its main menu",
       [](TForm1& f) { f.BitBtn9Click(nullptr); }, [] {},
       [](TOptionValues& v) { v[okChannels] = 1; }},
      {"each changes options of its own",
       [](TForm1& f) {
         f.BitBtn6Click(nullptr);  // FPS on
         f.CoolTrackBar3->SetPosition(2);
         f.BitBtn8Click(nullptr);
         for (WORD k : {WORD{'A'}, WORD{'D'}, WORD{'J'}, WORD{'K'}}) f.FormKeyDown(&f, k, {});
       },
       [] {
         GameOptions.Brightness = 64;
         GameOptions.Controls = GameOptions.SavedControls = 2;
       },
       [](TOptionValues& v) {
         v[okFPS] = 1;
         v[okMusicLevel] = 2;
         v[okLeft] = 'A';
         v[okRight] = 'D';
         v[okPrimary] = 'J';
         v[okSecondary] = 'K';
         v[okBrightness] = 64;
         v[okControls] = 2;
       }},
      {"the game saves its options as the player clears the top ten, then the setup changes one",
       [](TForm1& f) { f.CoolTrackBar1->SetPosition(30); }, [] {},
       [](TOptionValues& v) { v[okBrightness] = 30; },
       [] {
         GameOptions.Brightness = 64;
         ClearRecords();
       }},
  };
  for (const auto& c : cases) {
    for (bool setupFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.What << (setupFirst ? ", setup first" : ", game first"));
      game.WriteIni(kBothPrograms);
      const TOptionValues start = ReadOptionValues(game.Ini());
      game_test::ResetGame();
      LoadIniFile();  // the game starts
      auto setup = std::make_unique<TForm1>(nullptr);
      setup->FormCreate(nullptr);  // the setup starts
      if (c.GameEarlier) c.GameEarlier();
      auto setupSaves = [&] {
        c.Setup(*setup);
        setup->SaveIniFile();
      };
      auto gameExits = [&] {
        c.Game();
        AbsoluteClose();
      };
      if (setupFirst) {
        setupSaves();
        gameExits();
      } else {
        gameExits();
        setupSaves();
      }
      TOptionValues expected = start;
      c.Want(expected);
      EXPECT_EQ(ReadOptionValues(game.Ini()), expected);
      EXPECT_EQ(ReadIniValue("User", "Status"), "4");
      for (const auto& b : TakeRecordedMessageBoxes()) ADD_FAILURE() << b.Caption << ": " << b.Text;
    }
  }
}

}  // namespace
