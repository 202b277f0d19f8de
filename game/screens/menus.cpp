// The menus: the sprites of every menu screen, showing and hiding them, the
// two modal panels, the ways back from play, and the cursor's controller
// that turns hovering and clicking into pictures, sounds and screen changes.
#include <array>
#include <string>

#include "framework/stdctrls.h"
#include "game/core/main_form.h"
#include "game/play/play.h"
#include "game/screens/interface_sprite.h"
#include "game/screens/screen_kit.h"

// The brightness buttons, made by CreateMainMenu beside the music bar and read by
// GraphicOptionsBlock; they are progress sprites like the bars' parts.
TProgressSprite* BrightnessMinus = nullptr;
TProgressSprite* BrightnessPlus = nullptr;

namespace {

// One menu button: its base picture, position, depth and whether it starts visible.
struct TButtonSpec {
  const char* Picture;
  int X, Y, Z;
  bool Visible;
};

// Rows follow the mb indexes of MenuButtons: row 0 has no button and is never made, rows 1 to 6
// are the main menu and row 7 the shared Back button. The panel buttons use depth 57, one above
// the confirm panel's 56.
const std::array<TButtonSpec, 27> kButtons = {{
    {"", 0, 0, 0, false},
    {"NewGameButton", 308, 180, 41, true},
    {"TopRanksButton", 308, 220, 41, true},
    {"OptionsButton", 308, 260, 41, true},
    {"HelpButton", 308, 300, 41, true},
    {"CreditsButton", 308, 340, 41, true},
    {"ExitGameButton", 308, 380, 41, true},
    {"BackButton", 308, 380, 41, false},
    {"SoundOptionsButton", 308, 180, 41, false},
    {"GraphicOptionsButton", 308, 220, 41, false},
    {"ControlsOptionsButton", 308, 260, 41, false},
    {"mouse", 325, 150, 41, false},
    {"keyboard", 325, 250, 41, false},
    {"joystick", 325, 350, 41, false},
    {"ChooseEpisode1Button", 310, 250, 41, false},
    {"ChooseEpisode2Button", 310, 290, 41, false},
    {"mission1", 310, 200, 41, false},
    {"mission2", 310, 240, 41, false},
    {"mission3", 310, 280, 41, false},
    {"mission4", 310, 320, 41, false},
    {"mission5", 310, 360, 41, false},
    {"ays_ok", 285, 309, 57, false},
    {"ays_cancel", 425, 309, 57, false},
    {"clear", 308, 20, 42, false},
    {"easy", 275, 246, 57, false},
    {"normal", 275, 282, 57, false},
    {"hard", 275, 318, 57, false},
}};

TInterFaceSprite* Btn(int I) {
  return MenuButtons[static_cast<size_t>(I)];
}
TInterFaceSprite* BackButton() {
  return Btn(mbBack);
}
void ShowButton(int I, bool Show) {
  ShowSprite(Btn(I), Show);
}
// The rule for button I of MenuButtons.
bool Clicked(int I) {
  // The row's picture is the base name MenuButton gets for the button.
  return MenuButton(Btn(I), kButtons[static_cast<size_t>(I)].Picture);
}
std::string ControlPicture(int Mode) {
  // Modes 1 to 3 map to rows mbMouse to mbMouse+2, so mode 2 gives "keyboard".
  return kButtons[static_cast<size_t>(mbMouse + Mode - 1)].Picture;
}
std::string MissionPicture(int I) {
  return "mission" + std::to_string(I);
}
bool MissionOpen(int I, int Episode) {
  // Episode 2's missions count on from 6, and a mission is open when its overall number is at most
  // Player.Status. With Status 7, episode 2's first two (6 and 7) are open and its third (8) is
  // not.
  return (Episode == 2 ? I + 5 : I) <= Player.Status;
}

void MakeButton(int I) {
  const TButtonSpec& b = kButtons[static_cast<size_t>(I)];
  // The sprite goes into MenuButtons at the same index as its row.
  MenuButtons[static_cast<size_t>(I)] = MakeInterfaceSprite<TInterFaceSprite>(
      MainForm->InterFaceList, b.Picture, b.X, b.Y, b.Z, b.Visible);
}

TProgressSprite* MakeBarSprite(const std::string& Picture, double X, double Y) {
  return MakeInterfaceSprite<TProgressSprite>(MainForm->InterFaceList, Picture, X, Y, 42, false);
}

void MakeBar(TVolumeBar& Bar, const std::string& Caption, double X, double Y, int32_t Level) {
  // Elements use indexes 1 to 10 and the first Level of them are checked: Level 3 checks 1 to 3.
  // Element i sits at X + 54 + 20i, so 74 to 254 past X, between minus at X + 50 and plus at X +
  // 280, all 32 below the caption.
  Bar.Level = Level;
  Bar.Caption = MakeBarSprite(Caption, X, Y);
  Bar.Minus = MakeBarSprite("minus", X + 50, Y + 32);
  Bar.Plus = MakeBarSprite("plus", X + 280, Y + 32);
  for (int i = 1; i <= 10; ++i)
    Bar.Elements[static_cast<size_t>(i)] =
        MakeBarSprite(i <= Level ? "element_checked" : "element", X + 54 + 20 * i, Y + 32);
}

void ShowBar(TVolumeBar& Bar, bool Show) {
  ShowSprite(Bar.Caption, Show);
  ShowSprite(Bar.Minus, Show);
  ShowSprite(Bar.Plus, Show);
  for (int i = 1; i <= 10; ++i) ShowSprite(Bar.Elements[static_cast<size_t>(i)], Show);
}

void SetBackdrop(const std::string& Picture) {
  if (BackdropSprite) SetPicture(BackdropSprite, MainForm->VideoList, Picture);
}

void PlaceBackButton(double X, double Y) {
  // Does nothing before the Back button exists. A negative coordinate leaves that axis alone:
  // (308, -1) moves only X.
  if (!BackButton()) return;
  if (X >= 0) BackButton()->X = X;
  if (Y >= 0) BackButton()->Y = Y;
}

// The play sprites NewGame made, marked dead and forgotten, so nothing
// reaches them once the sweep has freed them.
template <class T>
void Remove(T*& Sprite) {
  if (Sprite) Sprite->MarkDead();
  Sprite = nullptr;
}

// Drops every play sprite, the digit arrays from index 1, and sets ShipRemoved; both GoToMainMenu
// and gotovictory call it.
void RemovePlaySprites() {
  Remove(LeftPanel);
  for (int i = 1; i <= 7; ++i) Remove(ScoreDigits[static_cast<size_t>(i)]);
  for (int i = 1; i <= 2; ++i) {
    Remove(MissionDigits[static_cast<size_t>(i)]);
    Remove(LevelDigits[static_cast<size_t>(i)]);
    Remove(RocketDigits[static_cast<size_t>(i)]);
    Remove(ExtraTimeDigits[static_cast<size_t>(i)]);
  }
  Remove(FaceFx);
  Remove(FaceSprite);
  Remove(PrimaryIcon);
  Remove(SecondaryIcon);
  Remove(ExtraWeaponIcon);
  Remove(GodBar);
  Remove(PlayerShip);
  for (int i = 1; i <= 3; ++i) Remove(ShipHitBoxes[static_cast<size_t>(i)]);
  Remove(PrimaryMount);
  Remove(SecondaryMount);
  ShipRemoved = true;
}

// The weapons a new game starts with.
void ResetWeapons() {
  Player.PrimaryLevel = 1;
  Player.PrimaryReload = 45;
  Player.SecondaryLevel = 1;
  Player.Rockets = 4;
  Player.SecondaryReload = 50;
  Player.RocketSpeed = 0.5;
  Player.Armor = false;
  Player.GodTime = 0;
  Player.ShieldTime = 0;
  Player.ExtraWeapon1Time = 0;
  Player.ExtraWeapon2Time = 0;
  // The extra-weapon mount is hidden along with the timers that drove it.
  ShowSprite(ExtraWeaponMount, false);
  PrimaryCounter = 0;
  Player.SecondaryCounter = 0;
  Player.ExtraWeaponCounter = 0;
  CurrentLevel = 0;
  CurrentMission = 1;
}

// ---- the controller, screen by screen ----------------------------------

void MainMenuBlock() {
  if (ScreenFadeStep > 0) return;  // the click waits for the fade-in
  if (Clicked(mbNewGame)) {
    HideShowMainMenu(false);
    ShowDKdifficulty(true);
  }
  if (Clicked(mbTopRanks)) {
    HideShowMainMenu(false);
    HideShowTopRanks(true);
    // Back moves down to 565 on the tall screens; every way back to the main menu puts it at 380
    // again.
    BackButton()->Y = 565;
    GameState = "topranks";
  }
  if (Clicked(mbOptions)) {
    HideShowMainMenu(false);
    HideShowOptions(true);
    GameState = "options";
  }
  if (Clicked(mbHelp)) {
    HideShowMainMenu(false);
    // Help runs under the "credits" state, so CreditsBlock's Back closes it too; the X of 600 set
    // here is undone by HideShowMainMenu's PlaceBackButton(308, -1).
    HideShowHelp(true);
    BackButton()->Y = 565;
    BackButton()->X = 600;
    GameState = "credits";
  }
  if (Clicked(mbCredits)) {
    HideShowMainMenu(false);
    HideShowCredits(true);
    BackButton()->Y = 565;
    GameState = "credits";
  }
  // ShowDKmessage keeps "mainmenu" as the state before, so OK in the box then closes the program.
  if (Clicked(mbExitGame)) ShowDKmessage(true);
  // DoMove runs the blocks one after another, so a click that switches to "options" would
  // otherwise be seen again by OptionsBlock in the same call.
  ClickFlag = false;
}

void MessageBlock() {
  // OK's effect depends on the screen the box was opened from, kept in PrevGameState: from the
  // main menu, pause or game over it closes the program; from top ranks it clears the records and
  // closes the box; from any other screen it does nothing.
  if (Clicked(mbOk)) {
    if (PrevGameState == "mainmenu" || PrevGameState == "pause" || PrevGameState == "gameover") {
      AbsoluteClose();
    } else if (PrevGameState == "topranks") {
      ClearRecords();
      ShowDKmessage(false);
    }
  }
  if (Clicked(mbCancel)) ShowDKmessage(false);
  ClickFlag = false;
}

void OptionsBlock() {
  if (Clicked(mbSoundOptions)) {
    HideShowOptions(false);
    HideShowSoundOptions(true);
    GameState = "soundoptions";
  }
  if (Clicked(mbControlsOptions)) {
    HideShowOptions(false);
    HideShowControlsOptions(true);
    GameState = "controlsoptions";
  }
  if (Clicked(mbGraphicOptions)) {
    HideShowOptions(false);
    HideShowGraphicOptions(true);
    GameState = "graphicoptions";
  }
  if (Clicked(mbBack)) {
    HideShowOptions(false);
    HideShowMainMenu(true);
    GameState = "mainmenu";
  }
  ClickFlag = false;
}

void GraphicOptionsBlock() {
  if (MenuButton(BrightnessMinus, "minus")) {
    // Brightness stays within 0 to 100, one step per click; the form gets the value even at a
    // limit.
    if (GameOptions.Brightness > 0) --GameOptions.Brightness;
    MainForm->UpdateBrightness(GameOptions.Brightness);
  }
  if (MenuButton(BrightnessPlus, "plus")) {
    if (GameOptions.Brightness < 100) ++GameOptions.Brightness;
    MainForm->UpdateBrightness(GameOptions.Brightness);
  }
  if (Clicked(mbBack)) {
    HideShowGraphicOptions(false);
    HideShowOptions(true);
    GameState = "options";
  }
  ClickFlag = false;
}

void SoundOptionsBlock() {
  if (Clicked(mbBack)) {
    HideShowSoundOptions(false);
    HideShowOptions(true);
    GameState = "options";
  }
  // Any other click belongs to the bars, which move after the cursor.
}

void ControlsOptionsBlock() {
  for (int mode = 1; mode <= 3; ++mode) {
    TInterFaceSprite* picture = Btn(mbMouse + mode - 1);
    // A hit clears ClickFlag, so at most one mode acts per click.
    if (!ClickFlag || !CursorOver(picture)) continue;
    ClickFlag = false;
    for (int m = 1; m <= 3; ++m)
      SetPicture(Btn(mbMouse + m - 1), MainForm->InterFaceList, ControlPicture(m));
    SetPicture(picture, MainForm->InterFaceList, ControlPicture(mode) + "_lighted");
    // The choice is the mode to come back to after every game, not just the
    // one in force until the next.
    GameOptions.Controls = mode;
    GameOptions.SavedControls = mode;
    ApplyControls(mode);
    PlayMenuSound("menu2");
  }
  if (Clicked(mbBack)) {
    HideShowControlsOptions(false);
    HideShowOptions(true);
    GameState = "options";
  }
  ClickFlag = false;
}

void ChooseEpisodeBlock() {
  if (Clicked(mbEpisode1)) {
    HideShowChooseEpisode(false);
    HideShowChooseMission(true, 1);
    CurrentEpisode = 1;
    GameState = "choosemission1";
  }
  // Episode 2 answers only from Status 6, the value MissionOpen needs for its first mission.
  if (Player.Status >= 6 && Clicked(mbEpisode2)) {
    HideShowChooseEpisode(false);
    HideShowChooseMission(true, 2);
    CurrentEpisode = 2;
    GameState = "choosemission2";
  }
  if (Clicked(mbBack)) {
    HideShowChooseEpisode(false);
    HideShowMainMenu(true);
    BackButton()->Y = 380;
    GameState = "mainmenu";
  }
  ClickFlag = false;
}

void ChooseMissionBlock(int Episode) {
  for (int i = 1; i <= 5; ++i) {
    TInterFaceSprite* button = Btn(mbMission1 + i - 1);
    // Closed missions ignore clicks, and only the first hit acts, since it clears ClickFlag.
    if (!ClickFlag || !CursorOver(button) || !MissionOpen(i, Episode)) continue;
    ClickFlag = false;
    PlayMenuSound("menu2");
    HideShowChooseMission(false, Episode);
    BackButton()->Visible = false;
    BackButton()->Y = 380;
    BackdropSprite->Visible = false;
    // NewGame runs once until a way back from play clears GameCreated; later missions reuse its
    // sprites.
    if (!GameCreated) {
      NewGame();
      GameCreated = true;
    }
    // Episode 2's third button starts mission 8.
    CurrentMission = Episode == 2 ? i + 5 : i;
    CurrentLevel = 0;
    ShowCompleteLevel(true);
  }
  if (Clicked(mbBack)) {
    HideShowChooseMission(false, Episode);
    HideShowChooseEpisode(true);
    GameState = "chooseepisode";
  }
  ClickFlag = false;
}

void TopRanksBlock() {
  // While a name is being typed no menu click is handled, and ClickFlag is left as it is.
  if (NameEntryPanel->Visible) return;
  if (Clicked(mbBack)) {
    HideShowTopRanks(false);
    HideShowMainMenu(true);
    BackButton()->Y = 380;
    GameState = "mainmenu";
  }
  if (Clicked(mbClear)) ShowDKmessage(true);
  ClickFlag = false;
}

void CreditsBlock() {
  if (Clicked(mbBack)) {
    HideShowCredits(false);
    HideShowMainMenu(true);
    BackButton()->Y = 380;
    GameState = "mainmenu";
  }
  ClickFlag = false;
}

void DifficultyBlock() {
  for (int d = 0; d <= 2; ++d) {
    // Rows mbEasy to mbEasy+2 are easy, normal and hard, so d is stored as 0, 1 or 2.
    if (!Clicked(mbEasy + d)) continue;
    // ShowDKdifficulty(false) restores the state from before the panel, so the new state has to be
    // set after it.
    ShowDKdifficulty(false);
    HideShowMainMenu(false);
    HideShowChooseEpisode(true);
    GameState = "chooseepisode";
    Player.Difficulty = d;
  }
  if (Clicked(mbBack)) {
    ShowDKdifficulty(false);
    HideShowMainMenu(true);
    BackButton()->Y = 380;
    GameState = "mainmenu";
  }
  ClickFlag = false;
}

void GameOverBlock() {
  if (MenuButton(GameOverMainButton, "gameovermain")) {
    ShowGameOver(false);
    GoToMainMenu();
  }
  if (MenuButton(GameOverExitButton, "gameoverexit")) ShowDKmessage(true);
  ClickFlag = false;
}

void PauseBlock() {
  if (MenuButton(PauseLaptop, "pausemenulaptop", false)) {
    HidePauseMenu();
    // The book opens only with DoorTop at its rest of -358, the same test F1 uses; otherwise play
    // resumes.
    if (DoorTop->Y == -358) {
      ShakeCount = 0;
      ShakeAmplitude = 0;
      HideShowBook(true, EnemyBook[20]);
      GameState = "book";
      ShowSprite(IncomingMessage, false);
    } else {
      // With the menu closed the game must not stay frozen.
      GameState = "game";
    }
  }
  if (MenuButton(PauseResumeButton, "pausemenuresume", false)) {
    HidePauseMenu();
    GameState = "game";
  }
  if (MenuButton(PauseMainButton, "pausemenumain", false)) GoToMainMenu();
  // ShowDKmessage keeps "pause" as the state before, so OK then closes the program.
  if (MenuButton(PauseExitButton, "pausemenuexit", false)) ShowDKmessage(true);
  ClickFlag = false;
}

void BookBlock() {
  // Closing the book returns to the pause menu, not straight to play as F1 does.
  if (MenuButton(BookCloseButton, "close", false, MainForm->BookList)) {
    HideShowBook(false, 0);
    ShowPauseMenu();
  }
  for (int i = 1; i <= 19; ++i) {
    TInterFaceSprite* entry = BookEntries[static_cast<size_t>(i)];
    if (!entry || !entry->Visible) continue;
    // A visible entry shows its lit picture under the cursor and its plain one elsewhere; an empty
    // name leaves the picture as it is.
    const bool over = CursorOver(entry);
    const std::string& name =
        over ? BookEntryLitNames[static_cast<size_t>(i)] : BookEntryNames[static_cast<size_t>(i)];
    if (!name.empty()) SetPicture(entry, MainForm->BookList, name);
    const int32_t type = EnemyBook[static_cast<size_t>(i)];
    // Only an entry holding an enemy type from 1 to EnemyTypeCount is chosen; its index is kept in
    // EnemyBook[20] so F1 and the pause laptop reopen the book at it.
    if (!over || !ClickFlag || type < 1 || type > EnemyTypeCount) continue;
    ClickFlag = false;
    EnemyBook[20] = i;
    ShowBookType(type);
  }
  ClickFlag = false;
}

}  // namespace

