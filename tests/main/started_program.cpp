#include "tests/main/started_program.h"

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "tests/main/real_clock.h"

namespace fs = std::filesystem;

void CopyProgram(const std::string& Program, const std::string& To) {
  fs::copy_file(Program, To);
  const fs::path from = fs::path(Program).parent_path(), beside = fs::path(To).parent_path();
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    if (!e.is_regular_file() || e.path().extension() != ".so") continue;
    const fs::path link = beside / e.path().filename();
    if (!fs::exists(fs::symlink_status(link))) fs::create_symlink(e.path(), link);
  }
}

TStartedProgram::~TStartedProgram() {
  if (pid_ > 0 && !Ended()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool TStartedProgram::Ended() {
  if (!ended_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return ended_;
}

int TStartedProgram::Exit() {
  if (pid_ <= 0 || !WaitOnRealClock([&] { return Ended(); })) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string ShownWindow(const std::string& Display, const std::string& Name) {
  const std::string search = "DISPLAY=" + Display + " xdotool search --onlyvisible --name '" +
                             Name + "' 2>/dev/null | head -1";
  std::string id;
  // Windows come and go while a search looks (SDL makes and drops one at
  // start to try OpenGL), which fails that search: it looks again.
  WaitOnRealClock(
      [&] {
        id.clear();
        if (FILE* p = popen(search.c_str(), "r")) {
          char buf[64];
          while (fgets(buf, sizeof buf, p)) id += buf;
          pclose(p);
        }
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return !id.empty();
      },
      std::chrono::milliseconds(250));
  return id;
}

std::vector<std::string> MessageBoxLines(const std::string& Stderr) {
  std::vector<std::string> boxes;
  std::istringstream lines(Stderr);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind('[', 0) == 0) boxes.push_back(line);
  return boxes;
}
