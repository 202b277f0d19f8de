// For tests that start a real program: its copy in a folder of the test's
// own, the program while it runs, and the message boxes it wrote.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Copies Program (a file of the built program folder) to To, and links
// beside the copy every shared library of the folder it came from that is
// not there yet: the programs look for their libraries beside themselves and
// nowhere else, as in the folder that ships.
void CopyProgram(const std::string& Program, const std::string& To);

// A program the test started (the process of a fork); killed with SIGKILL
// when the test leaves before it ended.
class TStartedProgram {
 public:
  explicit TStartedProgram(pid_t Pid) : pid_(Pid) {}
  ~TStartedProgram();
  TStartedProgram(const TStartedProgram&) = delete;
  TStartedProgram& operator=(const TStartedProgram&) = delete;

  pid_t Pid() const { return pid_; }
  // Whether it has ended, without waiting.
  bool Ended();
  // Its exit status once it ended, waiting as long as only a hang misses;
  // -1 when a signal ended it, or when it did not end in that time.
  int Exit();

 private:
  pid_t pid_;
  bool ended_ = false;
  int status_ = 0;
};

// The id of a top-level window of the X server Display whose name holds
// Name and that is viewable (mapped, as are the windows above it), as soon
// as there is one; "" when none shows within a time only a hang misses. A
// click sent to it lands: the backend never replaces a window that showed.
std::string ShownWindow(const std::string& Display, const std::string& Name);

// The lines of a program's stderr that are message boxes: under the tests a
// box is answered at once and written there as "[caption] text".
std::vector<std::string> MessageBoxLines(const std::string& Stderr);
