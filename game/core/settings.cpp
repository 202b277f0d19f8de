// game.INI: the settings, the highest open mission, the top-ten table, the
// best level times and the enemy book.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "framework/forms.h"
#include "framework/inifiles.h"
#include "framework/sysutils.h"
#include "game/core/main_form.h"
#include "platform/win/files.h"
#include "platform/win/library.h"
#include "platform/win/shell.h"

namespace {

// A stored number, or Default when it is missing or not a number.
int64_t ReadNumber(const TMemIniFile& Ini, const std::string& Section, const std::string& Ident,
                   int64_t Default) {
  int64_t v;
  if (!Ini.ValueExists(Section, Ident) || !TryStrToInt64(Ini.ReadString(Section, Ident, ""), v))
    return Default;
  return v;
}

// A name as it can stand on its line: a stray line break read from a
// damaged file would otherwise refuse the whole save.
std::string OneLine(std::string Text) {
  std::erase_if(Text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  return Text;
}

// The player was told at start that game.INI could not be read.
bool UnreadableTold = false;

// Shows a failed write in the application's error box; the values stay in
// memory and reach the file at the next save. A file the player was told of
// at start, still unreadable, fails every save and is never touched: one box
// said so, and the saves that fail for it say nothing more (during play, a
// new enemy in the book and each level's time would raise one each). Any
// other failure is shown.
void ReportWriteFailure(const Exception& E) {
  if (UnreadableTold && TMemIniFile(IniFileName()).Refused()) return;
  if (Application) Application->ShowException(E);
}

using TTopRanks = std::array<Trecords, 11>;

// No play scores below 0 or takes a negative time: such a number was edited
// in. A negative best time could never be beaten, so it reads as no time
// yet, and a negative score as 0. A name is cut to what the name entry
// takes: a longer one was edited in, and would run over its score and off
// the screen.
TTopRanks ReadTopRanks(const TMemIniFile& Ini) {
  TTopRanks t{};
  for (int i = 1; i <= 10; ++i) {
    t[i].Name = Ini.ReadString("Table", "n" + IntToStr(i), "").substr(0, kNameLength);
    t[i].Score = std::max<int64_t>(0, ReadNumber(Ini, "Table", "s" + IntToStr(i), 0));
  }
  return t;
}

int64_t ReadBestTime(const TMemIniFile& Ini, int Slot) {
  return std::max<int64_t>(0, ReadNumber(Ini, "TT", "t" + IntToStr(Slot), 0));
}

// Status is kept as stored: 11 after the last mission opens every mission.
std::optional<int32_t> ReadStatus(const TMemIniFile& Ini) {
  const int64_t status = ReadNumber(Ini, "User", "Status", INT64_MIN);
  if (status < INT32_MIN || status > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(status);
}

// Nineteen two-character fields. A field that is not a type 1..19, or
// repeats an earlier one, is an empty place; the entries close up so the
// book never shows a hole or the same type twice.
std::vector<int32_t> ParseEnemyBook(const std::string& Text) {
  std::vector<int32_t> book;
  for (int i = 1; i <= EnemyBookSize; ++i) {
    size_t at = static_cast<size_t>(2 * (i - 1));
    if (at + 2 > Text.size()) break;
    int type;
    if (!TryStrToInt(Text.substr(at, 2), type) || type < 1 || type > EnemyTypeCount) continue;
    if (std::find(book.begin(), book.end(), type) == book.end()) book.push_back(type);
  }
  return book;
}

// The [eB] value: 19 fields, each value below 10 as "0" and its digit, any
// other in plain decimal; places past the end of Book are 0.
std::string BookText(const std::vector<int32_t>& Book) {
  std::string e;
  for (int i = 0; i < EnemyBookSize; ++i) {
    int32_t v = i < static_cast<int>(Book.size()) ? Book[static_cast<size_t>(i)] : 0;
    e += v >= 0 && v < 10 ? "0" + IntToStr(v) : IntToStr(v);
  }
  return e;
}

// Puts (Name, Score) into the table as a qualifying score goes in: for k =
// 2..10, testing the rows as they stand after any earlier step, above the
// row k it reaches; then at the top when it reaches row 1. The new score
// goes above older scores equal to it; row 10 drops out.
void InsertRecord(TTopRanks& Table, const std::string& Name, int64_t Score) {
  for (int k = 2; k <= 10; ++k) {
    if (Table[k].Score <= Score && Score < Table[k - 1].Score) {
      for (int r = 9; r >= k; --r) Table[r + 1] = Table[r];
      Table[k] = {Name, Score};
    }
  }
  if (Score >= Table[1].Score) {
    for (int r = 9; r >= 1; --r) Table[r + 1] = Table[r];
    Table[1] = {Name, Score};
  }
}

bool IsEmptyRow(const Trecords& R) {
  return R.Name.empty() && R.Score == 0;
}

// What this program last read from game.INI or saved there: a save tells by
// them what this program changed from what another program changed.
std::optional<TOptionValues> OptionsRead;
std::optional<TTopRanks> TopRanksRead;
// The player cleared the table and no save has emptied the file's yet.
bool TableClearPending = false;

// The options as the game writes them. While control is taken away (a dying
// ship) Controls is 0; the chosen mode is what the player set.
TOptionValues GameOptionValues() {
  TOptionValues values = OptionValuesOf(GameOptions, TGameKeys());
  if (GameOptions.Controls == 0) values[okControls] = GameOptions.SavedControls;
  return values;
}

// Parts of the game's side of game.INI, saved together or one at a time.
enum TSavePart : unsigned {
  spOptions = 1,
  spStatus = 2,
  spTable = 4,
  spTimes = 8,
  spBook = 16,
  spAll = 31,
};

// A save, worked out from the file as it stands now. The rules by which
// nothing a player earned is lost to another program's save (two games in
// one folder, or the game and the setup):
// - options: each written only when this program changed it since it read
//   or saved the file, or the file lacks it or holds it unusable; otherwise
//   the file's value stays (the setup's change made while the game ran);
// - Status, the highest open mission: the higher of the file's and this
//   program's;
// - the top ten: the file's table with this program's new rows (those it
//   did not read or save) put in by the insertion rule, so the best ten of
//   both stay; once the player cleared the table, the file's is emptied
//   instead (until a save has done so);
// - a best time: the better of the two, 0 being none;
// - the enemy book: every type either holds, the file's first, in its order.
struct TMergedSave {
  std::vector<TIniEntry> Entries;
  int32_t Status = 0;
  TTopRanks Table{};
  std::array<int64_t, 101> Times{};  // 1..100
  std::vector<int32_t> Book;
};

// Slot is the one best time to save, or 0 for all of them.
TMergedSave MergedSave(const TMemIniFile& Fresh, unsigned Parts, int Slot) {
  TMergedSave m;
  auto& e = m.Entries;
  if (Parts & spOptions) {
    const TOptionValues values = GameOptionValues();
    for (TOptionKeyIndex k : OptionKeysToSave(Fresh, OptionsRead, values, GameWrittenOptionKeys))
      e.push_back({OptionKeys[k].Section, OptionKeys[k].Ident, IntToStr(values[k])});
  }
  if (Parts & spStatus) {
    const std::optional<int32_t> stored = ReadStatus(Fresh);
    m.Status = stored ? std::max(*stored, Player.Status) : Player.Status;
    e.push_back({"User", "Status", IntToStr(m.Status)});
  }
  if (Parts & spTable) {
    if (!TableClearPending) m.Table = ReadTopRanks(Fresh);
    // This program's rows that are not among those it read, each matched
    // once, are its own; put in worst first so that equal new rows keep
    // their order.
    std::vector<Trecords> read;
    if (TopRanksRead) read.assign(TopRanksRead->begin() + 1, TopRanksRead->end());
    std::vector<Trecords> own;
    for (int i = 1; i <= 10; ++i) {
      const Trecords& r = TopRanks[i];
      if (IsEmptyRow(r)) continue;
      auto same = std::find_if(read.begin(), read.end(), [&](const Trecords& x) {
        return x.Name == r.Name && x.Score == r.Score;
      });
      if (same != read.end())
        read.erase(same);
      else
        own.push_back(r);
    }
    for (auto r = own.rbegin(); r != own.rend(); ++r) InsertRecord(m.Table, r->Name, r->Score);
    for (int i = 1; i <= 10; ++i) {
      e.push_back({"Table", "n" + IntToStr(i), OneLine(m.Table[i].Name)});
      e.push_back({"Table", "s" + IntToStr(i), IntToStr(m.Table[i].Score)});
    }
  }
  if (Parts & spTimes) {
    for (int i = Slot == 0 ? 1 : Slot; i <= (Slot == 0 ? 100 : Slot); ++i) {
      const int64_t stored = ReadBestTime(Fresh, i), own = Player.BestTimes[i];
      m.Times[i] = stored == 0 ? own : own == 0 ? stored : std::min(stored, own);
      e.push_back({"TT", "t" + IntToStr(i), IntToStr(m.Times[i])});
    }
  }
  if (Parts & spBook) {
    m.Book = ParseEnemyBook(Fresh.ReadString("eB", "e", ""));
    for (int i = 1; i <= EnemyBookCount && static_cast<int>(m.Book.size()) < EnemyBookSize; ++i)
      if (std::find(m.Book.begin(), m.Book.end(), EnemyBook[i]) == m.Book.end())
        m.Book.push_back(EnemyBook[i]);
    e.push_back({"eB", "e", BookText(m.Book)});
  }
  return m;
}

// Puts the enemy book into its table; the page keeps showing the type it
// showed.
void SetEnemyBook(const std::vector<int32_t>& Book) {
  const int32_t row = EnemyBook[EnemyBookSize + 1];
  const int32_t shown = row >= 1 && row <= EnemyBookCount ? EnemyBook[row] : 0;
  for (int i = 1; i <= EnemyBookSize; ++i) EnemyBook[i] = 0;
  EnemyBookCount = 0;
  for (int32_t t : Book) EnemyBook[++EnemyBookCount] = t;
  for (int i = 1; i <= EnemyBookCount; ++i)
    if (shown != 0 && EnemyBook[i] == shown) EnemyBook[EnemyBookSize + 1] = i;
}

// Saves the parts under the file's save lock and takes what was saved for
// this program's own: the records then also hold what the other program
// saved. Raises EIniFileException when the file cannot be written; memory
// is then as it was, and the next save puts the same changes in.
void SaveParts(unsigned Parts, int Slot = 0) {
  TMergedSave m;
  TMemIniFile(IniFileName()).UpdateFile([&](TMemIniFile& Fresh) {
    m = MergedSave(Fresh, Parts, Slot);
    for (const TIniEntry& e : m.Entries) Fresh.WriteString(e.Section, e.Ident, e.Value);
  });
  if (Parts & spOptions) {
    const TOptionValues values = GameOptionValues();
    if (!OptionsRead) OptionsRead = values;
    for (TOptionKeyIndex k : GameWrittenOptionKeys) (*OptionsRead)[k] = values[k];
  }
  if (Parts & spStatus) Player.Status = m.Status;
  if (Parts & spTable) {
    TopRanks = m.Table;
    TopRanksRead = m.Table;
    TableClearPending = false;
  }
  if (Parts & spTimes)
    for (int i = 1; i <= 100; ++i)
      if (Slot == 0 || i == Slot) Player.BestTimes[i] = m.Times[i];
  if (Parts & spBook) SetEnemyBook(m.Book);
}

}  // namespace

std::string IniFileName() {
  return ProgramFolder() + "game.INI";
}

std::string ReadIniValue(const std::string& Section, const std::string& Ident) {
  return TIniFile(IniFileName()).ReadString(Section, Ident, "xyz");
}

void WriteIniValue(const std::string& Section, const std::string& Ident, const std::string& Value) {
  TIniFile(IniFileName()).WriteString(Section, Ident, Value);
}

void ReadEnemyBook(const std::string& Text) {
  for (int i = 1; i <= EnemyBookSize; ++i) EnemyBook[i] = 0;
  EnemyBookCount = 0;
  for (int32_t t : ParseEnemyBook(Text)) EnemyBook[++EnemyBookCount] = t;
}

std::string EnemyBookText() {
  return BookText(
      std::vector<int32_t>(EnemyBook.begin() + 1, EnemyBook.begin() + 1 + EnemyBookSize));
}

bool EnterEnemyBook(int32_t Type) {
  if (Type < 1 || Type > EnemyTypeCount || EnemyBookCount >= EnemyBookSize) return false;
  for (int i = 1; i <= EnemyBookCount; ++i)
    if (EnemyBook[i] == Type) return false;
  EnemyBook[++EnemyBookCount] = Type;
  EnemyBook[EnemyBookSize + 1] = EnemyBookCount;
  try {
    SaveParts(spBook);
  } catch (const EIniFileException& e) {
    ReportWriteFailure(e);
  }
  return true;
}

void ForgetIniFile() {
  UnreadableTold = false;
  OptionsRead.reset();
  TopRanksRead.reset();
  TableClearPending = false;
}

void LoadIniFile() {
  TMemIniFile ini(IniFileName());
  // A file that is there but cannot be read (over the size read, not a
  // regular file) would leave the player with the default options and an
  // empty top ten, and every save refused, without a word why. It is left as
  // it is; the player is told once.
  UnreadableTold = ini.Refused();
  if (UnreadableTold && Application)
    Application->MessageBox(UnreadableSettingsText(IniFileName(),
                                                   "the game plays with the default options. It "
                                                   "is left as it is, and no records are saved "
                                                   "to it while it cannot be read."),
                            Application->Title(), MB_OK | MB_ICONERROR);

  TGameKeys keys;
  ApplyOptionValues(ReadOptionValues(ini), GameOptions, keys);
  if (MainForm && MainForm->DXInput) {
    TDXInput* input = MainForm->DXInput;
    // Keyboard mode takes the mouse buttons out of the input states, so a
    // click cannot fire.
    if (GameOptions.Controls == 2) input->Mouse()->BindInputStates = false;
    TKeyAssignList& assigns = input->Keyboard()->Assigns;
    assigns[ibLeft][0] = keys.Left;
    assigns[ibRight][0] = keys.Right;
    assigns[ibButton3][0] = keys.Primary;
    assigns[ibButton4][0] = keys.Secondary;
  }
  OptionsRead = GameOptionValues();
  TableClearPending = false;

  Player.Status = ReadStatus(ini).value_or(2);
  TopRanks = ReadTopRanks(ini);
  TopRanksRead = TopRanks;
  for (int i = 1; i <= 100; ++i) Player.BestTimes[i] = ReadBestTime(ini, i);
  ReadEnemyBook(ini.ReadString("eB", "e", ""));
}

std::vector<TIniEntry> IniFileEntries(const TMemIniFile& Fresh) {
  return MergedSave(Fresh, spAll, 0).Entries;
}

void SaveIniFile() {
  SaveParts(spAll);
}

void AbsoluteClose() {
  if (MainForm) MainForm->CloseFont("Fonts\\Ffxterm.ttf");
  try {
    SaveIniFile();
  } catch (const Exception& e) {
    // The player asked to leave: say what was not saved, then leave.
    ReportWriteFailure(e);
  }
  if (MainForm) MainForm->Close();
}

void UpdateRecords(bool Insert) {
  const int64_t s = Player.Score;
  if (!Insert) {
    bool qualifies = s >= TopRanks[1].Score;
    for (int k = 2; k <= 10 && !qualifies; ++k)
      qualifies = TopRanks[k].Score <= s && s < TopRanks[k - 1].Score;
    if (qualifies)
      GoToEnterName();
    else
      Player.Score = 0;
    return;
  }
  InsertRecord(TopRanks, Player.Name, s);
  // The record is the player's from the moment the name is in: written now,
  // so that a game ended at once (the window's close box, a second game
  // exiting) cannot lose it.
  try {
    SaveParts(spTable);
  } catch (const EIniFileException& e) {
    ReportWriteFailure(e);
  }
}

void ClearRecords() {
  // One save of the whole cleared table: a save cut short then leaves the
  // old table or the new one, never a mix of the two.
  for (int i = 1; i <= 10; ++i) TopRanks[i] = Trecords();
  TableClearPending = true;
  SaveParts(spAll);
}

void OpenMission(int32_t Mission) {
  if (Mission <= Player.Status) return;
  Player.Status = Mission;
  // Like a record, a mission the player has opened is theirs at once: a game
  // ended without its own EXIT must not close it again.
  try {
    SaveParts(spStatus);
  } catch (const EIniFileException& e) {
    ReportWriteFailure(e);
  }
}

int32_t BestTimeSlot(int32_t Mission, int32_t Level) {
  if (Mission < 1 || Mission > MissionCount || Level < 1 || Level > LevelsPerMission) return 0;
  return (Mission - 1) * LevelsPerMission + Level;
}

void UpdateTime() {
  int32_t slot = BestTimeSlot(CurrentMission, CurrentLevel);
  if (slot == 0) return;
  int64_t& best = Player.BestTimes[slot];
  if (best == 0 || best > Player.LevelTime) best = Player.LevelTime;
  try {
    SaveParts(spTimes, slot);
  } catch (const EIniFileException& e) {
    ReportWriteFailure(e);
  }
}

std::string TranslateTime(int64_t Seconds, int Mode) {
  int64_t m = Seconds / 60, s = Seconds % 60;
  char buf[64];
  if (Mode == 0) {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(m),
                  static_cast<long long>(s));
    return buf;
  }
  if (Mode == 1) {
    int64_t h = m / 60;
    m %= 60;
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s));
    return buf;
  }
  return "";
}

void OpenShellFile(const std::string& FileName) {
  if (!FileExists(FileName)) return;
  ShellExecuteA(MainForm && MainForm->HandleAllocated() ? MainForm->Handle() : nullptr, "open",
                FileName.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void PlayEffect(const std::string& Name, int32_t Pan) {
  if (GameOptions.SoundFxLevel <= 0 || !MainForm) return;
  TWaveCollectionItem* wave = MainForm->DXWaveList->Items().FindToPlay(Name);
  if (!wave) return;
  wave->SetVolume(GameOptions.SoundFxLevel * 200 - 2000);
  wave->SetPan(GameOptions.Channels == 1 ? Pan : GameOptions.Channels == 2 ? -Pan : 0);
  wave->Play(false);
}
