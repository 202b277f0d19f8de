/*
 * Reads and writes the game's options and key bindings in an INI file, using one table that gives
 * each option's section, key, default and allowed range. Reading starts from the defaults and
 * replaces only values that parse and fall in range; any faulty entry can be reported. Saving
 * compares the current values with a base (the values last read or saved) and writes only keys
 * that changed or whose stored entry is missing or faulty, so unchanged values written by another
 * program survive. The merge runs against a fresh copy of the file, and the base is updated
 * afterwards. Two converters move values between the flat array and the option and key structures.
 */
#include "game/options/game_options.h"

#include "framework/inifiles.h"
#include "framework/sysutils.h"
#include "platform/win/codepage.h"

// Windows virtual-key codes run from 1 to 254; 0 and 255 name no key.
constexpr int32_t kFirstKey = 1, kLastKey = 254;

// Looked up by TOptionKeyIndex, so the entry order must match that enumeration. Key defaults come
// from a default-constructed TGameKeys, so the file's defaults equal the built-in bindings.
const std::array<TOptionKey, OptionKeyCount> OptionKeys = {{
    {"Options", "UDI", 0, 0, 1},
    {"Options", "FPS", 0, 0, 1},
    {"Options", "RocketSmoke", 1, 0, 1},
    {"Options", "Brightness", 50, 0, 100},
    {"Options", "SoundFxLevel", 8, 0, 10},
    {"Options", "MusicLevel", 8, 0, 10},
    {"Options", "RadioVoxLevel", 8, 0, 10},
    {"Options", "Channels", 0, 0, 2},
    {"Options", "Splinters", 2, 0, 2},
    {"Options", "Controls", 1, 1, 3},
    {"Options", "Bumpiness", 1, 0, 1},
    {"Keys", "Left", TGameKeys{}.Left, kFirstKey, kLastKey},
    {"Keys", "Right", TGameKeys{}.Right, kFirstKey, kLastKey},
    {"Keys", "Primary", TGameKeys{}.Primary, kFirstKey, kLastKey},
    {"Keys", "Secondary", TGameKeys{}.Secondary, kFirstKey, kLastKey},
}};

TOptionValues DefaultOptionValues() {
  TOptionValues v{};
  for (int i = 0; i < OptionKeyCount; ++i) v[i] = OptionKeys[i].Default;
  return v;
}

// On a parse failure Value is left untouched.
bool ParseOptionValue(const std::string& Text, int32_t& Value) {
  int v;
  if (!TryStrToInt(Text, v)) return false;
  Value = v;
  return true;
}

namespace {

// What the file holds for a key: nothing (missing), a usable value, or a
// fault. The rule for every option alike, in both programs: a value that is
// not a number, or a number outside the option's range, is not used (a
// control mode of 7 would leave the ship with no device to steer it), and
// the option takes its default as if the key were missing.
enum TStored { stMissing, stUsable, stFaulty };
// Writes Value only for a usable entry and Fault only for a faulty one, so the caller's default
// survives otherwise. Example: Brightness stored as "150" is outside 0..100, so the result is
// stFaulty with text "150" and the value stays 50.
TStored Stored(const TMemIniFile& Ini, TOptionKeyIndex Key, int32_t& Value, TOptionFault& Fault) {
  const TOptionKey& k = OptionKeys[Key];
  if (!Ini.ValueExists(k.Section, k.Ident)) return stMissing;
  const std::string text = Ini.ReadString(k.Section, k.Ident, "");
  int32_t v;
  if (!ParseOptionValue(text, v)) {
    Fault = {Key, ofNotANumber, text};
    return stFaulty;
  }
  if (v < k.Min || v > k.Max) {
    Fault = {Key, ofOutOfRange, text};
    return stFaulty;
  }
  Value = v;
  return stUsable;
}

}  // namespace

// Faults may be null; when given, faults are appended in table order.
TOptionValues ReadOptionValues(const TMemIniFile& Ini, std::vector<TOptionFault>* Faults) {
  TOptionValues v = DefaultOptionValues();
  for (int i = 0; i < OptionKeyCount; ++i) {
    TOptionFault fault;
    if (Stored(Ini, static_cast<TOptionKeyIndex>(i), v[static_cast<size_t>(i)], fault) ==
            stFaulty &&
        Faults)
      Faults->push_back(fault);
  }
  return v;
}

TOptionValues ReadOptionValues(const std::string& FileName) {
  return ReadOptionValues(TMemIniFile(FileName));
}