// ---- menu construction ----------------------------------------------------

void CreateMainMenu() {
  // May run more than once, at the intro's end or on Esc: the backdrop is made if missing and set
  // to "background" each time, the rest only on the first call.
  ShowSprite(CursorSprite, true);
  if (!BackdropSprite)
    BackdropSprite =
        MakeInterfaceSprite<TInterFaceSprite>(MainForm->VideoList, "background", 0, 0, 40, true);
  SetBackdrop("background");
  if (Btn(mbNewGame)) return;  // made once
  TDXImageList* ui = MainForm->InterFaceList;
  DoorTop = MakeInterfaceSprite<TInterFaceSprite>(ui, "stvorka1", 0, -358, 51, false);
  DoorBottom = MakeInterfaceSprite<TInterFaceSprite>(ui, "stvorka2", 0, 600, 52, false);
  ConfirmPanel = MakeInterfaceSprite<TInterFaceSprite>(ui, "ays_panel", 266, 260, 56, false);
  NameEntryPanel = MakeInterfaceSprite<TInterFaceSprite>(ui, "enter_name", 200, 240, 41, false);
  // Rows 1 to 26 once each; row 0 stays empty.
  for (int i : {24, 25, 26, 23, 21, 22, 1,  2,  3,  4,  5,  6,  7,
                8,  9,  10, 14, 15, 11, 12, 13, 16, 17, 18, 19, 20})
    MakeButton(i);
  // Lights the saved control mode; a value outside 1 to 3 lights none.
  const int mode = GameOptions.Controls;
  if (mode >= 1 && mode <= 3)
    SetPicture(Btn(mbMouse + mode - 1), ui, ControlPicture(mode) + "_lighted");
  MakeBar(RadioVoxBar, "radiovox_volume", 235, 300, GameOptions.RadioVoxLevel);
  MakeBar(MusicBar, "music_volume", 235, 180, GameOptions.MusicLevel);
  // Placed from the music caption at (235, 180): minus at (415, 274), plus at (525, 274).
  BrightnessMinus = MakeBarSprite("minus", MusicBar.Caption->X + 180, MusicBar.Caption->Y + 94);
  BrightnessPlus = MakeBarSprite("plus", MusicBar.Caption->X + 290, MusicBar.Caption->Y + 94);
  MakeBar(SoundBar, "sound_volume", 238, 240, GameOptions.SoundFxLevel);
}

