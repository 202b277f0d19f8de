// For tests that run the game itself under a virtual X server, in the test's
// own process.
#pragma once

#include "game/core/game_fixture.h"
#include "game/core/main_form.h"
#include "tests/under_x.h"

// The game's main form as the program makes it, from the game-wide state of
// a program that has just started: a game an earlier test ran in the same
// process (its screen, its fade, its records) decides nothing here.
inline TMainForm* CreateGameFromItsStart() {
  game_test::ResetGame();
  return CreateGame();
}
