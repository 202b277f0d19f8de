// The keyboard's fixed commands (typed codes, Enter for the name, F1 for the
// enemy book, Esc to skip the intro or pause) and the intro's script.
#include <string>

#include "framework/stdctrls.h"
#include "game/core/main_form.h"
#include "game/play/play.h"
#include "game/screens/interface_sprite.h"
#include "game/screens/screen_kit.h"
#include "platform/win/vkeys.h"

namespace {

// Each code is the decimal virtual-key codes of its letters, run together.
constexpr const char* kArmorCode = "6880667274867368";
constexpr const char* kGodCode = "75817088679066";
constexpr const char* kExtraWeapon1Code = "8772798985";
constexpr const char* kExtraWeapon2Code = "74868170906788668071";
constexpr const char* kPrimaryCode = "89687275877081866679";
constexpr const char* kRocketsCode = "8174906778718872688675";
constexpr const char* kMissionsCode = "908766817473";

// Only an exact match of the whole buffer counts, so any key typed before a code, or a wrong
// digit, leaves the buffer unmatched until it expires. On a match the buffer is emptied and
// CheatCountdown goes to -10, the value the test reads after the buffer runs out on the clock, so
// the next key starts a fresh code.
bool TakeCode(const char* Code) {
  if (CheatBuffer != Code) return false;
  CheatBuffer.clear();
  CheatCountdown = -10;
  return true;
}

void Confirm() {
  PlayMenuSound("bonus2");
}

void SetShipPicture(const std::string& Picture) {
  SetPicture(PlayerShip, MainForm->ModelsList, Picture);
}

// The two extra weapons exclude each other: Kind 1 gives weapon 1 twenty and weapon 2 zero, Kind 2
// the reverse. Both texts are redrawn so the one set to zero is updated too.
void ExtraWeapon(int Kind) {
  Player.ExtraWeapon1Time = Kind == 1 ? 20 : 0;
  Player.ExtraWeapon2Time = Kind == 2 ? 20 : 0;
  ShowSprite(ExtraWeaponMount, true);
  TWeaponTextout(1);
  TWeaponTextout(2);
  ShowSprite(ExtraWeaponIcon, true);
}

// The else-if chain lets at most one code act per key press. Armor and god cancel each other:
// armor zeroes GodTime and the bar, god clears Armor. GodBar is checked because it is null once
// the play sprites are removed.
void PlayCodes() {
  if (TakeCode(kArmorCode)) {
    Player.Armor = true;
    Player.GodTime = 0;
    if (GodBar) GodBar->Height = 0;
    SetShipPicture("player1left_armor");
    Confirm();
  } else if (TakeCode(kGodCode)) {
    Player.GodTime = 23;
    if (GodBar) {
      GodBar->Height = 230;
      GodBar->Y = 226;
    }
    Player.Armor = false;
    SetShipPicture("player1left_god");
    Confirm();
  } else if (TakeCode(kExtraWeapon1Code)) {
    ExtraWeapon(1);
    Confirm();
  } else if (TakeCode(kExtraWeapon2Code)) {
    ExtraWeapon(2);
    Confirm();
  } else if (TakeCode(kPrimaryCode)) {
    // At level 5 nothing changes, but the buffer is still taken and the sound still plays.
    if (Player.PrimaryLevel < 5) {
      ++Player.PrimaryLevel;
      // Level 3 gives "primary3", a name looked up both in the weapons list for the mount and in
      // the interface list for the icon.
      const std::string picture = "primary" + std::to_string(Player.PrimaryLevel);
      SetPicture(PrimaryMount, MainForm->WeaponsList, picture);
      SetPicture(PrimaryIcon, MainForm->InterFaceList, picture);
    }
    Confirm();
  }
}

void SkipIntro() {
  GameState = "mainmenu";
  CreateMainMenu();
  ScreenFadeLevel = -200;
  ScreenFadeStep = 6;
  StartMenuMusic();
}

void FadeIn(const std::string& Picture, const std::string& State) {
  ScreenFadeLevel = -200;
  ScreenFadeStep = 6;
  if (!Picture.empty()) SetPicture(BackdropSprite, MainForm->VideoList, Picture);
  GameState = State;
}

}  // namespace