// ---- showing and hiding screens --------------------------------------------

void HideShowMainMenu(bool Show) {
  // Rows mbNewGame to mbExitGame are rows 1 to 6 of the table.
  for (int i = mbNewGame; i <= mbExitGame; ++i) ShowButton(i, Show);
  if (Show) {
    SetBackdrop("background");
    // Undoes the X of 600 that the Help screen gives Back.
    PlaceBackButton(308, -1);
  }
}

void HideShowOptions(bool Show) {
  for (int i = mbSoundOptions; i <= mbControlsOptions; ++i) ShowButton(i, Show);
  ShowButton(mbBack, Show);
}

void HideShowSoundOptions(bool Show) {
  ShowBar(MusicBar, Show);
  ShowBar(SoundBar, Show);
  ShowBar(RadioVoxBar, Show);
  ShowButton(mbBack, Show);
}

void HideShowGraphicOptions(bool Show) {
  // Back is only shown here, never hidden, as Options, the screen it returns to, shows it again;
  // its Y goes to 380 either way.
  if (Show) ShowButton(mbBack, true);
  BackButton()->Y = 380;
  ShowSprite(BrightnessMinus, Show);
  ShowSprite(BrightnessPlus, Show);
}

void HideShowControlsOptions(bool Show) {
  for (int i = mbMouse; i <= mbMouse + 2; ++i) ShowButton(i, Show);
  if (Show) {
    ShowButton(mbBack, true);
    BackButton()->Y = 532;
  } else {
    BackButton()->Y = 380;
  }
}

