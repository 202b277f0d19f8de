// The threads of the test process besides the one asking: a test process
// ends with every thread it started joined, so that the next test never
// starts beside one, and the leak check at exit meets none.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

// Notes the threads that the runtime the program runs under keeps for
// itself (ThreadSanitizer's, say, which it starts at the program's first
// thread and keeps to the end): none of them is a test's. Call it first
// thing in main, before any test starts a thread.
void NoteTheRuntimesOwnThreads();

// Each other thread of this process, as "name (id)", that is still running:
// neither the runtime's own nor one already on its way out (a thread just
// joined can still be closing what it held).
std::vector<std::string> ThreadsBesideThisOne();

// What the two above read, from TaskDir, a folder laid out as
// /proc/self/task (a folder for each thread, named by its id, with its stat
// and comm): /proc/self/task itself for them, a folder of its own for their
// test. Self is the id of the thread that asks.
class TThreadCheck {
 public:
  explicit TThreadCheck(std::string TaskDir) : dir_(std::move(TaskDir)) {}
  // Each thread running now besides Self is noted as the runtime's own.
  void NoteTheRuntimesOwn(const std::string& Self);
  // Each thread running now besides Self and the runtime's own.
  std::vector<std::string> RunningBeside(const std::string& Self) const;

 private:
  bool Exiting(const std::string& Id) const;
  std::vector<std::string> OtherIds(const std::string& Self) const;

  std::string dir_;
  std::set<std::string> runtimes_;
};
