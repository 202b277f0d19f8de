// The tests' X server as it starts on a loaded machine: a server that fails
// once is started again, and one that fails for good says why, with its own
// words, instead of a bare "did not start"; and it gets its display pipe and
// its output whatever fds the test program was started with.
#include "platform/backend/sdl/xvfb_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder of stand-in servers, removed with the test.
struct TServerFolder {
  fs::path Dir;
  TServerFolder() {
    std::string pattern = (fs::temp_directory_path() / "tal_xvfb_XXXXXX").string();
    Dir = mkdtemp(pattern.data());
  }
  ~TServerFolder() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  std::string Script(const std::string& Name, const std::string& Body) const {
    const fs::path p = Dir / Name;
    std::ofstream(p) << "#!/bin/sh\n" << Body;
    chmod(p.c_str(), 0755);
    return p.string();
  }
};

// The lines of a file the stand-ins append to.
int LinesOf(const std::string& Path) {
  std::ifstream f(Path);
  int n = 0;
  for (std::string line; std::getline(f, line);) ++n;
  return n;
}

TEST(XvfbServer, AServerThatFailsIsStartedOnceMoreAndItsOwnWordsAreKept) {
  const std::string xvfb = TXvfbServer::Find();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  TServerFolder folder;
  const std::string starts = (folder.Dir / "starts").string();
  const std::string said = (folder.Dir / "said").string();
  // Each stand-in counts its starts in a file, to tell a retry from none.
  const std::string count = "echo x >> '" + starts + "'\n";
  // A stand-in that is to give no display says so once it has written all it
  // will, and only then does the test's clock let the start limit pass.
  // Every other start is waited for until it gives a display or ends, on the
  // real clock: a loaded machine only makes the test slower.
  const std::string done = "echo x >> '" + said + "'\n";
  const std::string limit =
      "within " + std::to_string(TXvfbServer().StartLimit.count()) + " ms";
  struct TCase {
    const char* Name;
    std::string Body;
    bool Starts;
    std::vector<std::string> Said;  // in the failure, in this order
    int FewestTries = 2;
    int MostTries = 2;
    std::string Display = "";  // when it starts, if not any
  } cases[] = {
      {"dies at once", count + "echo 'Fatal server error: no screens found' >&2\nexit 1\n", false,
       {"first start: it ended with status 1 without giving a display",
        "Fatal server error: no screens found", "second start: it ended with status 1",
        "Fatal server error: no screens found"}},
      {"gives no display in time",
       count + "echo 'still loading fonts'\n" + done + "exec sleep 600\n", false,
       {"first start: it gave no display " + limit, "still loading fonts",
        "second start: it gave no display " + limit, "still loading fonts"}},
      {"closes its pipe and runs on",
       count + "exec 3>&-\necho 'lost the pipe' >&2\n" + done + "exec sleep 600\n", false,
       {"first start: it closed its display pipe without giving a display", "lost the pipe",
        "second start: it closed its display pipe without giving a display", "lost the pipe"}},
      {"gives its display", count + "echo 42 >&3\nexec sleep 600\n", true, {}, 1, 1, ":42"},
      // An empty line is no display: the number that follows it is.
      {"gives an empty line, then its display",
       count + "echo >&3\necho 42 >&3\nexec sleep 600\n", true, {}, 1, 1, ":42"},
      {"gives an empty line and ends", count + "echo >&3\nexit 1\n", false,
       {"first start: it ended with status 1 without giving a display",
        "second start: it ended with status 1 without giving a display"}},
      {"fails its first start only",
       count + "if [ \"$(wc -l < '" + starts + "')\" -lt 2 ]; then\n  echo 'cannot lock' >&2\n" +
           "  exit 1\nfi\nexec '" + xvfb + "' \"$@\"\n",
       true, {}},
      // On a loaded machine the real server's first start may fail; the
      // start after it is then what this test is about.
      {"the real server", count + "exec '" + xvfb + "' \"$@\"\n", true, {}, 1, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(starts);
    fs::remove(said);
    TXvfbServer server;
    server.Now = [&] {
      return std::chrono::steady_clock::now() + LinesOf(said) * std::chrono::hours(1);
    };
    const bool started = server.Start(folder.Script("server", c.Body), "640x480x24");
    EXPECT_EQ(started, c.Starts) << server.Failure();
    const int tries = LinesOf(starts);
    EXPECT_GE(tries, c.FewestTries) << "starts";
    EXPECT_LE(tries, c.MostTries) << "starts";
    if (started) {
      if (c.Display.empty())
        EXPECT_EQ(server.Display().substr(0, 1), ":");
      else
        EXPECT_EQ(server.Display(), c.Display);
      EXPECT_EQ(server.Failure(), "");
      continue;
    }
    EXPECT_EQ(server.Display(), "");
    EXPECT_EQ(server.Failure().rfind("Xvfb did not start.\n", 0), 0u) << server.Failure();
    size_t at = 0;
    for (const std::string& s : c.Said) {
      const size_t found = server.Failure().find(s, at);
      EXPECT_NE(found, std::string::npos) << "no \"" << s << "\" in:\n" << server.Failure();
      if (found != std::string::npos) at = found + s.size();
    }
  }
}

// While it lives, of fds 0-3 those listed are closed and the others open,
// as in a test program started with some of them closed; each is put back
// as it was.
class TFirstFds {
 public:
  explicit TFirstFds(const std::vector<int>& Closed) {
    for (int fd = 0; fd < 4; ++fd) {
      flags_[fd] = fcntl(fd, F_GETFD);
      saved_[fd] = flags_[fd] >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 10) : -1;
    }
    for (int fd = 0; fd < 4; ++fd) {
      if (std::find(Closed.begin(), Closed.end(), fd) != Closed.end()) {
        close(fd);
      } else if (saved_[fd] < 0) {
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null != fd) {
          dup2(null, fd);
          close(null);
        }
      }
    }
  }
  ~TFirstFds() {
    for (int fd = 0; fd < 4; ++fd) {
      if (saved_[fd] < 0) {
        close(fd);
        continue;
      }
      dup2(saved_[fd], fd);
      fcntl(fd, F_SETFD, flags_[fd]);
      close(saved_[fd]);
    }
  }
  TFirstFds(const TFirstFds&) = delete;
  TFirstFds& operator=(const TFirstFds&) = delete;

 private:
  int flags_[4];
  int saved_[4];
};

