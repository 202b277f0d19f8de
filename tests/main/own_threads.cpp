#include "tests/main/own_threads.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace {

std::vector<std::string> Others() {
  std::vector<std::string> names;
  const std::string self = std::to_string(syscall(SYS_gettid));
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string id = e->d_name;
    if (id == "." || id == ".." || id == self) continue;
    std::string name;
    std::getline(std::ifstream("/proc/self/task/" + id + "/comm"), name);
    names.push_back(name + " (" + id + ")");
  }
  closedir(d);
  return names;
}

}  // namespace

std::vector<std::string> ThreadsBesideThisOne(std::chrono::milliseconds Grace) {
  const auto until = std::chrono::steady_clock::now() + Grace;
  std::vector<std::string> left = Others();
  while (!left.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    left = Others();
  }
  return left;
}
