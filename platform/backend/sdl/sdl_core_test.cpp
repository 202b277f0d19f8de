#include "platform/backend/sdl/sdl_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/forms.h"
#include "platform/backend/sdl/xvfb_server.h"
#include "platform/win/clock.h"
#include "platform/win/user_seam.h"
#include "platform/win/vkeys.h"
#include "tests/main/test_program.h"

namespace {

// Drives the real backend on SDL's off-screen video driver: no display needed.
class SdlCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!SdlInstall()) GTEST_SKIP() << "SDL cannot start here";
    scope_ = std::make_unique<TApplicationScope>();
  }
  void TearDown() override {
    scope_.reset();
    SdlUninstall();
  }
  static void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }
  std::unique_ptr<TApplicationScope> scope_;
};

TEST_F(SdlCore, FormsGetWindowsAndEventsBecomeMessages) {
  TForm* form = Application->CreateForm<TForm>();
  form->SetBounds(0, 0, 320, 200);
  form->Show();
  SDL_Window* win = SdlWindowOf(form->Handle());
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(SdlMainWindow(), win);
  Uint32 id = SDL_GetWindowID(win);

  std::vector<WORD> keys;
  std::vector<std::string> mouse;
  form->OnKeyDown = [&](TObject*, WORD& Key, TShiftState) { keys.push_back(Key); };
  form->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState, int x, int y) {
    mouse.push_back(std::to_string(b) + "@" + std::to_string(x) + "," + std::to_string(y));
  };
  int raw = 0;
  int listener = 0;
  listener = SdlAddEventListener([&](const SDL_Event& e) {
    if (e.type == SDL_KEYDOWN && ++raw == 2) SdlRemoveEventListener(listener);
  });

  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.windowID = id;
  k.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  Push(k);
  k.key.keysym.scancode = SDL_SCANCODE_A;
  Push(k);
  k.key.keysym.scancode = SDL_SCANCODE_LEFT;
  Push(k);
  SDL_Event m{};
  m.type = SDL_MOUSEBUTTONDOWN;
  m.button.windowID = id;
  m.button.button = SDL_BUTTON_RIGHT;
  m.button.clicks = 1;
  m.button.x = 30;
  m.button.y = 40;
  Push(m);
  Application->ProcessMessages();
  EXPECT_EQ(keys, (std::vector<WORD>{VK_ESCAPE, 'A', VK_LEFT}));
  EXPECT_EQ(mouse, (std::vector<std::string>{"1@30,40"}));
  EXPECT_EQ(raw, 2);  // the listener left after its second key

  // The window's close button ends the program through the main form.
  SDL_Event c{};
  c.type = SDL_WINDOWEVENT;
  c.window.windowID = id;
  c.window.event = SDL_WINDOWEVENT_CLOSE;
  Push(c);
  Application->ProcessMessages();
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(SdlCore, FocusChangesActivateTheApplication) {
  TForm* form = Application->CreateForm<TForm>();
  form->Show();
  Uint32 id = SDL_GetWindowID(SdlWindowOf(form->Handle()));
  std::vector<std::string> seen;
  Application->OnDeactivate = [&](TObject*) { seen.push_back("off"); };
  Application->OnActivate = [&](TObject*) { seen.push_back("on"); };
  SDL_Event f{};
  f.type = SDL_WINDOWEVENT;
  f.window.windowID = id;
  f.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  Push(f);
  f.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  Push(f);
  Application->ProcessMessages();
  EXPECT_EQ(seen, (std::vector<std::string>{"off", "on"}));
  EXPECT_TRUE(form->Active());
}

