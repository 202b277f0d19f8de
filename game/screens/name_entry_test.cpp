// A top-ten name being typed when the game ends: every ending writes the
// record into game.INI as Return would, with the name typed so far.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "framework/forms.h"
#include "framework/inifiles.h"
#include "framework/stdctrls.h"
#include "game/core/main_form.h"
#include "game/screens/interface_sprite.h"
#include "game/screens/screens_fixture.h"
#include "platform/backend/headless/headless_input.h"
#include "platform/win/user.h"

namespace {

// How the game ends, as each ending reaches it on the SDL backend.
enum TEnding {
  enReturn,       // no ending: the player's own Return, for comparison
  enWindowClose,  // the window manager's close: WM_CLOSE to the window
  enEndSignal,    // SIGTERM or SIGINT: the loop gets WM_QUIT, nothing is closed
  enDisplayLost,  // the X server goes: WM_ENDSESSION, then the process ends at once
};

struct TNameEntryCase {
  const char* What;
  TEnding Ending;
  const char* Typed;
  const char* Row;  // the name row 6 holds in game.INI afterwards
};

void PrintTo(const TNameEntryCase& C, std::ostream* Out) {
  *Out << C.What;
}

const TNameEntryCase kCases[] = {
    {"Return", enReturn, "Ann", "Ann"},
    {"WindowClose", enWindowClose, "Ann", "Ann"},
    {"EndSignal", enEndSignal, "Ann", "Ann"},
    {"DisplayLost", enDisplayLost, "Ann", "Ann"},
    // Nothing typed: Return takes nothing; an ending keeps the player's name
    // as it stands, "Player1" in a new game.
    {"ReturnNothingTyped", enReturn, "", ""},
    {"WindowCloseNothingTyped", enWindowClose, "", "Player1"},
    {"EndSignalNothingTyped", enEndSignal, "", "Player1"},
    {"DisplayLostNothingTyped", enDisplayLost, "", "Player1"},
};

class NameEntryEndings : public ScreensTest, public testing::WithParamInterface<TNameEntryCase> {
 protected:
  // The form freed as the program frees it when its loop has ended.
  void FreeTheForm() {
    ASSERT_TRUE(Application->Terminated());
    delete Form;
    Form = nullptr;
  }
};

// The fixture's table runs from Ace1's 1000 down to Ace10's 100: a final
// score of 500 goes into row 6, above Ace6's older 500, and Ace10 drops out.
TEST_P(NameEntryEndings, TheRecordIsWrittenWithTheNameTypedSoFar) {
  const TNameEntryCase& c = GetParam();
  EnterMainMenu();
  Player.Score = 500;
  UpdateRecords(false);  // the game has ended with a qualifying score
  ASSERT_EQ(GameState, "topranks");
  ASSERT_TRUE(NameEntryPanel->Visible);
  HeadlessTypeText(c.Typed);
  Pump();
  ASSERT_EQ(Form->Edit1->Text(), c.Typed);
  ASSERT_EQ(ReadIniValue("Table", "n6"), "Ace6");

  switch (c.Ending) {
    case enReturn:
      Key(kScanEnter);
      break;
    case enWindowClose:
      PostMessageA(Form->Handle(), WM_CLOSE, 0, 0);
      Pump();
      FreeTheForm();
      break;
    case enEndSignal:
      PostQuitMessage(0);
      Pump();
      FreeTheForm();
      break;
    case enDisplayLost:
      // Nothing runs after it: the form is never freed, so the record must
      // be in the file now. (The X server going away under the real backend,
      // which sends it, is DisplayLossUnderX's.)
      EndSession();
      break;
  }

  EXPECT_EQ(ReadIniValue("Table", "n6"), c.Row);
  EXPECT_EQ(ReadIniValue("Table", "s6"), "500");
  // Entered once: the older 500 right below it, the rest moved down one.
  EXPECT_EQ(ReadIniValue("Table", "n7"), "Ace6");
  EXPECT_EQ(ReadIniValue("Table", "s7"), "500");
  EXPECT_EQ(ReadIniValue("Table", "n10"), "Ace9");
  EXPECT_EQ(ReadIniValue("Table", "n5"), "Ace5");
}

INSTANTIATE_TEST_SUITE_P(GameEnds, NameEntryEndings, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TNameEntryCase>& Info) {
                           return std::string(Info.param.What);
                         });

}  // namespace
