// Which threads the check at each test's end names: those running, and no
// other. A folder laid out as /proc/self/task stands for the process, so
// that a thread gone or on its way out is there when the check looks, every
// time.
#include "tests/main/own_threads.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A thread as its folder shows it: its name, and its stat line's state and
// flags; a thread with no stat is one gone since its folder was listed.
struct TThread {
  std::string Name;
  std::string Stat;  // after the name: state, parent, group, session, terminal, its group, flags
};
const std::string kRunning = "S 1 1 1 0 -1 4194368 0 0";
const std::string kExiting = "Z 1 1 1 0 -1 4227148 0 0";  // PF_EXITING (0x4) among the flags
const std::string kGone = "";

class TTaskFolder {
 public:
  TTaskFolder() {
    std::string pattern = (fs::temp_directory_path() / "tal_tasks_XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~TTaskFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  TTaskFolder(const TTaskFolder&) = delete;
  TTaskFolder& operator=(const TTaskFolder&) = delete;

  // The folder shows these threads and no other.
  void Show(const std::map<std::string, TThread>& Threads) {
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    for (const auto& [id, t] : Threads) {
      fs::create_directory(dir_ / id);
      std::ofstream(dir_ / id / "comm") << t.Name << "\n";
      if (!t.Stat.empty())
        std::ofstream(dir_ / id / "stat") << id << " (" << t.Name << ") " << t.Stat << "\n";
    }
  }
  std::string Dir() const { return dir_.string(); }

 private:
  fs::path dir_;
};

// Threads a runtime keeps for itself are never a test's; every other
// thread still running when a test ends is named, and only those: one on its
// way out (joined, still closing what it held) or gone since it was listed
// is not. A thread on its way out when the runtime's are noted is not the
// runtime's: a test's thread that takes its id later is named.
TEST(OwnThreads, TheCheckNamesEveryThreadStillRunningAndNoOther) {
  const std::string self = "100";
  struct TCase {
    const char* Name;
    std::map<std::string, TThread> AtStart;  // when the runtime's own are noted
    std::map<std::string, TThread> AtEnd;    // when a test ends
    std::vector<std::string> Named;
  } cases[] = {
      {"a thread left running", {}, {{"101", {"worker", kRunning}}}, {"worker (101)"}},
      {"a thread on its way out", {}, {{"101", {"worker", kExiting}}}, {}},
      {"a thread gone since it was listed", {}, {{"101", {"worker", kGone}}}, {}},
      {"the thread that asks", {}, {{self, {"main", kRunning}}}, {}},
      {"a name that reads as the fields after it, on its way out",
       {},
       {{"101", {"x) S 1 1 1 0 -1 0 (", kExiting}}},
       {}},
      {"a name that reads as the fields after it, running",
       {},
       {{"101", {"x) Z 1 1 1 0 -1 4 (", kRunning}}},
       {"x) Z 1 1 1 0 -1 4 ( (101)"}},
      {"the runtime's own, running at the start",
       {{"102", {"runtime", kRunning}}},
       {{"102", {"runtime", kRunning}}, {"103", {"worker", kRunning}}},
       {"worker (103)"}},
      {"on its way out at the start, its id taken by a thread left running",
       {{"102", {"joined", kExiting}}},
       {{"102", {"worker", kRunning}}},
       {"worker (102)"}},
      {"gone at the start, its id taken by a thread left running",
       {{"102", {"joined", kGone}}},
       {{"102", {"worker", kRunning}}},
       {"worker (102)"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTaskFolder tasks;
    TThreadCheck check(tasks.Dir());
    tasks.Show(c.AtStart);
    check.NoteTheRuntimesOwn(self);
    tasks.Show(c.AtEnd);
    EXPECT_EQ(check.RunningBeside(self), c.Named);
  }
}

}  // namespace
