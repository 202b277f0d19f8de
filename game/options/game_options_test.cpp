#include "game/options/game_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "framework/inifiles.h"
#include "framework/sysutils.h"
#include "platform/win/profile_seam.h"

namespace {

namespace fs = std::filesystem;

class GameOptionsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tal_options_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "game.INI").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& Text) { std::ofstream(file_, std::ios::binary) << Text; }
  std::string Contents() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string file_;
};

// The table's defaults are the record's starting values, so the setup
// program's first choices and the game's fallback can never drift apart.
TEST(GameOptions, DefaultsTableIsTheRecordsStartingValues) {
  TGameOptions o;
  TGameKeys k;
  o.UDI = true;  // the flags 0/1 rule must clear it from the table's 0
  o.FPS = true;
  ApplyOptionValues(DefaultOptionValues(), o, k);
  TGameOptions fresh;
  EXPECT_EQ(OptionValuesOf(o, k), OptionValuesOf(fresh, TGameKeys{}));
  EXPECT_EQ(o.Brightness, 50);
  EXPECT_EQ(o.SoundFxLevel, 8);
  EXPECT_EQ(o.MusicLevel, 8);
  EXPECT_EQ(o.RadioVoxLevel, 8);
  EXPECT_EQ(o.Channels, 0);
  EXPECT_EQ(o.Splinters, 2);
  EXPECT_TRUE(o.RocketSmoke);
  EXPECT_EQ(o.Controls, 1);
  EXPECT_EQ(o.SavedControls, 1);
  EXPECT_EQ(o.Bumpiness, 1);
  EXPECT_FALSE(o.UDI);
  EXPECT_FALSE(o.FPS);
  EXPECT_TRUE(o.Asteroids);
  EXPECT_TRUE(o.PageFlip);
  EXPECT_EQ(k.Left, 37);
  EXPECT_EQ(k.Right, 39);
  EXPECT_EQ(k.Primary, 32);
  EXPECT_EQ(k.Secondary, 16);
}

TEST_F(GameOptionsFile, MissingFileReadsAsDefaults) {
  EXPECT_EQ(ReadOptionValues(file_), DefaultOptionValues());
  EXPECT_EQ(ReadOptionValues((dir_ / "none" / "game.INI").string()), DefaultOptionValues());
}

TEST_F(GameOptionsFile, UnusableKeysTakeTheirDefaultAndAreNamedMissingOnesAreNot) {
  Write(
      "[options]\r\nbrightness=300\r\nSoundFxLevel=abc\r\nMusicLevel=\r\n"
      "RadioVoxLevel=99999999999\r\nChannels=1.5\r\nSplinters= 0 \r\nCONTROLS=-3\r\n"
      "[KEYS]\r\nleft=65\r\nPrimary=x\r\n");
  std::vector<TOptionFault> faults;
  TOptionValues v = ReadOptionValues(TMemIniFile(file_), &faults);
  TOptionValues want = DefaultOptionValues();
  want[okSplinters] = 0;
  want[okLeft] = 65;
  EXPECT_EQ(v, want);
  const struct {
    TOptionKeyIndex Key;
    TOptionFaultKind Kind;
    const char* Text;
  } named[] = {{okBrightness, ofOutOfRange, "300"}, {okSoundFxLevel, ofNotANumber, "abc"},
               {okMusicLevel, ofNotANumber, ""},    {okRadioVoxLevel, ofNotANumber, "99999999999"},
               {okChannels, ofNotANumber, "1.5"},   {okControls, ofOutOfRange, "-3"},
               {okPrimary, ofNotANumber, "x"}};
  ASSERT_EQ(faults.size(), std::size(named));
  for (size_t i = 0; i < faults.size(); ++i) {
    EXPECT_EQ(faults[i].Key, named[i].Key) << i;
    EXPECT_EQ(faults[i].Kind, named[i].Kind) << i;
    EXPECT_EQ(faults[i].Text, named[i].Text) << i;
  }
}

TEST(GameOptions, GameReadsFlagsItsOwnWay) {
  struct Case {
    int32_t UDI, FPS, RocketSmoke;
    bool WantUDI, WantFPS, WantSmoke;
  };
  // The record starts with UDI and FPS set, to show what "unchanged" means.
  const Case cases[] = {
      {0, 0, 0, false, false, false},
      {1, 1, 1, true, true, true},
      {2, 2, 5, true, true, true},
      {-1, 7, -4, true, true, true},
  };
  for (const Case& c : cases) {
    TOptionValues v = DefaultOptionValues();
    v[okUDI] = c.UDI;
    v[okFPS] = c.FPS;
    v[okRocketSmoke] = c.RocketSmoke;
    v[okControls] = 2;
    TGameOptions o;
    o.UDI = true;
    o.FPS = true;
    TGameKeys k;
    ApplyOptionValues(v, o, k);
    EXPECT_EQ(o.UDI, c.WantUDI) << c.UDI;
    EXPECT_EQ(o.FPS, c.WantFPS) << c.FPS;
    EXPECT_EQ(o.RocketSmoke, c.WantSmoke) << c.RocketSmoke;
    EXPECT_EQ(o.Controls, 2);
    EXPECT_EQ(o.SavedControls, 2);
    // A smoke setting of 5 goes back to the file as 1.
    EXPECT_EQ(OptionValuesOf(o, k)[okRocketSmoke], c.WantSmoke ? 1 : 0);
  }
}

