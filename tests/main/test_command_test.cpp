// The test command's time limits, on a tree of one test program registered
// as the project registers its own (tests/main/listing/). A listing or a
// test may take as long as a loaded machine makes it: the only limit is the
// one that catches a hang, and what it cuts fails ctest, named.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "framework/scope_exit.h"
#include "tests/main/real_clock.h"
#include "tests/main/test_program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// CMake's own limit on a listing, which a loaded machine exceeds.
constexpr int kCMakesListingSeconds = 5;
// The hang limit of the rows that must see a hang cut; the others run on
// the tree's own.
constexpr int kShortHangSeconds = 20;

struct TCase {
  const char* Name;
  const char* Listing;  // how the program's listing goes (listing/listed.sh)
  const char* Run;      // how each of its tests goes
  bool ShortLimit;
  bool Passes;
  std::vector<std::string> Said;  // in ctest's output
};

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& More) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), More.begin(), More.end());
  return env;
}

TEST(TestCommand, OnlyAHangCutsAListingOrATestAndWhatItCutsFailsNamed) {
  const std::string after = "after " + std::to_string(kCMakesListingSeconds + 1);
  const std::vector<std::string> allPassed = {"Listed.First", "Listed.Second", "Named.Test",
                                              "100% tests passed, 0 tests failed out of 3"};
  const std::vector<TCase> cases = {
      {"a listing that answers at once", "at-once", "passes", false, true, allPassed},
      {"a listing slower than CMake's own limit", after.c_str(), "passes", false, true, allPassed},
      {"a listing that crashes", "crash", "passes", false, false,
       {"Error running test executable", "listed.sh", "Segmentation fault"}},
      {"a listing that never ends", "never", "passes", true, false,
       {"Error running test executable", "listed.sh", "Process terminated due to timeout"}},
      {"tests that never end", "at-once", "never", true, false,
       {"Listed.First (Timeout)", "Listed.Second (Timeout)", "Named.Test (Timeout)"}},
  };

  const fs::path scratch =
      fs::temp_directory_path() / ("tal_test_command_" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  const TScopeExit removeScratch([&] {
    std::error_code e;
    fs::remove_all(scratch, e);
  });
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A tree of its own for each row: its listing is read afresh.
    const fs::path tree = scratch / std::to_string(&c - cases.data());
    std::vector<std::string> configure = {TAL_CMAKE_COMMAND, "-S",
                                          TAL_SOURCE_DIR "/tests/main/listing", "-B",
                                          tree.string(), "-DTAL_SOURCE_DIR=" TAL_SOURCE_DIR};
    if (c.ShortLimit)
      configure.push_back("-DTAL_TEST_HANG_SECONDS=" + std::to_string(kShortHangSeconds));
    const TTestProgramRun configured = RunProgram(
        configure, EnvironmentWith({}), static_cast<int>(kOnlyAHangMisses.count()));
    ASSERT_EQ(configured.ExitCode, 0) << configured.Output;

    const int deadline = (c.ShortLimit ? kShortHangSeconds : kCMakesListingSeconds + 1) +
                         static_cast<int>(kOnlyAHangMisses.count());
    const TTestProgramRun run =
        RunProgram({TAL_CTEST_COMMAND, "--test-dir", tree.string(), "--output-on-failure",
                    "--parallel", "3"},
                   EnvironmentWith({std::string("TAL_LISTED_LISTING=") + c.Listing,
                                    std::string("TAL_LISTED_RUN=") + c.Run}),
                   deadline);
    ASSERT_TRUE(run.Ended) << "ctest did not end within " << deadline << " s:\n" << run.Output;
    if (c.Passes)
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
    else
      EXPECT_NE(run.ExitCode, 0) << run.Output;
    for (const std::string& s : c.Said) EXPECT_NE(run.Output.find(s), std::string::npos) << s;
  }
}

}  // namespace