void HideShowChooseEpisode(bool Show) {
  ShowButton(mbEpisode1, Show);
  ShowButton(mbEpisode2, Show);
  if (Show) ShowButton(mbBack, true);
}

void HideShowChooseMission(bool Show, int32_t Episode) {
  TDXImageList* ui = MainForm->InterFaceList;
  // Open missions are lit for the episode given; hiding puts every button back to its plain
  // picture, so a later Show for the other episode starts from unlit ones.
  if (Show) {
    for (int i = 1; i <= 5; ++i) {
      ShowButton(mbMission1 + i - 1, true);
      if (MissionOpen(i, Episode))
        SetPicture(Btn(mbMission1 + i - 1), ui, MissionPicture(i) + "lighted");
    }
    ShowButton(mbBack, true);
    BackButton()->Y = 400;
  } else {
    BackButton()->Y = 380;
    for (int i = 1; i <= 5; ++i) {
      ShowButton(mbMission1 + i - 1, false);
      SetPicture(Btn(mbMission1 + i - 1), ui, MissionPicture(i));
    }
  }
}

void HideShowTopRanks(bool Show) {
  if (Show) SetBackdrop("topranks");
  ShowButton(mbBack, Show);
  ShowButton(mbClear, Show);
}

void HideShowCredits(bool Show) {
  if (Show) SetBackdrop("credits");
  ShowButton(mbBack, Show);
}