void TMainForm::FormKeyDown(TObject*, WORD& Key, TShiftState) {
  // Each key adds its code in decimal, so key 65 adds "65". Each key also sets the countdown back
  // to 4, so a code must be typed without long pauses.
  CheatBuffer += std::to_string(Key);
  CheatCountdown = 4;

  // Play codes are tried only in play; the rockets code is then tried on any screen, the missions
  // code only on the main menu.
  if (GameState == "game" || GameState == "pause") PlayCodes();
  if (TakeCode(kRocketsCode)) {
    Player.SecondaryLevel = 1;
    // 95 becomes 99, 96 becomes 99 rather than 100, and 10 becomes 14.
    Player.Rockets = Player.Rockets > 95 ? 99 : Player.Rockets + 4;
    // Outside a game the display does not exist; the record still changes.
    if (SecondaryIcon) {
      SetPicture(SecondaryIcon, InterFaceList, "secondary1");
      SWeaponTextout();
    }
    Confirm();
  }
  if (GameState == "mainmenu" && TakeCode(kMissionsCode)) {
    // Status 10 opens every mission: MissionOpen compares it with 1 to 5 for episode 1 and 6 to 10
    // for episode 2.
    Player.Status = 10;
    Confirm();
  }

  // EndNameEntry returns at once if the name panel is hidden, so Enter on the plain top-ranks
  // screen does nothing.
  if (Key == VK_RETURN && GameState == "topranks") EndNameEntry(neReturn);

  if (Key == VK_F1 && (GameState == "book" || GameState == "game")) {
    // F1 closes an open book back into play; otherwise it opens the book only with DoorTop at
    // -358, where GoToMainMenu and CreateMainMenu leave it, at the entry BookBlock last kept in
    // EnemyBook[20].
    if (BookBackground && BookBackground->Visible) {
      HideShowBook(false, 0);
      GameState = "game";
    } else if (DoorTop && DoorTop->Y == -358) {
      ShakeCount = 0;
      ShakeAmplitude = 0;
      HideShowBook(true, EnemyBook[20]);
      GameState = "book";
      ShowSprite(IncomingMessage, false);
    }
  }

  if (Key == VK_ESCAPE) {
    // Esc does nothing during "intro" and "partner_intro"; only from the second picture on can it
    // skip.
    if (GameState == "intro2" || GameState == "intro3" || GameState == "intro4") SkipIntro();
    // Pause toggles only while enemies are alive; otherwise Esc in play has no effect.
    if (EnemiesAlive > 0) {
      if (GameState == "game") {
        ShowPauseMenu();
      } else if (GameState == "pause") {
        HidePauseMenu();
        GameState = "game";
      }
    }
  }
}

// Each call counts one intro second first, then checks. A picture starts fading out (step -6) two
// seconds before the next fades in. Traced: the fourth call makes IntroSeconds 4 and switches to
// "partner_intro", the tenth brings "quorvil", the thirty-second ends in the menu. Outside the
// intro states the count stays still.
void IntroScriptStep() {
  const std::string& s = GameState;
  if (s == "intro" || s == "partner_intro" || s == "intro2" || s == "intro3" || s == "intro4")
    ++IntroSeconds;
  if (IntroSeconds >= 4 && GameState == "intro") {
    if (!BackdropSprite)
      BackdropSprite = MakeInterfaceSprite<TInterFaceSprite>(MainForm->VideoList, "partner_logo", 0,
                                                             0, 40, true);
    GameState = "partner_intro";
    IntroSeconds = 4;
    StartMenuMusic();
  }
  // The == tests act on one second only; the >= ones act on the first call that reaches their
  // second.
  if (IntroSeconds == 8 && GameState == "partner_intro") ScreenFadeStep = -6;
  if (IntroSeconds >= 10 && GameState == "partner_intro") FadeIn("quorvil", "intro2");
  if (IntroSeconds == 14 && GameState == "intro2") ScreenFadeStep = -6;
  if (IntroSeconds >= 16 && GameState == "intro2") FadeIn("logotip", "intro3");
  if (IntroSeconds == 20 && GameState == "intro3") ScreenFadeStep = -6;
  if (IntroSeconds >= 22 && GameState == "intro3") FadeIn("gamelogo", "intro4");
  if (IntroSeconds == 30 && GameState == "intro4") ScreenFadeStep = -6;
  if (IntroSeconds >= 32 && GameState == "intro4") {
    // An empty picture keeps the backdrop; CreateMainMenu then sets it to "background".
    FadeIn("", "mainmenu");
    CreateMainMenu();
  }
}

void Death() {
  GoToMainMenu();
}
