// The tests' X server as it starts on a loaded machine: a server that fails
// once is started again, and one that fails for good says why, with its own
// words, instead of a bare "did not start".
#include "platform/backend/sdl/xvfb_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
      {"gives its display", count + "echo 42 >&3\nexec sleep 600\n", true, {}, 1, 1},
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
      EXPECT_EQ(server.Display().substr(0, 1), ":");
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

}  // namespace