TEST_F(GameOptionsFile, WritingKeepsForeignKeysAndLinesAndReadsBack) {
  Write(
      "; kept comment\r\n[User]\r\nStatus=7\r\n[Options]\r\nbrightness=10\r\nMine=keep\r\n"
      "[Table]\r\nn1=Ace\r\n");
  TOptionValues v = DefaultOptionValues();
  v[okBrightness] = 77;
  v[okLeft] = 65;
  v[okUDI] = 1;
  std::optional<TOptionValues> read;  // nothing read: every key is this program's
  SaveOptionValues(file_, read, v, SetupWrittenOptionKeys);
  EXPECT_EQ(read, v);
  EXPECT_EQ(ReadOptionValues(file_), v);
  std::string text = Contents();
  EXPECT_EQ(text.rfind("; kept comment\r\n[User]\r\nStatus=7\r\n[Options]\r\nbrightness=77\r\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("Mine=keep\r\n"), std::string::npos);
  EXPECT_NE(text.find("n1=Ace\r\n"), std::string::npos);
  EXPECT_NE(text.find("[Keys]\r\nLeft=65\r\n"), std::string::npos);
}

TEST_F(GameOptionsFile, WriteThatCannotReplaceTheFileRaisesAndLeavesNothing) {
  fs::create_directories(file_);  // game.INI is a folder
  std::optional<TOptionValues> read = DefaultOptionValues();
  TOptionValues changed = DefaultOptionValues();
  changed[okChannels] = 2;
  try {
    SaveOptionValues(file_, read, changed, SetupWrittenOptionKeys);
    FAIL() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + file_);
  }
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // Not saved: the change is still this program's, for the next save.
  EXPECT_EQ(read, DefaultOptionValues());
}

// A save puts in what this program changed since it read the file, and what
// the file lacks or holds unusable; every other key keeps the file's value,
// which another program may have written meanwhile: before this save began,
// or while it was flushed (a slow disk), when it is worked out again.
TEST_F(GameOptionsFile, ASavePutsInOnlyWhatThisProgramChanged) {
  for (bool duringTheFlush : {false, true}) {
    SCOPED_TRACE(duringTheFlush ? "the other saves during this flush" : "the other saves first");
    const std::string read =
        "[Options]\r\nBrightness=40\r\nSoundFxLevel=7\r\nMusicLevel=6\r\nChannels=0\r\n"
        "Splinters=1\r\n";
    Write(read);
    std::optional<TOptionValues> base = ReadOptionValues(file_);
    TOptionValues mine = *base;
    mine[okBrightness] = 45;  // changed here
    mine[okChannels] = 0;     // as read, changed by the other program below
    // The other program saves meanwhile: MusicLevel, Channels and a damaged
    // SoundFxLevel.
    const std::string others =
        "[Options]\r\nBrightness=40\r\nSoundFxLevel=loud\r\nMusicLevel=2\r\nChannels=1\r\n"
        "Splinters=1\r\n";
    int flushes = 0;
    if (duringTheFlush)
      SetProfileWriteHook([&](TProfileWriteStep S) {
        if (S != pwsTempWritten || flushes++ > 0) return;
        std::ofstream(file_ + ".other", std::ios::binary) << others;
        fs::rename(file_ + ".other", file_);
      });
    else
      Write(others);
    SaveOptionValues(
        file_, base, mine,
        {okBrightness, okSoundFxLevel, okMusicLevel, okChannels, okSplinters, okBumpiness});
    SetProfileWriteHook(nullptr);
    TOptionValues want = mine;
    want[okMusicLevel] = 2;
    want[okChannels] = 1;
    EXPECT_EQ(ReadOptionValues(file_), want);
    EXPECT_EQ(Contents(),
              "[Options]\r\nBrightness=45\r\nSoundFxLevel=7\r\nMusicLevel=2\r\nChannels=1\r\n"
              "Splinters=1\r\nBumpiness=1\r\n");
    // Saved: the file now agrees with this program, and a later save by it
    // changes nothing another program wrote since.
    EXPECT_EQ(base, mine);
    Write("[Options]\r\nBrightness=90\r\n");
    SaveOptionValues(file_, base, mine, {okBrightness});
    EXPECT_EQ(Contents(), "[Options]\r\nBrightness=90\r\n");
  }
}

}  // namespace