TEST_F(SdlCore, ALoopThatNeverWaitsStillNeverRunsAheadOfTheClock) {
  // An idle handler that asks to run again at once (the frame timer) counts
  // at least one millisecond per pass; two passes in the same millisecond
  // would let game time outrun real time.
  std::vector<DWORD> at;
  Application->OnIdle = [&](TObject*, bool& Done) {
    Done = false;
    at.push_back(timeGetTime());
    if (at.size() == 20) Application->Terminate();
  };
  Application->Run();
  ASSERT_EQ(at.size(), 20u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GT(at[i], at[i - 1]) << "pass " << i;
}

// ---- Message boxes ---------------------------------------------------------

TEST(SdlMessageText, LinesBreakBetweenWordsAtTheWidth) {
  const std::string cyr = "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB";  // four letters, eight bytes
  struct TCase {
    std::string In;
    int Columns, Lines;
    std::string Out;
  } cases[] = {
      {"short", 10, 5, "short"},
      {"one two three four", 9, 5, "one two\nthree\nfour"},
      {"keeps\n\nits own breaks", 40, 5, "keeps\n\nits own breaks"},
      {"a /very/long/path/name here", 8, 9, "a\n/very/lo\nng/path/\nname\nhere"},
      // Characters are counted, not bytes.
      {cyr + " " + cyr, 9, 5, cyr + " " + cyr},
      {"1 2 3 4 5 6", 1, 3, "1\n2\n3 ..."},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(WrapMessageBoxText(c.In, c.Columns, c.Lines), c.Out) << c.In;
}

// A box shown through the backend on a display that can draw it.
class SdlMessageBoxUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = TXvfbServer::Find();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(server_.Start(xvfb, "800x600x24")) << server_.Failure();
    ::setenv("DISPLAY", server_.Display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_TRUE(SdlInstall());
    scope_ = std::make_unique<TApplicationScope>();
    form_ = Application->CreateForm<TForm>();
    form_->SetBounds(300, 200, 320, 200);
    form_->Show();
  }
  void TearDown() override {
    scope_.reset();
    if (SdlInstalled()) SdlUninstall();
  }
  TXvfbServer server_;
  std::unique_ptr<TApplicationScope> scope_;
  TForm* form_ = nullptr;
};

// Left behind on purpose, for the test below to run on its own.
TEST_F(SdlMessageBoxUnderX, DISABLED_LeavesABoxBehind) {
  MessageBoxA(form_->Handle(), "A box nobody takes", "Proof", MB_OK | MB_ICONERROR);
}

// Answered at once with the box's first button, and kept for the test; run
// on its own by the test below, which gives it a deadline.
TEST_F(SdlMessageBoxUnderX, DISABLED_AnswersABoxAtOnce) {
  ASSERT_TRUE(MessageBoxesRecorded()) << "the tests' main records boxes";
  EXPECT_EQ(MessageBoxA(form_->Handle(), "Save the changes?", "Question", MB_YESNO), IDYES);
  const auto boxes = TakeRecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, "Question");
  EXPECT_EQ(boxes[0].Text, "Save the changes?");
  EXPECT_EQ(boxes[0].Type, static_cast<UINT>(MB_YESNO));
}

// Each box is shown by a run of this program of its own: a box that waited
// for a person would hang that run, and the deadline ends it, so this test
// fails instead of hanging.
TEST_F(SdlMessageBoxUnderX, UnderTheTestsABoxNeitherWaitsNorGoesUnseen) {
  const TTestProgramRun answered =
      RunThisTestProgram("SdlMessageBoxUnderX.DISABLED_AnswersABoxAtOnce", 120);
  ASSERT_TRUE(answered.Ended) << "a box waited for a person:\n" << answered.Output;
  EXPECT_EQ(answered.ExitCode, 0) << answered.Output;
  EXPECT_NE(answered.Output.find("[       OK ] SdlMessageBoxUnderX.DISABLED_AnswersABoxAtOnce"),
            std::string::npos)
      << answered.Output;

  // A test that shows a box and does not take it fails, naming the box.
  const TTestProgramRun left =
      RunThisTestProgram("SdlMessageBoxUnderX.DISABLED_LeavesABoxBehind", 120);
  ASSERT_TRUE(left.Ended) << "a box waited for a person:\n" << left.Output;
  EXPECT_EQ(left.ExitCode, 1) << "the box went unseen:\n" << left.Output;
  EXPECT_NE(left.Output.find("the test did not take it: [Proof] A box nobody takes"),
            std::string::npos)
      << left.Output;
}

}  // namespace
