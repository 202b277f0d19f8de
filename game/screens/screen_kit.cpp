/*
 * Helpers shared by the menu screens: swapping a sprite's picture by name, testing whether the
 * cursor lies over a sprite, a hover-and-click routine for buttons, and menu sound and music
 * scaled by the option levels. MenuButton ties them together. It lights a button while the cursor
 * is over it, sounds once on entry and takes the pending ClickFlag. PlayWave reports each sound it
 * plays to the OnScreenSound hook when one is set.
 */
#include "game/screens/screen_kit.h"

#include "engine/draw/pictures.h"
#include "engine/sound/wavelist.h"
#include "engine/sprite/image_sprite.h"
#include "game/core/main_form.h"
#include "music/bass_player.h"

// Empty unless assigned. When set, it gets each played sound's name, volume and the pan the wave
// reports after playing.
std::function<void(const std::string&, int32_t, int32_t)> OnScreenSound;

void SetPicture(TImageSprite* Sprite, TDXImageList* List, const std::string& Name) {
  if (!Sprite) return;
  TPictureCollectionItem* item = List->Items().Find(Name);
  // The image is set only when it differs, so calling this every frame with the same name changes
  // nothing.
  if (Sprite->GetImage() != item) Sprite->SetImage(item);
}

std::string PictureName(const TImageSprite* Sprite) {
  return Sprite && Sprite->GetImage() ? Sprite->GetImage()->Name() : std::string();
}

bool CursorOver(const TImageSprite* Sprite) {
  // Bounds are inclusive on all four sides, so the right and bottom edges count as over.
  return Sprite && MouseX >= Sprite->X && MouseX <= Sprite->X + Sprite->Width &&
         MouseY >= Sprite->Y && MouseY <= Sprite->Y + Sprite->Height;
}

// Returns true only on the frame a pending click lands on the button. It clears ClickFlag then, so
// one click fires one button. menu1 plays only while the plain picture is still shown, which is
// just the first frame over the button.
bool MenuButton(TImageSprite* Button, const std::string& Plain, bool Sounds, TDXImageList* List) {
  if (!Button) return false;
  if (!List) List = MainForm->InterFaceList;
  if (!CursorOver(Button)) {
    SetPicture(Button, List, Plain);
    return false;
  }
  if (Sounds && PictureName(Button) == Plain) PlayMenuSound("menu1");
  SetPicture(Button, List, Plain + "_lighted");
  if (!ClickFlag) return false;
  ClickFlag = false;
  if (Sounds) PlayMenuSound("menu2");
  return true;
}

void PlayWave(TDXWaveList* List, const std::string& Name, int32_t Volume, int32_t Pan) {
  // A sound of an archive that did not load is skipped: start-up said so once.
  TWaveCollectionItem* wave = List->Items().FindToPlay(Name);
  if (!wave) return;
  wave->SetVolume(Volume);
  // A pan outside ±10000 leaves the wave's current pan untouched.
  if (Pan >= -10000 && Pan <= 10000) wave->SetPan(Pan);
  wave->Play(false);
  if (OnScreenSound) OnScreenSound(Name, Volume, wave->Pan());
}

void PlayMenuSound(const std::string& Name) {
  // Levels 1 to 10 give -1800 to 0. Level 0 plays nothing.
  if (GameOptions.SoundFxLevel > 0)
    PlayWave(MainForm->DXWaveList, Name, GameOptions.SoundFxLevel * 200 - 2000);
}

void StartMenuMusic() {
  // With the music level at 0 no file is opened.
  if (GameOptions.MusicLevel <= 0) return;
  MainForm->OpenMusic("music\\menu.mp3");
  ApplyMusicVolume();
}

void ApplyMusicVolume() {
  // Levels 0 to 10 become player volumes 0 to 100, for example 5 gives 50.
  if (MusicPlayer) MusicPlayer->SetVolume(GameOptions.MusicLevel * 10);
}

bool MusicFileOpen() {
  return MusicPlayer && !MusicPlayer->CurrentFile().empty();
}

void ShowSprite(TImageSprite* Sprite, bool Visible) {
  if (Sprite) Sprite->Visible = Visible;
}

TSprite* SpriteRoot() {
  return MainForm->DXSpriteEngine->Engine();
}
