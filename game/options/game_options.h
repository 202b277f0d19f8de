// The settings both programs keep in game.INI: [Options] and the four
// configurable keys of [Keys]. One table holds every key with its range and
// its default, the value a missing, malformed or out-of-range key takes (the
// setup program's starting choices); the game's settings record is filled
// from it. Both programs read and save these keys through this file only.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/vkeys.h"

class TMemIniFile;

struct TGameOptions {
  int32_t SoundFxLevel = 8;
  int32_t MusicLevel = 8;
  int32_t RadioVoxLevel = 8;
  int32_t Channels = 0;  // 0 mono, 1 stereo, 2 reversed stereo
  bool RocketSmoke = true;
  int32_t Brightness = 50;
  int32_t Splinters = 2;
  // The control mode in force (0 while control is taken away) and the one
  // chosen, which comes back into Controls when control returns.
  int32_t Controls = 1;
  int32_t SavedControls = 1;
  int32_t Bumpiness = 1;
  // Not in the file: always on.
  bool Asteroids = true;
  bool PageFlip = true;
  bool FPS = false;
  bool UDI = false;
};

// Windows virtual-key codes of the keyboard's left, right, fire and rocket
// states (slot 0 of each in the key-assignment table). These are the game's
// own keys: its form starts with them, and the setup program offers them
// where game.INI holds none.
struct TGameKeys {
  int32_t Left = VK_LEFT;
  int32_t Right = VK_RIGHT;
  int32_t Primary = VK_SPACE;
  int32_t Secondary = VK_SHIFT;
};

// The keys, in the order the setup program reads and writes them.
enum TOptionKeyIndex : int {
  okUDI,
  okFPS,
  okRocketSmoke,
  okBrightness,
  okSoundFxLevel,
  okMusicLevel,
  okRadioVoxLevel,
  okChannels,
  okSplinters,
  okControls,
  okBumpiness,
  okLeft,
  okRight,
  okPrimary,
  okSecondary,
  OptionKeyCount
};

// Min..Max is every value the option has a meaning for.
struct TOptionKey {
  const char* Section;
  const char* Ident;
  int32_t Default;
  int32_t Min, Max;
};
extern const std::array<TOptionKey, OptionKeyCount> OptionKeys;

// One number per key, by TOptionKeyIndex.
using TOptionValues = std::array<int32_t, OptionKeyCount>;
TOptionValues DefaultOptionValues();

// A stored number: a signed 32-bit integer as the framework converts it;
// false for anything else.
bool ParseOptionValue(const std::string& Text, int32_t& Value);

// A key that is there but cannot be used, and took its default: not a
// number, or a number outside its option's range. A missing key is no fault:
// each program writes only its own keys, so a file the other one wrote lacks
// some, and they take their defaults in silence.
enum TOptionFaultKind { ofNotANumber, ofOutOfRange };
struct TOptionFault {
  TOptionKeyIndex Key;
  TOptionFaultKind Kind;
  std::string Text;
};

// Every key as stored, or its default when missing, malformed or out of
// range; Faults, when given, gets the faulty keys in reading order.
TOptionValues ReadOptionValues(const TMemIniFile& Ini, std::vector<TOptionFault>* Faults = nullptr);
TOptionValues ReadOptionValues(const std::string& FileName);

// Saving. A program saves its keys from what it holds (Values) and what it
// read or last saved (Base): into the file as it stands at the save (Ini,
// seen under the file's save lock) goes each key the program changed since
// (Values differs from Base), and each the file lacks or holds unusable, for
// which the program's value is the only one; every other key keeps what the
// file holds, which may be the other program's change. Base then holds
// Values, since the file now agrees with them. A Base of nullopt is a
// program that read nothing: every key is its own.
//
// OptionKeysToSave: the keys of Keys such a save puts in, in their order.
// MergeOptionValues: puts them in.
std::vector<TOptionKeyIndex> OptionKeysToSave(const TMemIniFile& Ini,
                                              const std::optional<TOptionValues>& Base,
                                              const TOptionValues& Values,
                                              std::initializer_list<TOptionKeyIndex> Keys);
void MergeOptionValues(TMemIniFile& Ini, std::optional<TOptionValues>& Base,
                       const TOptionValues& Values, std::initializer_list<TOptionKeyIndex> Keys);
// The same as a save of its own; raises EIniFileException "Unable to write to
// %s" when the file cannot be read whole or replaced (Base then stays).
void SaveOptionValues(const std::string& FileName, std::optional<TOptionValues>& Base,
                      const TOptionValues& Values, std::initializer_list<TOptionKeyIndex> Keys);

// What either program says at start of a game.INI that is there but cannot
// be read (too large, not a regular file, unreadable), naming it as the shell
// prints it, then what the program does instead (Then). Neither writes such
// a file.
std::string UnreadableSettingsText(const std::string& FileName, const std::string& Then);

// The game's reading of the values into its record: Controls goes into
// SavedControls too; Asteroids and PageFlip are always on. The reader gives
// only values in range; of others, UDI and FPS take 0 and 1 and leave the
// flag for other numbers, and RocketSmoke is set by any number but 0.
void ApplyOptionValues(const TOptionValues& Values, TGameOptions& Options, TGameKeys& Keys);
// The record as the values it is stored as (flags as 0 and 1).
TOptionValues OptionValuesOf(const TGameOptions& Options, const TGameKeys& Keys);

// Every key, in the setup program's order: the keys it writes.
inline constexpr std::initializer_list<TOptionKeyIndex> SetupWrittenOptionKeys = {
    okUDI,        okFPS,           okRocketSmoke, okBrightness, okSoundFxLevel,
    okMusicLevel, okRadioVoxLevel, okChannels,    okSplinters,  okControls,
    okBumpiness,  okLeft,          okRight,       okPrimary,    okSecondary};
// The [Options] keys the game writes, in the order it writes them.
inline constexpr std::initializer_list<TOptionKeyIndex> GameWrittenOptionKeys = {
    okBrightness, okSoundFxLevel, okMusicLevel, okRadioVoxLevel, okChannels,
    okSplinters,  okRocketSmoke,  okControls,   okBumpiness};