// A key is saved when there is no base yet, when its value differs from the base, or when the file
// holds no usable value for it, so a missing or faulty entry is rewritten even if unchanged. Keys
// outside Keys are never considered.
std::vector<TOptionKeyIndex> OptionKeysToSave(const TMemIniFile& Ini,
                                              const std::optional<TOptionValues>& Base,
                                              const TOptionValues& Values,
                                              std::initializer_list<TOptionKeyIndex> Keys) {
  std::vector<TOptionKeyIndex> out;
  for (TOptionKeyIndex k : Keys) {
    int32_t stored;
    TOptionFault fault;
    const bool changed = !Base || (*Base)[k] != Values[k];
    if (changed || Stored(Ini, k, stored, fault) != stUsable) out.push_back(k);
  }
  return out;
}

void MergeOptionValues(TMemIniFile& Ini, std::optional<TOptionValues>& Base,
                       const TOptionValues& Values, std::initializer_list<TOptionKeyIndex> Keys) {
  for (TOptionKeyIndex k : OptionKeysToSave(Ini, Base, Values, Keys))
    Ini.WriteString(OptionKeys[k].Section, OptionKeys[k].Ident, IntToStr(Values[k]));
  // With no base yet, all current values become the base; then the saved keys are brought up to
  // date, so the next save only sees later changes.
  if (!Base) Base = Values;
  for (TOptionKeyIndex k : Keys) (*Base)[k] = Values[k];
}

void SaveOptionValues(const std::string& FileName, std::optional<TOptionValues>& Base,
                      const TOptionValues& Values, std::initializer_list<TOptionKeyIndex> Keys) {
  std::optional<TOptionValues> merged;
  TMemIniFile(FileName).UpdateFile([&](TMemIniFile& Fresh) {
    // Handed the file again when another program's save landed first: what
    // this program changed is told from what it read, each time.
    merged = Base;
    MergeOptionValues(Fresh, merged, Values, Keys);
  });
  // Base changes only after the update has finished.
  Base = merged;
}

void ApplyOptionValues(const TOptionValues& Values, TGameOptions& Options, TGameKeys& Keys) {
  // Values other than 0 and 1 leave the flag as it was; RocketSmoke instead treats any non-zero
  // value as on.
  auto flag01 = [](int32_t v, bool& flag) {
    if (v == 0) flag = false;
    if (v == 1) flag = true;
  };
  flag01(Values[okUDI], Options.UDI);
  // Asteroids and PageFlip are always switched on; the file has no entry for them.
  Options.Asteroids = true;
  Options.PageFlip = true;
  flag01(Values[okFPS], Options.FPS);
  Options.Brightness = Values[okBrightness];
  Options.SoundFxLevel = Values[okSoundFxLevel];
  Options.MusicLevel = Values[okMusicLevel];
  Options.RadioVoxLevel = Values[okRadioVoxLevel];
  Options.Channels = Values[okChannels];
  Options.Splinters = Values[okSplinters];
  Options.RocketSmoke = Values[okRocketSmoke] != 0;
  Options.Controls = Values[okControls];
  // Both the active and the saved control mode take the stored value.
  Options.SavedControls = Values[okControls];
  Options.Bumpiness = Values[okBumpiness];
  Keys.Left = Values[okLeft];
  Keys.Right = Values[okRight];
  Keys.Primary = Values[okPrimary];
  Keys.Secondary = Values[okSecondary];
}

// Inverse of ApplyOptionValues: flags become 0 or 1, and Asteroids, PageFlip and SavedControls are
// not stored.
TOptionValues OptionValuesOf(const TGameOptions& Options, const TGameKeys& Keys) {
  TOptionValues v{};
  v[okUDI] = Options.UDI ? 1 : 0;
  v[okFPS] = Options.FPS ? 1 : 0;
  v[okRocketSmoke] = Options.RocketSmoke ? 1 : 0;
  v[okBrightness] = Options.Brightness;
  v[okSoundFxLevel] = Options.SoundFxLevel;
  v[okMusicLevel] = Options.MusicLevel;
  v[okRadioVoxLevel] = Options.RadioVoxLevel;
  v[okChannels] = Options.Channels;
  v[okSplinters] = Options.Splinters;
  v[okControls] = Options.Controls;
  v[okBumpiness] = Options.Bumpiness;
  v[okLeft] = Keys.Left;
  v[okRight] = Keys.Right;
  v[okPrimary] = Keys.Primary;
  v[okSecondary] = Keys.Secondary;
  return v;
}

std::string UnreadableSettingsText(const std::string& FileName, const std::string& Then) {
  // The reason is followed by Then after a semicolon, so Then should be a clause describing what
  // happens next.
  return Format("The settings file \"%s\" could not be read; %s", FileNameText(FileName), Then);
}
