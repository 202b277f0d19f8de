// For tests of the SDL backend under a real X server: a virtual X server
// (Xvfb) on a free display number.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class TXvfbServer {
 public:
  // The Xvfb binary, or "" when none is installed.
  static std::string Find();

  TXvfbServer() = default;
  ~TXvfbServer() { Stop(); }
  TXvfbServer(const TXvfbServer&) = delete;
  TXvfbServer& operator=(const TXvfbServer&) = delete;

  // Starts Binary on a display it picks itself with one screen of Screen
  // ("1024x768x24"); true once it accepts connections. A server that gives
  // no display within StartLimit, or ends first, is started once more before
  // this gives up: a test's verdict must not hang on one slow start.
  bool Start(const std::string& Binary, const std::string& Screen = "1024x768x24");
  void Stop();
  // How long one start waits for the server's display, or for its end once
  // it has closed its display pipe: a bound for a server that hangs, far
  // beyond what a loaded machine takes.
  std::chrono::milliseconds StartLimit{std::chrono::seconds(60)};
  // The clock StartLimit is counted on. A test replaces it to let the limit
  // pass on an event of its own (a stand-in server having written all it
  // will), so that its verdict never hangs on the machine's speed.
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
  // The server's options beyond those every start gives ({"-extension",
  // "GLX"} starts one without OpenGL).
  std::vector<std::string> Options;
  // After a failed Start: how each start ended, with what the server wrote.
  const std::string& Failure() const { return failure_; }
  // ":N" while running.
  const std::string& Display() const { return display_; }
  // Sets the screen to Width x Height, no larger than it started, as a user
  // sets another resolution (through the resize-and-rotate extension, which
  // tells no program; they see it when they ask). True once it is set.
  bool SetScreenSize(int Width, int Height);

 private:
  // One start; on failure Why says how it ended.
  bool StartOnce(const std::string& Binary, const std::string& Screen, std::string& Why);

  pid_t pid_ = 0;
  std::string display_;
  std::string failure_;
};
