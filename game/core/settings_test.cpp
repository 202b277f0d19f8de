// game.INI through the game's reader and writer, the top-ten table and the
// best times, in a scratch program folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "framework/inifiles.h"
#include "framework/sysutils.h"
#include "game/core/game_fixture.h"
#include "game/options/option_ranges_fixture.h"
#include "platform/win/profile_seam.h"
#include "platform/win/user_seam.h"

namespace {

using game_test::GameFixture;
using game_test::ResetGame;
namespace fs = std::filesystem;

// Reading and writing without a form: the settings functions stand alone.
class Settings : public ::testing::Test {
 protected:
  GameFixture game_;
};

TEST_F(Settings, RoundTripKeepsForeignKeysLinesAndExactValues) {
  game_.WriteIni(
      "; my notes\r\n[OPTIONS]\r\nbrightness=61\r\nRocketSmoke=5\r\nUDI=2\r\nFPS=1\r\n"
      "Custom=keep me\r\n[keys]\r\nleft=65\r\n[user]\r\nstatus=11\r\n"
      "[table]\r\nN1=Ace\r\ns1=3000000000\r\nn2=Bob\r\ns2=-5\r\n"
      "[tt]\r\nT1=75\r\nt2=-30\r\nt100=9000000000\r\n[Mine]\r\nx=1\r\n");
  GameOptions.UDI = true;
  LoadIniFile();
  EXPECT_EQ(GameOptions.Brightness, 61);
  EXPECT_TRUE(GameOptions.RocketSmoke);  // 5 is out of range: the default, on
  EXPECT_FALSE(GameOptions.UDI);         // 2 is out of range: the default, off
  EXPECT_TRUE(GameOptions.FPS);
  EXPECT_EQ(Player.Status, 11);  // after the last mission: every mission open
  EXPECT_EQ(TopRanks[1].Name, "Ace");
  EXPECT_EQ(TopRanks[1].Score, 3000000000LL);
  EXPECT_EQ(TopRanks[2].Name, "Bob");
  EXPECT_EQ(TopRanks[2].Score, 0);  // no score is below 0
  EXPECT_EQ(TopRanks[3].Name, "");
  EXPECT_EQ(TopRanks[3].Score, 0);
  EXPECT_EQ(Player.BestTimes[1], 75);
  EXPECT_EQ(Player.BestTimes[100], 9000000000LL);
  EXPECT_EQ(Player.BestTimes[2], 0);  // a negative time is no time yet
  EXPECT_EQ(Player.BestTimes[3], 0);

  TopRanks[1].Score = 4294967296LL + 7;
  SaveIniFile();
  // Options the game did not change stay as written; an unusable one gets
  // the value the game took; UDI is the setup's.
  std::string text = game_.ReadIni();
  EXPECT_EQ(text.rfind("; my notes\r\n[OPTIONS]\r\nbrightness=61\r\nRocketSmoke=1\r\nUDI=2\r\n", 0),
            0u)
      << text;
  for (const char* kept : {"Custom=keep me\r\n", "left=65\r\n", "[Mine]\r\nx=1\r\n", "FPS=1\r\n",
                           "status=11\r\n", "s1=4294967303\r\n", "t100=9000000000\r\n"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;

  TopRanks = {};
  LoadIniFile();
  EXPECT_EQ(TopRanks[1].Score, 4294967303LL);
  EXPECT_EQ(TopRanks[1].Name, "Ace");
}

TEST_F(Settings, EnemyBookFieldsAreCheckedPackedAndCounted) {
  const struct {
    const char* Value;
    std::vector<int32_t> Book;
  } cases[] = {
      {"010203"
       "0000000000000000000000000000000000",
       {1, 2, 3}},  // 40 characters
      {"01", {1}},  // short: the rest is empty
      {"", {}},
      {"25190119", {19, 1}},             // 25 is no type; 01 after 19 is new
      {"0303040304", {3, 4}},            // repeats are empty places
      {"00070000xx12-1 9", {7, 12, 9}},  // holes close up
      {"19181716151413121110090807060504030201",
       {19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    game_.WriteIni(std::string("[eB]\r\ne=") + c.Value + "\r\n");
    EnemyBook.fill(77);
    LoadIniFile();
    EXPECT_EQ(EnemyBookCount, static_cast<int32_t>(c.Book.size())) << c.Value;
    for (int i = 1; i <= EnemyBookSize; ++i) {
      int32_t want = i <= static_cast<int>(c.Book.size()) ? c.Book[i - 1] : 0;
      EXPECT_EQ(EnemyBook[i], want) << c.Value << " field " << i;
    }
  }
  // Written back as 19 two-digit fields.
  SaveIniFile();
  EXPECT_NE(game_.ReadIni().find("e=19181716151413121110090807060504030201\r\n"),
            std::string::npos);
}

TEST_F(Settings, TypesEnterTheBookOnceWhileThereIsRoom) {
  EXPECT_TRUE(EnterEnemyBook(5));
  EXPECT_FALSE(EnterEnemyBook(5));
  EXPECT_FALSE(EnterEnemyBook(0));
  EXPECT_FALSE(EnterEnemyBook(20));
  EXPECT_EQ(EnemyBookCount, 1);
  EXPECT_EQ(EnemyBook[20], 1);
  EXPECT_EQ(TIniFile(game_.Ini()).ReadString("eB", "e", ""),
            "05000000000000000000000000000000000000");
  for (int t = 1; t <= 19; ++t) EnterEnemyBook(t);
  EXPECT_EQ(EnemyBookCount, 19);
  EXPECT_EQ(EnemyBook[20], 19);
  EXPECT_EQ(EnemyBook[19], 19);
  EXPECT_FALSE(EnterEnemyBook(3));
}

TEST_F(Settings, ControlsAndKeysReachTheInput) {
  game_.WriteIni("[Options]\r\nControls=2\r\n[Keys]\r\nLeft=65\r\nSecondary=oops\r\n");
  TMainForm* form = game_.Create();
  EXPECT_EQ(GameOptions.Controls, 2);
  EXPECT_EQ(GameOptions.SavedControls, 2);
  EXPECT_FALSE(form->DXInput->Mouse()->BindInputStates);
  const TKeyAssignList& keys = form->DXInput->Keyboard()->Assigns;
  EXPECT_EQ(keys[ibLeft][0], 65);
  EXPECT_EQ(keys[ibRight][0], 0x27);
  EXPECT_EQ(keys[ibButton3][0], 0x20);
  EXPECT_EQ(keys[ibButton4][0], 0x10);

  // A dying ship has no control mode; the chosen one is saved.
  GameOptions.Controls = 0;
  SaveIniFile();
  EXPECT_EQ(TIniFile(game_.Ini()).ReadString("Options", "Controls", ""), "2");
}

void SetScores(std::initializer_list<int64_t> Scores) {
  int i = 1;
  for (int64_t s : Scores) TopRanks[i++] = {"r" + IntToStr(s), s};
}

TEST_F(Settings, QualificationAndInsertion) {
  const std::initializer_list<int64_t> sorted = {500, 400, 300, 200, 100, 90, 80, 70, 60, 50};
  const struct {
    int64_t Score;
    bool Qualifies;
    int Row;  // where it lands, 0 for nowhere
  } cases[] = {{300, true, 3}, {49, false, 0}, {50, true, 10},      {501, true, 1},
               {500, true, 1}, {75, true, 8},  {1LL << 40, true, 1}};
  for (const auto& c : cases) {
    // Each case a game in a folder of its own: the entered name is saved at
    // once, and a save takes in what the file holds.
    fs::remove(game_.Ini());
    ForgetIniFile();
    SetScores(sorted);
    Player.Score = c.Score;
    UpdateRecords(false);
    EXPECT_EQ(Player.Score, c.Qualifies ? c.Score : 0) << c.Score;
    if (!c.Qualifies) continue;
    Player.Name = "New";
    UpdateRecords(true);
    EXPECT_EQ(TopRanks[c.Row].Name, "New") << c.Score;
    EXPECT_EQ(TopRanks[c.Row].Score, c.Score);
    // Sorted still, the one below a tie is the older entry, 50 dropped.
    for (int r = 2; r <= 10; ++r) EXPECT_GE(TopRanks[r - 1].Score, TopRanks[r].Score);
    if (c.Row < 10) {
      EXPECT_EQ(TopRanks[c.Row + 1].Score <= c.Score, true);
    }
    if (c.Score == 300) {
      EXPECT_EQ(TopRanks[4].Name, "r300");
    }
    EXPECT_EQ(TopRanks[10].Score, c.Row == 10 ? 50 : 60);
  }

  // Ten empty rows: a final 0 qualifies and goes to the top.
  fs::remove(game_.Ini());
  ForgetIniFile();
  TopRanks = {};
  Player.Score = 0;
  UpdateRecords(false);
  Player.Name = "Zero";
  UpdateRecords(true);
  EXPECT_EQ(TopRanks[1].Name, "Zero");
  EXPECT_EQ(TopRanks[2].Name, "");
}

TEST_F(Settings, ClearRecordsEmptiesTheTableInTheFile) {
  SetScores({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  SaveIniFile();
  const std::string full = game_.ReadIni();
  ClearRecords();
  auto expectEmpty = [&] {
    std::string text = game_.ReadIni();
    for (int i = 1; i <= 10; ++i) {
      EXPECT_NE(text.find("n" + IntToStr(i) + "=\r\n"), std::string::npos) << text;
      EXPECT_NE(text.find("s" + IntToStr(i) + "=0\r\n"), std::string::npos) << text;
      EXPECT_EQ(TopRanks[i].Score, 0);
    }
  };
  expectEmpty();

  // A clear that could not be written is the player's still: the next save
  // empties the table, rather than taking the file's rows back in.
  game_.WriteIni(full);
  LoadIniFile();
  fs::remove(game_.Ini());
  fs::create_directories(game_.Ini());
  EXPECT_THROW(ClearRecords(), EIniFileException);
  fs::remove_all(game_.Ini());
  game_.WriteIni(full);
  SaveIniFile();
  expectEmpty();
}

// The temporary files of saves beside game.INI.
std::vector<std::string> Leftovers(const fs::path& Folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(Folder))
    if (e.path().filename().string().rfind(".game.INI.", 0) == 0)
      out.push_back(e.path().filename().string());
  return out;
}

// "Clear records" killed at each file event of its saving in turn: the file
// holds the whole old table or the whole cleared one, and the next save
// removes the temporary file the kill left.
TEST_F(Settings, ClearRecordsKilledAtAnyFileEventLeavesTheOldTableOrTheNew) {
  SetScores({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  SaveIniFile();
  const std::string old = game_.ReadIni();
  const fs::path folder = fs::path(game_.Ini()).parent_path();
  bool finished = false;
  int kills = 0;
  for (int event = 1; !finished && event < 100; ++event) {
    SCOPED_TRACE(testing::Message() << "killed at file event " << event);
    game_.WriteIni(old);
    SetScores({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int seen = 0;
      SetProfileWriteHook([&](TProfileWriteStep) {
        if (++seen == event) ::raise(SIGKILL);
      });
      ClearRecords();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!finished) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      ++kills;
    }

    TopRanks = {};
    LoadIniFile();
    bool wholeOld = true, wholeNew = true;
    for (int i = 1; i <= 10; ++i) {
      wholeOld =
          wholeOld && TopRanks[i].Score == 10 - i && TopRanks[i].Name == "r" + IntToStr(10 - i);
      wholeNew = wholeNew && TopRanks[i].Score == 0 && TopRanks[i].Name.empty();
    }
    EXPECT_TRUE(wholeOld || wholeNew) << game_.ReadIni();
    if (finished) {
      EXPECT_TRUE(wholeNew);
    }
    // A kill before the rename leaves the save's temporary file behind.
    EXPECT_EQ(!Leftovers(folder).empty(), wholeOld);

    // Whatever the kill left beside the file, the next save takes away.
    SaveIniFile();
    EXPECT_TRUE(Leftovers(folder).empty()) << Leftovers(folder).front();
  }
  EXPECT_TRUE(finished);
  // A single save passes through each of its steps once.
  EXPECT_EQ(kills, pwsRenamed + 1);
}

TEST_F(Settings, BestTimeSlotsAndTheirKeys) {
  const struct {
    int Mission, Level, Slot;
  } slots[] = {{1, 1, 1},     {1, 10, 10}, {2, 1, 11}, {3, 2, 22}, {2, 3, 13},
               {10, 10, 100}, {1, 0, 0},   {11, 1, 0}, {0, 5, 0},  {4, 11, 0}};
  for (const auto& s : slots) EXPECT_EQ(BestTimeSlot(s.Mission, s.Level), s.Slot);

  CurrentMission = 10;
  CurrentLevel = 10;
  Player.LevelTime = 300;
  UpdateTime();
  Player.LevelTime = 400;  // slower: kept
  UpdateTime();
  EXPECT_EQ(Player.BestTimes[100], 300);
  CurrentMission = 1;
  CurrentLevel = 1;
  Player.LevelTime = 20;
  UpdateTime();
  CurrentLevel = 0;  // no level yet: nothing stored
  UpdateTime();
  TIniFile ini(game_.Ini());
  EXPECT_EQ(ini.ReadString("TT", "t100", ""), "300");
  EXPECT_EQ(ini.ReadString("TT", "t1", ""), "20");
  std::vector<std::string> keys;
  ini.ReadSection("TT", keys);
  EXPECT_EQ(keys.size(), 2u);
}

// Every option through the game's reader, below, at each end of and above
// its range: a number outside it is taken as the option's default, in
// silence (a control mode of 7 would leave the ship with no device to steer
// it).
TEST_F(Settings, EveryOptionOutsideItsRangeTakesItsDefault) {
  using namespace option_ranges;
  TMainForm* form = game_.Create();
  TakeRecordedMessageBoxes();
  for (const TOptionRange& r : kOptionRanges) {
    for (const TProbe& p : Probes(r)) {
      SCOPED_TRACE(testing::Message() << "[" << r.Section << "] " << r.Ident << "=" << p.Value);
      game_.WriteIni(FileWith(r, p.Value));
      LoadIniFile();
      const TKeyAssignList& a = form->DXInput->Keyboard()->Assigns;
      const TGameKeys keys{a[ibLeft][0], a[ibRight][0], a[ibButton3][0], a[ibButton4][0]};
      EXPECT_EQ(OptionValuesOf(GameOptions, keys)[r.Key], Taken(r, p));
      if (r.Key == okControls) {
        EXPECT_EQ(GameOptions.SavedControls, Taken(r, p));
      }
    }
  }
  EXPECT_TRUE(TakeRecordedMessageBoxes().empty());
}

// A game started from the folder: forked from this process after it read
// game.INI, so it holds what this one read, as a second game started at the
// same time would; it plays Part and ends. Its exit code tells of a failure
// in it: 2 for an exception, 3 for a message box.
int RunGame(const std::function<void()>& Part) {
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 0;
    try {
      Part();
    } catch (...) {
      code = 2;
    }
    if (!TakeRecordedMessageBoxes().empty()) code = 3;
    ::_exit(code);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string TableText(int64_t Top) {
  std::string text = "[Table]\r\n";
  for (int i = 1; i <= 10; ++i) {
    const std::string n = IntToStr(i), score = IntToStr(Top - 100 * (i - 1));
    text += "n" + n + "=r" + score + "\r\ns" + n + "=" + score + "\r\n";
  }
  return text;
}

// Two games started from one folder, each ending in its own way: nothing one
// of them earned is lost to the other's save, whichever ends first. Between
// the two the setup may save too (the test beside the setup's own).
TEST_F(Settings, TwoGamesInOneFolderKeepWhatEachEarned) {
  const std::string options =
      "[Options]\r\nBrightness=50\r\nSoundFxLevel=6\r\nMusicLevel=8\r\nChannels=1\r\n";
  auto exits = [] { AbsoluteClose(); };  // the game's own exit: a full save
  auto entersName = [](const char* Name, int64_t Score) {
    return [=] {
      Player.Name = Name;
      Player.Score = Score;
      UpdateRecords(true);
    };
  };
  auto levelTime = [](int32_t Level, int64_t Seconds) {
    return [=] {
      CurrentMission = 1;
      CurrentLevel = Level;
      Player.LevelTime = Seconds;
      UpdateTime();
    };
  };
  auto openMission = [](int32_t Mission) { return [=] { OpenMission(Mission); }; };
  auto then = [](std::function<void()> A, std::function<void()> B) {
    return [=] {
      A();
      B();
    };
  };
  // Ann's 500 goes above the older 500 and Bob's 300 above the older 300;
  // 200 and 100 drop out.
  auto bothNames = [] {
    const std::vector<std::pair<std::string, int64_t>> want = {
        {"r1000", 1000}, {"r900", 900}, {"r800", 800}, {"r700", 700}, {"r600", 600},
        {"Ann", 500},    {"r500", 500}, {"r400", 400}, {"Bob", 300},  {"r300", 300}};
    for (int i = 1; i <= 10; ++i) {
      EXPECT_EQ(TopRanks[i].Name, want[i - 1].first) << "row " << i;
      EXPECT_EQ(TopRanks[i].Score, want[i - 1].second) << "row " << i;
    }
  };
  const struct {
    const char* What;
    std::string Start;
    std::function<void()> A, B;
    std::function<void()> Check;
  } cases[] = {
      {"options: each game's own change", options,
       [] {
         GameOptions.Brightness = 70;
         AbsoluteClose();
       },
       [] {
         GameOptions.MusicLevel = 3;
         AbsoluteClose();
       },
       [] {
         EXPECT_EQ(GameOptions.Brightness, 70);
         EXPECT_EQ(GameOptions.MusicLevel, 3);
         EXPECT_EQ(GameOptions.SoundFxLevel, 6);
         EXPECT_EQ(GameOptions.Channels, 1);
       }},
      {"the top ten: a name each, then each game exits", options + TableText(1000),
       then(entersName("Ann", 500), exits), then(entersName("Bob", 300), exits), bothNames},
      {"the top ten: one game closed by the window manager after its name",
       options + TableText(1000), entersName("Ann", 500), then(entersName("Bob", 300), exits),
       bothNames},
      {"best times: the better of each", options + "[TT]\r\nt5=50\r\nt7=20\r\n",
       then(levelTime(5, 40), exits), then(then(levelTime(5, 60), levelTime(6, 30)), exits),
       [] {
         EXPECT_EQ(Player.BestTimes[5], 40);
         EXPECT_EQ(Player.BestTimes[6], 30);
         EXPECT_EQ(Player.BestTimes[7], 20);
       }},
      {"the enemy book: every type either holds",
       options + "[eB]\r\ne=0102" + std::string(34, '0') + "\r\n",
       [] {
         EnterEnemyBook(7);
         EnterEnemyBook(3);
         AbsoluteClose();
       },
       [] {
         EnterEnemyBook(12);
         EnterEnemyBook(7);
         AbsoluteClose();
       },
       [] {
         ASSERT_EQ(EnemyBookCount, 5);
         EXPECT_EQ(EnemyBook[1], 1);
         EXPECT_EQ(EnemyBook[2], 2);
         std::vector<int32_t> rest(EnemyBook.begin() + 3, EnemyBook.begin() + 6);
         std::sort(rest.begin(), rest.end());
         EXPECT_EQ(rest, (std::vector<int32_t>{3, 7, 12}));
       }},
      {"the highest open mission", options + "[User]\r\nStatus=2\r\n",
       [] {
         Player.Status = 5;
         AbsoluteClose();
       },
       exits, [] { EXPECT_EQ(Player.Status, 5); }},
      {"the highest open mission: one game closed by the window manager after opening it",
       options + "[User]\r\nStatus=2\r\n", openMission(5), then(openMission(3), exits),
       [] { EXPECT_EQ(Player.Status, 5); }},
  };
  for (const auto& c : cases) {
    for (bool aFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.What << (aFirst ? ", A first" : ", B first"));
      ResetGame();
      game_.WriteIni(c.Start);
      LoadIniFile();
      EXPECT_EQ(RunGame(aFirst ? c.A : c.B), 0);
      EXPECT_EQ(RunGame(aFirst ? c.B : c.A), 0);
      // A third game reads what the two left.
      ResetGame();
      LoadIniFile();
      c.Check();
    }
  }
}

TEST(TranslateTime, MinutesAndHours) {
  const struct {
    int64_t Seconds;
    int Mode;
    const char* Text;
  } cases[] = {{59, 0, "00:59"},    {754, 0, "12:34"},      {600, 0, "10:00"},
               {6000, 0, "100:00"}, {0, 0, "00:00"},        {3725, 1, "1:02:05"},
               {59, 1, "0:00:59"},  {36000, 1, "10:00:00"}, {5, 2, ""}};
  for (const auto& c : cases) EXPECT_EQ(TranslateTime(c.Seconds, c.Mode), c.Text) << c.Seconds;
}

// A save killed at any moment leaves the old file or the new one, whole.
// Each save in turn holds a whole new set of records, each better than the
// last, so that every save writes every row and every time: a file mixing
// two saves would show rows or times of two sets.
TEST_F(Settings, KilledSaveLeavesAWholeFile) {
  auto fill = [](int64_t Set) {
    for (int i = 1; i <= 10; ++i) TopRanks[i] = {"p" + IntToStr(Set), Set * 100 + 11 - i};
    for (int i = 1; i <= 100; ++i) Player.BestTimes[i] = 1000000 - Set;
  };
  fill(1);
  SaveIniFile();
  std::srand(7);
  int64_t last = 1;
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int64_t n = last + 1;; ++n) {
        fill(n);
        SaveIniFile();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + std::rand() % 20000));
    ::kill(child, SIGKILL);
    int status;
    ::waitpid(child, &status, 0);
    TopRanks = {};
    Player.BestTimes = {};
    LoadIniFile();
    const int64_t set = TopRanks[1].Score / 100;
    ASSERT_GE(set, last);
    for (int i = 1; i <= 10; ++i) {
      EXPECT_EQ(TopRanks[i].Name, "p" + IntToStr(set));
      EXPECT_EQ(TopRanks[i].Score, set * 100 + 11 - i);
    }
    for (int i = 1; i <= 100; ++i) EXPECT_EQ(Player.BestTimes[i], 1000000 - set);
    last = set;
  }
}

// game.INI a folder: nothing can replace it (also for the superuser); the
// player is told and the game still closes.
// A mission replayed and completed opens the next one, which is already
// open: the missions after it stay open, even where game.INI cannot be
// written, and nothing is saved for it.
TEST_F(Settings, AMissionReplayedKeepsTheLaterOnesOpen) {
  game_.WriteIni("[User]\r\nStatus=5\r\n");
  LoadIniFile();
  fs::remove(game_.Ini());
  fs::create_directories(game_.Ini());  // cannot be written now
  OpenMission(3);
  EXPECT_EQ(Player.Status, 5);
  EXPECT_EQ(TakeRecordedMessageBoxes().size(), 0u);
}

TEST_F(Settings, UnwritableSaveIsReportedAndTheFormStillCloses) {
  TMainForm* form = game_.Create();
  ASSERT_EQ(MainForm, form);
  fs::create_directories(game_.Ini());
  bool closed = false;
  form->OnClose = [&](TObject* Sender, TCloseAction& Action) {
    closed = true;
    form->FormClose(Sender, Action);
  };
  AbsoluteClose();
  Application->ProcessMessages();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Application->Terminated());
  const auto boxes = TakeRecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Unable to write to " + game_.Ini());
}

// A game.INI that is there but cannot be read (over the size read, a folder,
// a FIFO) is named in one box at start and left as it is: the saves of play
// and of the game's EXIT, which it refuses, add no box of their own. What the
// game earned meanwhile stays in memory, and is written once the file can be
// read again (the player moved it away). A file that reads raises no box.
TEST_F(Settings, AnUnreadableFileIsNamedOnceAtStartAndLeftAsItIs) {
  const std::string ini = "[Options]\r\nBrightness=61\r\n[Table]\r\nn1=Old\r\ns1=900\r\n";
  enum TKind { kReads, kOverSize, kFolder, kFifo };
  const struct {
    const char* What;
    TKind Kind;
  } cases[] = {
      {"a file that reads", kReads},
      {"one byte over 1 MiB", kOverSize},
      {"a folder", kFolder},
      {"a FIFO", kFifo},
  };
  // What the path is, and a file's size.
  auto stat = [](const std::string& Path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(Path, ec);
    return std::make_pair(status.type(),
                          fs::is_regular_file(status) ? fs::file_size(Path) : std::uintmax_t{0});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ResetGame();
    fs::remove_all(game_.Ini());
    switch (c.Kind) {
      case kReads:
        game_.WriteIni(ini);
        break;
      case kOverSize:
        game_.WriteIni(ini + "; " + std::string((1 << 20) - ini.size() - 2, 'x') + "\n");
        break;
      case kFolder:
        fs::create_directory(game_.Ini());
        break;
      case kFifo:
        ASSERT_EQ(::mkfifo(game_.Ini().c_str(), 0644), 0);
        break;
    }
    const std::string before = c.Kind == kReads || c.Kind == kOverSize ? game_.ReadIni() : "";
    const auto statBefore = stat(game_.Ini());
    if (c.Kind == kOverSize) {
      ASSERT_EQ(statBefore.second, (1u << 20) + 1);
    }

    LoadIniFile();
    const auto boxes = TakeRecordedMessageBoxes();
    if (c.Kind == kReads) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].Text,
                "The settings file \"" + game_.Ini() +
                    "\" could not be read; the game plays with the default options. It is "
                    "left as it is, and no records are saved to it while it "
                    "cannot be read.");
      EXPECT_EQ(boxes[0].Type, static_cast<UINT>(MB_OK | MB_ICONERROR));
      EXPECT_EQ(TopRanks[1].Name, "");
    }

    // Play: a new enemy in the book, a level's time, a name in the top ten,
    // a mission opened; then the game's EXIT.
    EnterEnemyBook(5);
    CurrentMission = 1;
    CurrentLevel = 1;
    Player.LevelTime = 30;
    UpdateTime();
    Player.Name = "Ann";
    Player.Score = 950;
    UpdateRecords(true);
    OpenMission(5);
    AbsoluteClose();
    EXPECT_EQ(TakeRecordedMessageBoxes().size(), 0u);

    if (c.Kind != kReads) {
      EXPECT_EQ(stat(game_.Ini()), statBefore);
      if (c.Kind == kOverSize) {
        EXPECT_EQ(game_.ReadIni(), before);
      }
      // Moved away by the player: the next save keeps what was earned.
      fs::remove_all(game_.Ini());
      SaveIniFile();
    }
    EXPECT_EQ(ReadIniValue("Table", "n1"), "Ann");
    EXPECT_EQ(ReadIniValue("Table", "s1"), "950");
    EXPECT_EQ(ReadIniValue("eB", "e").substr(0, 2), "05");
    EXPECT_EQ(ReadIniValue("TT", "t1"), "30");
    EXPECT_EQ(ReadIniValue("User", "Status"), "5");
    EXPECT_EQ(TakeRecordedMessageBoxes().size(), 0u);
  }
}

// A name read from game.INI is cut to what the name entry takes, so that no
// edited name runs over its score or off the screen; the score stays.
TEST_F(Settings, ANameReadIsCutToWhatTheNameEntryTakes) {
  ASSERT_EQ(kNameLength, 10u);
  const struct {
    size_t Length;
    size_t Read;
  } cases[] = {{0, 0}, {1, 1}, {9, 9}, {10, 10}, {11, 10}, {2047, 10}, {2048, 10}, {5000, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Length);
    std::string name;
    for (size_t i = 0; i < c.Length; ++i) name += static_cast<char>('A' + i % 26);
    game_.WriteIni("[Table]\r\nn1=" + name + "\r\ns1=700\r\nn2=Bob\r\ns2=600\r\n");
    ForgetIniFile();
    LoadIniFile();
    EXPECT_EQ(TopRanks[1].Name, name.substr(0, c.Read));
    EXPECT_EQ(TopRanks[1].Score, 700);
    EXPECT_EQ(TopRanks[2].Name, "Bob");
    EXPECT_EQ(TopRanks[2].Score, 600);
  }
}

}  // namespace
