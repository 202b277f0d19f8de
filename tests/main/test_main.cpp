// The main of every test program. Message boxes that a backend would draw on
// a real display are recorded instead of shown (the programs a test starts
// inherit the switch), and a test that leaves one behind fails, naming it: a
// test can neither wait on a box nor pass without seeing one. A test that
// leaves a thread of its own running fails too, naming it: the next test
// would start beside it, and what that thread did would pass for the next
// test's doing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win/user_seam.h"
#include "tests/main/own_threads.h"

namespace {

class TUntakenMessageBoxes : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    for (const TRecordedMessageBox& box : TakeRecordedMessageBoxes())
      ADD_FAILURE() << "A message box was shown and the test did not take it: [" << box.Caption
                    << "] " << box.Text;
  }
};

std::string Listed(const std::vector<std::string>& Names) {
  std::string list;
  for (const std::string& n : Names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

class TThreadsLeftRunning : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    const std::vector<std::string> left = ThreadsBesideThisOne();
    if (!left.empty())
      ADD_FAILURE() << "The test left threads of its own running: " << Listed(left);
  }
};

}  // namespace

int main(int argc, char** argv) {
  NoteTheRuntimesOwnThreads();
  setenv(kMessageBoxesVariable, kMessageBoxesRecorded, 1);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new TUntakenMessageBoxes);
  testing::UnitTest::GetInstance()->listeners().Append(new TThreadsLeftRunning);
  const int result = RUN_ALL_TESTS();
  // What a suite's or the environment's set-up started is not a test's.
  if (const std::vector<std::string> left = ThreadsBesideThisOne(); !left.empty()) {
    std::fprintf(stderr, "The test program ends with threads of its own running: %s\n",
                 Listed(left).c_str());
    return 1;
  }
  return result;
}