void HideShowHelp(bool Show) {
  if (Show) SetBackdrop("help");
  ShowButton(mbBack, Show);
}

// The difficulty panel borrows the confirm panel, taller (120 at Y 240) than the message box's 80
// at Y 260, and puts that size back on closing. It shares the single PrevGameState slot with the
// message box.
void ShowDKdifficulty(bool Show) {
  if (Show) {
    PrevGameState = GameState;
    GameState = "difficulty";
    ConfirmPanel->Height = 120;
    ConfirmPanel->Y = 240;
  } else {
    GameState = PrevGameState;
    PrevGameState.clear();
    ConfirmPanel->Height = 80;
    ConfirmPanel->Y = 260;
  }
  ConfirmPanel->Visible = Show;
  for (int i = mbEasy; i <= mbEasy + 2; ++i) ShowButton(i, Show);
  ShowButton(mbBack, Show);
}

void ShowDKmessage(bool Show) {
  // The state kept here is what MessageBlock reads to choose OK's effect; closing restores it and
  // empties the slot.
  if (Show) {
    PrevGameState = GameState;
    GameState = "message";
  } else {
    GameState = PrevGameState;
    PrevGameState.clear();
  }
  ConfirmPanel->Visible = Show;
  ShowButton(mbOk, Show);
  ShowButton(mbCancel, Show);
}

