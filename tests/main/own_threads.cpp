#include "tests/main/own_threads.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

std::set<std::string>& RuntimesOwn() {
  static std::set<std::string> ids;
  return ids;
}

// The kernel marks a thread as exiting first thing as it ends, before the
// thread that joins it is woken; what it closes after that (its own file
// table, say) can keep it listed a good while.
bool Exiting(const std::string& Id) {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  std::string stat;
  std::getline(std::ifstream("/proc/self/task/" + Id + "/stat"), stat);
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

std::vector<std::string> OtherIds() {
  std::vector<std::string> ids;
  const std::string self = std::to_string(syscall(SYS_gettid));
  DIR* d = opendir("/proc/self/task");
  if (!d) return ids;
  while (const dirent* e = readdir(d)) {
    const std::string id = e->d_name;
    if (id != "." && id != ".." && id != self) ids.push_back(id);
  }
  closedir(d);
  return ids;
}

}  // namespace

void NoteTheRuntimesOwnThreads() {
  // A runtime may start its own at the program's first thread.
  std::thread([] {}).join();
  for (const std::string& id : OtherIds())
    if (!Exiting(id)) RuntimesOwn().insert(id);
}

std::vector<std::string> ThreadsBesideThisOne() {
  std::vector<std::string> names;
  for (const std::string& id : OtherIds()) {
    if (RuntimesOwn().count(id) || Exiting(id)) continue;
    std::string name;
    std::getline(std::ifstream("/proc/self/task/" + id + "/comm"), name);
    names.push_back(name + " (" + id + ")");
  }
  return names;
}