// The server is told its display pipe is fd 3 and keeps its output on fds 1
// and 2, so those must be what it gets, wherever the pipe and the output lie
// in the test program: a test started with its first fds closed has them
// there.
TEST(XvfbServer, TheServerGetsItsPipeAndItsOutputWhicheverFirstFdsTheTestHasClosed) {
  if (TXvfbServer::Find().empty()) GTEST_SKIP() << "Xvfb is not installed";
  TServerFolder folder;
  const std::string gives = folder.Script("gives", "echo 42 >&3 || exit 3\nexec sleep 600\n");
  const std::string says =
      folder.Script("says", "echo 'said on 1'\necho 'said on 2' >&2\nexit 3\n");
  const struct {
    const char* Name;
    std::vector<int> Closed;
  } cases[] = {
      {"all open", {}},                  // the pipe and the output above fd 3
      {"fd 3 closed", {3}},              // the pipe on 3 and 4, the output above
      {"fds 0 and 3 closed", {0, 3}},    // the pipe's write end on 3 itself
      {"fds 0, 1 and 3 closed", {0, 1, 3}},  // the write end on 1, the output on 3
      {"fds 0 to 3 closed", {0, 1, 2, 3}},   // the write end on 1, the output on 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TXvfbServer server;
    bool started;
    std::string display;
    {
      TFirstFds fds(c.Closed);
      started = server.Start(gives, "640x480x24");
      display = server.Display();
    }
    EXPECT_TRUE(started) << server.Failure();
    EXPECT_EQ(display, ":42");
    server.Stop();
    {
      TFirstFds fds(c.Closed);
      started = server.Start(says, "640x480x24");
    }
    EXPECT_FALSE(started);
    for (const char* s : {"first start: it ended with status 3", "said on 1", "said on 2",
                          "second start: it ended with status 3", "said on 1", "said on 2"})
      EXPECT_NE(server.Failure().find(s), std::string::npos) << "no \"" << s << "\" in:\n"
                                                             << server.Failure();
  }
}

}  // namespace
