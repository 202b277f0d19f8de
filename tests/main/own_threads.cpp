#include "tests/main/own_threads.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

TThreadCheck& ThisProcess() {
  static TThreadCheck check("/proc/self/task");
  return check;
}

std::string ThisThread() {
  return std::to_string(syscall(SYS_gettid));
}

}  // namespace

// The kernel marks a thread as exiting first thing as it ends, before the
// thread that joins it is woken; what it closes after that (its own file
// table, say) can keep it listed a good while.
bool TThreadCheck::Exiting(const std::string& Id) const {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  std::string stat;
  std::getline(std::ifstream(dir_ + "/" + Id + "/stat"), stat);
  // Gone since it was listed.
  if (stat.empty()) return true;
  // The name in parentheses may hold anything; the fields follow the last
  // parenthesis: state, parent, group, session, terminal, its group, flags.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string skipped;
  unsigned long flags = 0;
  for (int i = 0; i < 6; ++i) fields >> skipped;
  fields >> flags;
  return (flags & kExiting) != 0;
}

std::vector<std::string> TThreadCheck::OtherIds(const std::string& Self) const {
  std::vector<std::string> ids;
  DIR* d = opendir(dir_.c_str());
  if (!d) return ids;
  while (const dirent* e = readdir(d)) {
    const std::string id = e->d_name;
    if (id != "." && id != ".." && id != Self) ids.push_back(id);
  }
  closedir(d);
  return ids;
}

void TThreadCheck::NoteTheRuntimesOwn(const std::string& Self) {
  // One on its way out is not the runtime's: a test's thread that gets its
  // id later must still count.
  for (const std::string& id : OtherIds(Self))
    if (!Exiting(id)) runtimes_.insert(id);
}

std::vector<std::string> TThreadCheck::RunningBeside(const std::string& Self) const {
  std::vector<std::string> names;
  for (const std::string& id : OtherIds(Self)) {
    if (runtimes_.count(id) || Exiting(id)) continue;
    std::string name;
    std::getline(std::ifstream(dir_ + "/" + id + "/comm"), name);
    names.push_back(name + " (" + id + ")");
  }
  return names;
}

void NoteTheRuntimesOwnThreads() {
  // A runtime may start its own at the program's first thread.
  std::thread([] {}).join();
  ThisProcess().NoteTheRuntimesOwn(ThisThread());
}

std::vector<std::string> ThreadsBesideThisOne() {
  return ThisProcess().RunningBeside(ThisThread());
}