// ---- leaving play ---------------------------------------------------------------

void GoToMainMenu() {
  // The doors go back to their rest, -358 and 600, where F1 and the pause laptop look for them
  // before opening the book.
  DoorTop->Y = -358;
  DoorBottom->Y = 600;
  DoorTop->Visible = false;
  DoorBottom->Visible = false;
  ShowSprite(IncomingMessage, false);

  Player.GameTime = 0;
  GameState = "mainmenu";
  // Controls return to the saved choice, whatever was set during play.
  GameOptions.Controls = GameOptions.SavedControls;
  ApplyControls(GameOptions.Controls);
  FireLocked = false;
  DeathCountdown = -10;

  HideShowMainMenu(true);
  // The next mission chosen builds a new game through NewGame.
  GameCreated = false;

  RemovePlaySprites();
  if (ReadyBanner) {
    ReadyBanner->X = 800;
    ReadyBanner->Visible = false;
  }

  HidePauseMenu();
  ShowSprite(CursorSprite, true);
  SetBackdrop("background");
  BackdropSprite->Visible = true;
  GameState = "mainmenu";
  ScreenFadeStep = 0;

  ResetWeapons();
  StartMenuMusic();
  UpdateRecords(false);
  Player.LevelScore = 0;
}

// The same teardown as GoToMainMenu without the menu: the finish picture shows under "victory",
// and DoMove sends the next click there to GoToMainMenu.
void gotovictory() {
  FireLocked = false;
  GameCreated = false;
  RemovePlaySprites();
  ShowSprite(CursorSprite, true);
  ScreenFadeStep = 0;
  ResetWeapons();
  StartMenuMusic();
  Player.LevelScore = 0;
  SetBackdrop("finish_bg");
  BackdropSprite->Visible = true;
  GameState = "victory";
}

