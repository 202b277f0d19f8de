// A data folder whose wave archive is missing, replaced by a folder or
// damaged, or a program folder without the audio library: the game says so
// once at start-up and is played through a level in silence, without another
// box. Headless, on the virtual clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "framework/forms.h"
#include "game/core/main_form.h"
#include "game/screens/screen_kit.h"
#include "platform/win/codepage.h"
#include "platform/win/user_seam.h"
#include "tests/game/game_harness.h"
#include "tests/game/pilot.h"

namespace {

namespace fs = std::filesystem;

enum TDamage { dmNone, dmMissing, dmFolder, dmCut, dmNoAudioLibrary };

struct TCase {
  const char* Name;
  const char* Archive;  // in data/sound, or the audio library
  TDamage Damage;
  const char* Box;  // the start-up box, UTF-8; "" for none
};

void PrintTo(const TCase& C, std::ostream* Out) {
  *Out << C.Name;
}

// A program folder beside the generated data, with data/sound of its own
// where the case's archive is damaged.
std::string MakeFolder(const TCase& C) {
  const fs::path folder = fs::temp_directory_path() / ("tal_missing_sounds_" + std::string(C.Name) +
                                                       "_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "data" / "sound");
  const fs::path data = GameDataDir();
  for (const char* sub : {"graphic", "music"})
    fs::create_directory_symlink(data / sub, folder / "data" / sub);
  for (const char* archive : {"snd.tor", "vc.tor"}) {
    const fs::path to = folder / "data" / "sound" / archive;
    if (C.Damage == dmNone || std::string(archive) != C.Archive) {
      fs::create_symlink(data / "sound" / archive, to);
      continue;
    }
    if (C.Damage == dmFolder) fs::create_directory(to);
    if (C.Damage == dmCut) {
      // Its header and the start of its first wave: the file is there, and
      // every sound the level asks for is lost.
      fs::copy_file(data / "sound" / archive, to);
      fs::resize_file(to, 100);
    }
  }
  // MakeGameFolder links the audio library beside the program, as it ships.
  const std::string dir = MakeGameFolder(folder.string(), false);
  if (C.Damage == dmNoAudioLibrary) fs::remove(fs::path(dir) / C.Archive);
  return dir;
}

class MissingSounds : public testing::TestWithParam<TCase> {};

TEST_P(MissingSounds, OneBoxAtStartUpThenALevelInSilence) {
  const TCase& c = GetParam();
  const std::string dir = MakeFolder(c);
  TPilot::TPlan plan;
  plan.Mission = 1;
  TPilot pilot(plan, TGameRun::FrameMs);
  TGameRun run(dir, 20261210);
  // The boxes the application would show for errors raised in a frame. They
  // end the run after a few: a frame that raises never reaches the pace that
  // moves the virtual clock, so the same frame would raise for ever.
  std::vector<std::string> raised;
  Application->OnException = [&](TObject*, const std::exception& E) {
    raised.push_back(ShownUtf8(E.what()));
    if (raised.size() == 5) Application->Terminate();
  };

  // The sounds that were found and played, from either list.
  int effects = 0, voices = 0;
  OnScreenSound = [&](const std::string& Name, int32_t, int32_t) {
    (Name.find('b') == 1 && std::isdigit(static_cast<unsigned char>(Name[0])) ? voices : effects)++;
  };
  std::string last;
  bool levelDone = false;
  run.Play(
      [&] {
        pilot.Step();
        if (GameState == "levelcomplete" && last == "game") {
          levelDone = true;
          Application->Terminate();
        }
        last = GameState;
      },
      10 * 60 * 1000);
  OnScreenSound = nullptr;

  EXPECT_TRUE(levelDone) << "still in \"" << GameState << "\" after " << run.ElapsedMs() / 1000
                         << " s";
  std::vector<std::string> boxes;
  for (const auto& b : TakeRecordedMessageBoxes()) boxes.push_back(ShownUtf8(b.Text));
  boxes.insert(boxes.end(), raised.begin(), raised.end());
  if (*c.Box)
    EXPECT_EQ(boxes, std::vector<std::string>{c.Box});
  else
    EXPECT_EQ(boxes, std::vector<std::string>{});
  // The same play with every archive there sounds both lists, so the runs
  // without one did ask for its sounds.
  if (c.Damage == dmNone) {
    EXPECT_GT(effects, 0);
    EXPECT_GT(voices, 0);
  }
  fs::remove_all(dir);
}

const TCase kCases[] = {
    {"AllThere", "", dmNone, ""},
    {"EffectsMissing", "snd.tor", dmMissing, "Не найден файл \"snd.tor\" !!!"},
    {"EffectsAFolder", "snd.tor", dmFolder, "Не найден файл \"snd.tor\" !!!"},
    {"EffectsCut", "snd.tor", dmCut, "Повреждён файл \"snd.tor\" !!!"},
    {"VoicesMissing", "vc.tor", dmMissing, "Не найден файл \"vc.tor\" !!!"},
    {"VoicesAFolder", "vc.tor", dmFolder, "Не найден файл \"vc.tor\" !!!"},
    {"VoicesCut", "vc.tor", dmCut, "Повреждён файл \"vc.tor\" !!!"},
    // Every change of music finds the player not ready.
    {"NoAudioLibrary", "libbass.so", dmNoAudioLibrary, "BASS.DLL is not loaded."},
};

INSTANTIATE_TEST_SUITE_P(Archives, MissingSounds, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TCase>& I) { return I.param.Name; });

}  // namespace
