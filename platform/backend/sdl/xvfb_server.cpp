#include "platform/backend/sdl/xvfb_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

std::string TXvfbServer::Find() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb", "/bin/Xvfb"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

bool TXvfbServer::Start(const std::string& Binary, const std::string& Screen) {
  Stop();
  failure_.clear();
  for (const char* attempt : {"first start", "second start"}) {
    std::string why;
    if (StartOnce(Binary, Screen, why)) {
      failure_.clear();
      return true;
    }
    failure_ += std::string(failure_.empty() ? "Xvfb did not start.\n" : "\n") + attempt + ": " + why;
  }
  return false;
}

namespace {

// What the server wrote, its last part when it wrote much.
std::string OutputOf(int Fd) {
  constexpr off_t kKeep = 16 * 1024;
  const off_t size = lseek(Fd, 0, SEEK_END);
  if (size <= 0) return {};
  const off_t from = size > kKeep ? size - kKeep : 0;
  std::string text(static_cast<size_t>(size - from), '\0');
  const ssize_t n = pread(Fd, text.data(), text.size(), from);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

}  // namespace

bool TXvfbServer::StartOnce(const std::string& Binary, const std::string& Screen,
                            std::string& Why) {
  // The server picks a free display itself and writes its number to a pipe
  // once it accepts connections: tests running side by side never share or
  // stop each other's server.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    Why = std::string("no pipe: ") + std::strerror(errno);
    return false;
  }
  // The server's own output is kept in memory, to be shown if it fails: a
  // file the test would otherwise have to remove, and no pipe that a
  // server outliving the test would hold open.
  const int output = memfd_create("xvfb-output", MFD_CLOEXEC);
  // By default an X server resets whenever its last client leaves, and
  // drops whoever connects meanwhile: a test that looks at the display
  // before it starts a program would have that program's connection
  // refused now and then on a busy machine.
  std::vector<const char*> argv = {Binary.c_str(), "-displayfd", "3",   "-screen",  "0",
                                   Screen.c_str(), "-nolisten",  "tcp", "-noreset"};
  for (const std::string& o : Options) argv.push_back(o.c_str());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    pid_ = 0;
    Why = std::string("no process: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    if (output >= 0) close(output);
    return false;
  }
  if (pid_ == 0) {
    // The server must not outlive a test that crashes, nor hold the test's
    // output open: whoever reads that output (CTest) would wait for it
    // forever.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // The server gets the pipe's write end as fd 3 and its output as fds 1
    // and 2. A test run with some of fds 0-3 closed has the pipe or the
    // output on them, so each is put out of reach of the dup2s onto the
    // others first: the output above fd 3, the pipe onto fd 3 before
    // anything is put on 0-2. (dup2 onto itself would keep the pipe's
    // close-on-exec flag.)
    const int output_above = output >= 0 ? fcntl(output, F_DUPFD_CLOEXEC, 4) : -1;
    if (dup2(fds[1], 3) != 3 || fcntl(3, F_SETFD, 0) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) dup2(null, 0);
    const int to = output_above >= 0 ? output_above : null;
    if (to >= 0) {
      dup2(to, 1);
      dup2(to, 2);
    }
    close_range(4, ~0u, 0);
    execv(Binary.c_str(), const_cast<char**>(argv.data()));
    std::fprintf(stderr, "cannot run %s: %s\n", Binary.c_str(), std::strerror(errno));
    _exit(127);
  }
  close(fds[1]);
  // Wait for the display number or for the server's end, which follows the
  // close of its pipe by a moment that a loaded machine may stretch. Only a
  // server that hangs meets the limit.
  std::string number;
  bool given = false;
  bool closed = false;
  bool gone = false;
  int status = 0;
  const auto deadline = Now() + StartLimit;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  for (;;) {
    // The limit is read first: what the server did before it passed counts.
    const bool over = Now() >= deadline;
    char c;
    ssize_t n;
    while (!closed && !given && (n = read(fds[0], &c, 1)) >= 0) {
      if (n == 0)
        closed = true;
      else if (c == '\n')
        given = !number.empty();
      else
        number += c;
    }
    if (given) break;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      gone = true;
      break;
    }
    if (over) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fds[0]);
  if (!given) {
    if (gone) {
      pid_ = 0;
      Why = WIFEXITED(status) ? "it ended with status " + std::to_string(WEXITSTATUS(status))
            : WIFSIGNALED(status) ? "it was ended by signal " + std::to_string(WTERMSIG(status))
                                  : "it ended";
      Why += " without giving a display";
    } else {
      Why = closed ? "it closed its display pipe without giving a display"
                   : "it gave no display within " + std::to_string(StartLimit.count()) + " ms";
      Stop();
    }
    const std::string wrote = output >= 0 ? OutputOf(output) : std::string();
    Why += wrote.empty() ? "; it wrote nothing" : "; it wrote:\n" + wrote;
    if (output >= 0) close(output);
    return false;
  }
  if (output >= 0) close(output);
  display_ = ":" + number;
  return true;
}

void TXvfbServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  pid_ = 0;
  display_.clear();
}

bool TXvfbServer::SetScreenSize(int Width, int Height) {
  if (display_.empty()) return false;
  ::Display* d = XOpenDisplay(display_.c_str());
  if (!d) return false;
  // A refused request fails this call, not the test: the handler is the
  // process's, so it is put back at once.
  static bool failed;
  failed = false;
  auto* previous = XSetErrorHandler([](::Display*, XErrorEvent*) {
    failed = true;
    return 0;
  });
  bool ok = false;
  const ::Window root = DefaultRootWindow(d);
  if (XRRScreenResources* res = XRRGetScreenResources(d, root)) {
    if (res->ncrtc > 0 && res->noutput > 0) {
      // The server's one screen shows a mode of the new size, made if it
      // has none; the screen is cut to it while the screen shows nothing.
      RRMode mode = None;
      for (int i = 0; i < res->nmode; ++i)
        if (res->modes[i].width == static_cast<unsigned>(Width) &&
            res->modes[i].height == static_cast<unsigned>(Height))
          mode = res->modes[i].id;
      RROutput output = res->outputs[0];
      if (mode == None) {
        std::string name = std::to_string(Width) + "x" + std::to_string(Height);
        XRRModeInfo info{};
        info.width = static_cast<unsigned>(Width);
        info.height = static_cast<unsigned>(Height);
        info.hTotal = info.width;
        info.vTotal = info.height;
        info.dotClock = static_cast<unsigned long>(Width) * static_cast<unsigned long>(Height) * 60;
        info.name = name.data();
        info.nameLength = static_cast<unsigned>(name.size());
        mode = XRRCreateMode(d, root, &info);
        XRRAddOutputMode(d, output, mode);
      }
      XGrabServer(d);
      XRRSetCrtcConfig(d, res, res->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
      // 96 dots to the inch.
      XRRSetScreenSize(d, root, Width, Height, Width * 254 / 960, Height * 254 / 960);
      ok = XRRSetCrtcConfig(d, res, res->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0, &output,
                            1) == RRSetConfigSuccess;
      XUngrabServer(d);
    }
    XRRFreeScreenResources(res);
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return ok && !failed;
}