void GoToEnterName() {
  HideShowMainMenu(false);
  HideShowTopRanks(true);
  // Only Y changes; Back keeps its X.
  PlaceBackButton(-1, 565);
  GameState = "topranks";
  // The edit box receives what the player types; it is emptied and focused before the panel shows.
  if (MainForm) {
    MainForm->Edit1->SetText("");
    MainForm->Edit1->SetVisible(true);
    MainForm->Edit1->SetFocus();
  }
  ShowSprite(NameEntryPanel, true);
}

void EndNameEntry(TNameEntryEnd How) {
  // Returns at once unless the name panel is open, so a second call records nothing.
  if (!NameEntryPanel || !NameEntryPanel->Visible || !MainForm) return;
  TEdit* edit = MainForm->Edit1;
  // Longer text is cut: "Ace Pilot of Ostrime" keeps "Ace Pilot ".
  const std::string typed = edit->Text().substr(0, kNameLength);
  // Return takes what the player typed, even nothing. A program that ends
  // before Return keeps the player's name as it stands when nothing was
  // typed: the place is kept under a name rather than none.
  if (How == neReturn || !typed.empty()) Player.Name = typed;
  // Closed before the save: an ending that comes while the save is under
  // way (a box telling of its failure) finds no entry open, and the record
  // goes in once.
  edit->SetVisible(false);
  edit->SetText("");
  NameEntryPanel->Visible = false;
  UpdateRecords(true);
  Player.Score = 0;
  Player.LevelScore = 0;
}

void ApplyControls(int32_t Mode) {
  // Modes follow the control rows, 1 mouse, 2 keyboard, 3 joystick; any other value changes
  // nothing.
  if (Mode < 1 || Mode > 3) return;
  TDXInput* input = MainForm->DXInput;
  TMouse* mouse = input->Mouse();
  // BindInputStates is off only in keyboard mode.
  mouse->BindInputStates = Mode != 2;
  // Joystick mode reads the mouse only where the joystick goes through
  // DirectInput too; the menus work on the window's mouse messages anyway.
  const bool direct = Mode != 3 || GameOptions.UDI;
  const bool changed = mouse->Enabled() != direct;
  mouse->SetEnabled(direct);
  // Turning DirectInput on or off goes through its setter; when that stays as it was but the
  // mouse's enabled state changed, the input is initialized again. Mode 3 without UDI disables the
  // mouse, and if DirectInput was already off only Initialize runs.
  if (input->UseDirectInput() != direct)
    input->SetUseDirectInput(direct);
  else if (changed)
    input->Initialize();
}

// ---- the menu controller ------------------------------------------------------------

