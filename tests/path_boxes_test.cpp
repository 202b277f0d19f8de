// Every box of either program that shows a path, with the programs in a
// folder whose name is not ASCII: the box reads the path as the shell prints
// it. The boxes are the recorded ones, as the user would have read them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/draw/pictures.h"
#include "engine/sound/wavelist.h"
#include "framework/classes.h"
#include "framework/forms.h"
#include "framework/inifiles.h"
#include "game/core/main_form.h"
#include "music/bass_player.h"
#include "music/rt_bass.h"
#include "platform/backend/headless/headless_audio.h"
#include "platform/backend/headless/headless_core.h"
#include "platform/backend/headless/headless_input.h"
#include "platform/win/codepage.h"
#include "platform/win/ipc.h"
#include "platform/win/library.h"
#include "platform/win/user_seam.h"
#include "setup/options_dialog.h"
#include "setup/setup_resources.h"

namespace {

namespace fs = std::filesystem;

// Written in binary, so the bytes land as given: the "\r\n" of a settings row is not rewritten on
// the way.
void Write(const fs::path& File, const std::string& Bytes) {
  std::ofstream(File, std::ios::binary) << Bytes;
}

// What the framework does with an error that reaches the program's loop.
void Shown(const std::function<void()>& Step) {
  // Only a std::exception is caught and shown; anything else escapes the step and fails the test
  // on its own.
  try {
    Step();
  } catch (const std::exception& e) {
    Application->ShowException(e);
  }
}

// One box per row: Show makes the faulty file or folder under Dir, triggers the box, and returns
// the text expected in it.
struct TRow {
  const char* What;
  // Shows the box with the program folder Dir (ending in '/'), and gives
  // the text the user should read, in UTF-8.
  std::function<std::string(const std::string& Dir)> Show;
  // When false, only the first expected.size() bytes of the box are compared, for boxes whose text
  // goes on after the path.
  bool WholeText = true;  // else the box starts with it
};

const TRow kRows[] = {
    {"a settings file that cannot be written (both programs)",
     [](const std::string& Dir) {
       // A folder in place of the settings file makes every write to that name fail, while the
       // path in the box stays the file's.
       fs::create_directory(Dir + "game.INI");
       Shown([&] { TIniFile(Dir + "game.INI").WriteString("Options", "FPS", "1"); });
       return "Unable to write to " + Dir + "game.INI";
     }},
    {"a settings file read whole that cannot be written back",
     [](const std::string& Dir) {
       fs::create_directory(Dir + "game.INI");
       // The file is read whole first, so the failure comes only at UpdateFile, when the contents
       // are written back.
       Shown([&] { TMemIniFile(Dir + "game.INI").UpdateFile(); });
       return "Unable to write to " + Dir + "game.INI";
     }},
    {"a file that does not open",
     [](const std::string& Dir) {
       Shown([&] { TFileStream(Dir + "none.tor", fmOpenRead); });
       return "Cannot open file \"" + Dir + "none.tor\". No such file or directory";
     }},
    {"a file that cannot be made",
     [](const std::string& Dir) {
       Shown([&] { TFileStream(Dir + "no folder/new.tor", fmCreate); });
       return "Cannot create file \"" + Dir + "no folder/new.tor\". No such file or directory";
     }},
    {"a damaged wave archive",
     [](const std::string& Dir) {
       Write(Dir + "snd.tor", "not an archive");
       Shown([&] { TWaveCollection(nullptr).LoadFromFile(Dir + "snd.tor"); });
       return "Invalid stream format in " + Dir + "snd.tor";
     }},
    {"a damaged picture archive",
     [](const std::string& Dir) {
       Write(Dir + "data.dan", "not an archive");
       Shown([&] { TPictureCollection().LoadFromFile(Dir + "data.dan"); });
       return "Invalid stream format in " + Dir + "data.dan";
     }},
    {"the setup's settings that cannot be read",
     [](const std::string& Dir) {
       fs::create_directory(Dir + "game.INI");
       // Not wrapped in Shown: FormCreate shows this box itself, so a box recorded here comes from
       // the setup's own handling.
       TForm1(nullptr).FormCreate(nullptr);
       return "The settings file \"" + Dir +
              "game.INI\" could not be read; the default options are shown.";
     }},
    {"the game's settings that cannot be read",
     [](const std::string& Dir) {
       fs::create_directory(Dir + "game.INI");
       LoadIniFile();
       return "The settings file \"" + Dir + "game.INI\" could not be read;";
     },
     false},
    {"the setup's damaged settings",
     [](const std::string& Dir) {
       // A value that is not a number in an existing file, as opposed to a file that cannot be
       // read at all.
       Write(Dir + "game.INI", "[Options]\r\nBrightness=bright\r\n");
       TForm1(nullptr).FormCreate(nullptr);
       return "Some settings in \"" + Dir + "game.INI\" could not be used";
     },
     false},
    {"the game's music file that does not play",
     [](const std::string& Dir) {
       // The audio library from beside the built programs.
       SetProgramFolder(std::string(TAL_BIN_DIR) + "/");
       {
         // The player lives in its own block so that it is destroyed before the audio libraries
         // are freed below.
         TBASSPlayer player(nullptr);
         player.OpenFile(Dir + "menu.mp3");
       }
       RT_bass::FreeBASS();
       RT_BASSWMA::FreeBASSWMA();
       return "Invalid stream file(" + Dir + "menu.mp3) !\r\n(error code: 2)";
     }},
};

const struct {
  const char* What;
  const char* Name;
} kFolders[] = {
    {"Cyrillic", "Игра Ёжик"},
    {"accented Latin", "Café Ñandú à l'été"},
};

TEST(PathBoxes, EveryBoxShowsItsPathAsTheShellPrintsIt) {
  const fs::path root =
      fs::temp_directory_path() / ("tal_path_boxes_" + std::to_string(::getpid()));
  // Every row runs under every folder name, 10 rows by 2 folders, each a run of its own.
  for (const auto& folder : kFolders)
    for (const TRow& row : kRows) {
      SCOPED_TRACE(std::string(folder.What) + ": " + row.What);
      // Emptied before each row, so a folder or file left by one row (a game.INI folder, say)
      // cannot make the next one's box.
      fs::remove_all(root);
      const std::string dir = (root / folder.Name).string() + "/";
      fs::create_directories(dir);
      std::vector<std::string> shown;
      {
        // Each row gets a fresh application and headless backends; the installs come before Show
        // and are undone in reverse after it.
        TApplicationScope app;
        Application->SetTitle("Taloren Setup programm");
        HeadlessInstall(1000);
        HeadlessInstallInput();
        HeadlessInstallAudio();
        // The process id keeps this run's names apart from those of other test processes.
        SetIpcNamespace("tal" + std::to_string(::getpid()) + "_paths_");
        RegisterSetupResources();
        SetProgramFolder(dir);
        const std::string expected = row.Show(dir);
        // Each recorded text is converted with ShownUtf8 before comparing, and exactly one box is
        // expected per row.
        for (const auto& b : TakeRecordedMessageBoxes()) shown.push_back(ShownUtf8(b.Text));
        EXPECT_EQ(shown.size(), 1u);
        for (const std::string& text : shown)
          if (row.WholeText)
            EXPECT_EQ(text, expected);
          else
            EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
        // Reset before the scope ends, so the next row or test does not inherit this row's folder
        // or namespace.
        SetProgramFolder("");
        SetIpcNamespace("");
        UninstallHeadlessAudio();
        HeadlessUninstall();
      }
    }
  // Only the last row's folder is still there; each earlier one was removed at the start of the
  // next row.
  fs::remove_all(root);
}

}  // namespace
