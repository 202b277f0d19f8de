// Every option of game.INI with the range of values it has a meaning for and
// the default it takes otherwise, written out here on their own (not taken
// from the settings table) so that the readers of both programs are held to
// them; and complete files with one option set to a value to try.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/options/game_options.h"

namespace option_ranges {

struct TOptionRange {
  TOptionKeyIndex Key;
  const char* Section;
  const char* Ident;
  int32_t Min, Max, Default;
};

inline const TOptionRange kOptionRanges[] = {
    {okUDI, "Options", "UDI", 0, 1, 0},
    {okFPS, "Options", "FPS", 0, 1, 0},
    {okRocketSmoke, "Options", "RocketSmoke", 0, 1, 1},
    {okBrightness, "Options", "Brightness", 0, 100, 50},
    {okSoundFxLevel, "Options", "SoundFxLevel", 0, 10, 8},
    {okMusicLevel, "Options", "MusicLevel", 0, 10, 8},
    {okRadioVoxLevel, "Options", "RadioVoxLevel", 0, 10, 8},
    {okChannels, "Options", "Channels", 0, 2, 0},
    {okSplinters, "Options", "Splinters", 0, 2, 2},
    {okControls, "Options", "Controls", 1, 3, 1},
    {okBumpiness, "Options", "Bumpiness", 0, 1, 1},
    {okLeft, "Keys", "Left", 1, 254, 37},
    {okRight, "Keys", "Right", 1, 254, 39},
    {okPrimary, "Keys", "Primary", 1, 254, 32},
    {okSecondary, "Keys", "Secondary", 1, 254, 16},
};

// A value to try: one below the range, its two ends, one above.
struct TProbe {
  int32_t Value;
  bool InRange;
};
inline std::vector<TProbe> Probes(const TOptionRange& R) {
  return {{R.Min - 1, false}, {R.Min, true}, {R.Max, true}, {R.Max + 1, false}};
}

// What a reader must take for the option: the value when in range, else the
// default.
inline int32_t Taken(const TOptionRange& R, const TProbe& P) {
  return P.InRange ? P.Value : R.Default;
}

// A complete game.INI of both programs' keys, each at a value other than
// its default where it has one (so a default taken by mistake shows), with
// R's key set to Value.
inline std::string FileWith(const TOptionRange& R, int32_t Value) {
  std::string text;
  std::string section;
  for (const TOptionRange& o : kOptionRanges) {
    if (section != o.Section) {
      section = o.Section;
      text += "[" + section + "]\r\n";
    }
    const int32_t other = o.Default == o.Max ? o.Min : o.Max;
    text += std::string(o.Ident) + "=" + std::to_string(o.Key == R.Key ? Value : other) + "\r\n";
  }
  return text;
}

}  // namespace option_ranges