void TCursorImage::DoMove(int32_t) {
  // On the victory picture any click returns to the main menu.
  if (GameState == "victory" && ClickFlag) {
    ClickFlag = false;
    GoToMainMenu();
  }
  // The ifs run in order without else, so a block that changes GameState lets the next screen's
  // block run in the same call; most blocks clear ClickFlag at their end so the click does not act
  // twice.
  if (GameState == "book") BookBlock();
  if (GameState == "message") MessageBlock();
  if (GameState == "mainmenu") MainMenuBlock();
  if (GameState == "options") OptionsBlock();
  if (GameState == "graphicoptions") GraphicOptionsBlock();
  if (GameState == "soundoptions") SoundOptionsBlock();
  if (GameState == "controlsoptions") ControlsOptionsBlock();
  if (GameState == "chooseepisode") ChooseEpisodeBlock();
  if (GameState == "choosemission1") ChooseMissionBlock(1);
  if (GameState == "choosemission2") ChooseMissionBlock(2);
  if (GameState == "topranks") TopRanksBlock();
  if (GameState == "credits") CreditsBlock();
  if (GameState == "difficulty") DifficultyBlock();
  if (GameState == "gameover") GameOverBlock();
  if (GameState == "pause") PauseBlock();
}

// ---- the sound-options controller ------------------------------------------------------

namespace {

enum TBarKind { bkMusic, bkSound, bkRadioVox };

// A reference, so BarStep changes the option itself.
int32_t& BarSetting(TBarKind Kind) {
  return Kind == bkMusic   ? GameOptions.MusicLevel
         : Kind == bkSound ? GameOptions.SoundFxLevel
                           : GameOptions.RadioVoxLevel;
}

// Music volume applies at once, and a raise with no music open opens the menu tune first. Sound
// and radio voice play a sample at level * 200 - 2000: 0 at level 10, -1800 at level 1, nothing at
// level 0.
void BarFeedback(TBarKind Kind, bool FromPlus) {
  switch (Kind) {
    case bkMusic:
      ApplyMusicVolume();
      if (FromPlus && !MusicFileOpen()) {
        MainForm->OpenMusic("music\\menu.mp3");
        ApplyMusicVolume();
      }
      break;
    case bkSound:
      if (GameOptions.SoundFxLevel > 0)
        PlayWave(MainForm->DXWaveList, "weapon2", GameOptions.SoundFxLevel * 200 - 2000);
      break;
    case bkRadioVox:
      if (GameOptions.RadioVoxLevel > 0)
        PlayWave(MainForm->VoiceList, "6b1", GameOptions.RadioVoxLevel * 200 - 2000);
      break;
  }
}

// Levels run 0 to 10. Clicking element i sets the level to i and redraws all ten, so i = 4 checks
// 1 to 4. Minus unchecks the element it left (3 to 2 unchecks 3); plus checks the new top one.
void BarStep(TVolumeBar& Bar, TBarKind Kind) {
  TDXImageList* ui = MainForm->InterFaceList;
  int32_t& setting = BarSetting(Kind);
  for (int i = 1; i <= 10; ++i) {
    if (!ClickFlag || !CursorOver(Bar.Elements[static_cast<size_t>(i)])) continue;
    ClickFlag = false;
    setting = i;
    for (int k = 1; k <= 10; ++k)
      SetPicture(Bar.Elements[static_cast<size_t>(k)], ui, k <= i ? "element_checked" : "element");
    BarFeedback(Kind, false);
  }
  if (MenuButton(Bar.Minus, "minus", false) && setting > 0) {
    --setting;
    if (setting + 1 >= 1 && setting + 1 <= 10)
      SetPicture(Bar.Elements[static_cast<size_t>(setting + 1)], ui, "element");
    BarFeedback(Kind, false);
  }
  if (MenuButton(Bar.Plus, "plus", false) && setting < 10) {
    ++setting;
    if (setting >= 1) SetPicture(Bar.Elements[static_cast<size_t>(setting)], ui, "element_checked");
    // Only plus passes true, so only a raise can open music.
    BarFeedback(Kind, true);
  }
}

}  // namespace

// Every bar sprite runs this on its move, so the first to move in "soundoptions" takes a click on
// an element and clears ClickFlag, and the others find none.
void TProgressSprite::DoMove(int32_t MoveCount) {
  TImageSprite::DoMove(MoveCount);
  if (GameState != "soundoptions") return;
  BarStep(MusicBar, bkMusic);
  BarStep(SoundBar, bkSound);
  BarStep(RadioVoxBar, bkRadioVox);
  ClickFlag = false;
}
