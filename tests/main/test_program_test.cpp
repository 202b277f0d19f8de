// What RunThisTestProgram gives back of a run.
#include "tests/main/test_program.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "framework/scope_exit.h"
#include "tests/main/real_clock.h"

namespace {

constexpr const char* kLastWords = "the run's last words";

// Run on its own by the test below: silent, then its last words just
// before it ends.
TEST(TestProgram, DISABLED_SaysItsLastWordsAsItEnds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("%s\n", kLastWords);
  std::fflush(stdout);
}

// The run's end is seen only after it has come, as on a loaded machine:
// what the run wrote just before it ended is still in the pipe, unread, and
// is read all the same, every time.
TEST(TestProgram, WhatARunWroteJustBeforeItsEndSeenLateIsRead) {
  SetTestProgramWaitHook([](pid_t Run) {
    WaitOnRealClock([Run] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(Run), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == Run;
    });
  });
  // Nothing before the end but the last words: no pass has read anything
  // when the end is seen.
  setenv("GTEST_BRIEF", "1", 1);
  const TScopeExit restore([] {
    SetTestProgramWaitHook(nullptr);
    unsetenv("GTEST_BRIEF");
  });
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const TTestProgramRun run =
        RunThisTestProgram("TestProgram.DISABLED_SaysItsLastWordsAsItEnds", 120);
    ASSERT_TRUE(run.Ended) << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find(kLastWords), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("[  PASSED  ] 1 test."), std::string::npos) << run.Output;
  }
}

// Run on their own by the test below: threads a test leaves running, and
// one it joins as it ends.
void StartNamed(std::thread& Thread, const char* Name, int Ms) {
  Thread = std::thread([Ms] { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); });
  pthread_setname_np(Thread.native_handle(), Name);
}

TEST(TestMain, DISABLED_LeavesAThreadRunning) {
  std::thread t;
  StartNamed(t, "left running", 60'000);
  t.detach();
}

TEST(TestMain, DISABLED_JoinsItsThreadAsItEnds) {
  std::thread t;
  StartNamed(t, "joined", 50);
  t.join();
}

// A thread just joined can still be listed, on its way out, for as long as
// what it held takes to close (its own table of many files, say). Here a
// tracer in another process holds it there: a traced thread that has ended
// stays listed until its tracer lets it go, and this one lets it go only as
// the test program ends, once every check has looked.
TEST(TestMain, DISABLED_JoinsAThreadHeldOnItsWayOut) {
  int toTracer[2], fromTracer[2], toThread[2];
  ASSERT_EQ(pipe2(toTracer, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromTracer, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(toThread, O_CLOEXEC), 0);
  std::atomic<pid_t> id{0};
  std::thread t([&] {
    id = static_cast<pid_t>(syscall(SYS_gettid));
    char go;
    (void)!read(toThread[0], &go, 1);
  });
  // A byte, not the pipe's close, lets it go: the tracer holds a copy.
  const TScopeExit end([&] {
    (void)!write(toThread[1], "", 1);
    t.join();
    close(toThread[1]);
    close(toThread[0]);
    close(fromTracer[0]);
  });
  while (id == 0) std::this_thread::yield();
  const pid_t tracer = fork();
  if (tracer == 0) {
    // Told when it may trace (a kernel that lets only a named process trace
    // has been told its name), it says whether it does, then holds the
    // thread until this program's end closes the pipe.
    close(toTracer[1]);
    char c;
    if (read(toTracer[0], &c, 1) != 1) _exit(1);
    c = ptrace(PTRACE_SEIZE, id.load(), nullptr, nullptr) == 0 ? 0 : static_cast<char>(errno);
    (void)!write(fromTracer[1], &c, 1);
    while (read(toTracer[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  ASSERT_GT(tracer, 0);
  close(toTracer[0]);
  close(fromTracer[1]);
  prctl(PR_SET_PTRACER, tracer);
  ASSERT_EQ(write(toTracer[1], "", 1), 1);
  char error = -1;
  ASSERT_EQ(read(fromTracer[0], &error, 1), 1);
  ASSERT_EQ(error, 0) << "the thread cannot be held on its way out: " << std::strerror(error);
  // toTracer[1] is left open: it closes with the program.
}

class TestMainSuite : public testing::Test {
 protected:
  static void TearDownTestSuite() {
    std::thread t;
    StartNamed(t, "suite's own", 60'000);
    t.detach();
  }
};

TEST_F(TestMainSuite, DISABLED_WhoseTearDownLeavesAThreadRunning) {}

// The next test would start beside a thread a test leaves, and the leak
// check at the process's end stops every thread: a test or a suite that
// leaves one running fails, naming it.
TEST(TestMain, AThreadLeftRunningFailsTheTestOrTheProgramNamingIt) {
  struct TCase {
    const char* Test;
    int ExitCode;
    const char* Said;
  } cases[] = {
      {"TestMain.DISABLED_LeavesAThreadRunning", 1,
       "The test left threads of its own running: left running ("},
      {"TestMain.DISABLED_JoinsItsThreadAsItEnds", 0, "[  PASSED  ] 1 test."},
      {"TestMain.DISABLED_JoinsAThreadHeldOnItsWayOut", 0, "[  PASSED  ] 1 test."},
      {"TestMainSuite.DISABLED_WhoseTearDownLeavesAThreadRunning", 1,
       "The test program ends with threads of its own running: suite's own ("},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Test);
    const TTestProgramRun run = RunThisTestProgram(c.Test, 120);
    ASSERT_TRUE(run.Ended) << run.Output;
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    EXPECT_NE(run.Output.find(c.Said), std::string::npos) << run.Output;
  }
}

// Run on their own by the test below.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAL_LEAK_CHECKED 1
#endif
#endif

// The blocks of the size class taken to place the library's block; held
// for good, as a GL driver holds its own.
std::array<void*, 4096> gTaken;

// This thread's block of a library loaded at run time, made so that it
// begins 16 bytes into a page: where an old C library put a header before
// such a block. The C library takes the block from the heap's chunks of
// its size, one after another: these are taken until the next one begins
// there.
void MakeADynamicTlsBlockWhereAnOldHeaderWas() {
  void* lib = dlopen(TAL_DYNAMIC_TLS_BLOCK, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  const auto block = reinterpret_cast<char* (*)()>(dlsym(lib, "DynamicTlsBlock"));
  ASSERT_NE(block, nullptr) << dlerror();
  std::uintptr_t last = 0;
  for (void*& taken : gTaken) {
    taken = std::malloc(24);
    const auto at = reinterpret_cast<std::uintptr_t>(taken);
    if (last != 0 && (2 * at - last) % 4096 == 16) break;
    last = at;
  }
  char* made = block();
  made[0] = 1;
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(made) % 4096, 16u)
      << "the block did not land where the header was: " << static_cast<void*>(made);
}

void* volatile gPlanted;
__attribute__((noinline)) void PlantALeak() {
  gPlanted = std::malloc(100);
  gPlanted = nullptr;
}

TEST(TestMain, DISABLED_HoldsADynamicTlsBlockWhereAnOldHeaderWas) {
  MakeADynamicTlsBlockWhereAnOldHeaderWas();
}

TEST(TestMain, DISABLED_LeaksBesideADynamicTlsBlockWhereAnOldHeaderWas) {
  MakeADynamicTlsBlockWhereAnOldHeaderWas();
  PlantALeak();
}

TEST(TestMain, DISABLED_Leaks) {
  PlantALeak();
}

// A test program that passed fails at its end for a leak, which the check
// names, and for nothing else: the check never reads what is not there, as
// it once did where a library's thread-local block began where an old C
// library's header would have stood. A run of rows is checked as the
// program that runs them is: a leak in a row fails its driver.
TEST(TestMain, TheLeakCheckAtTheEndFailsAProgramOnlyForALeakNamingIt) {
#ifndef TAL_LEAK_CHECKED
  GTEST_SKIP() << "no leak check in this build";
#endif
  struct TCase {
    const char* Test;
    bool Leaks;
  } cases[] = {
      {"TestMain.DISABLED_HoldsADynamicTlsBlockWhereAnOldHeaderWas", false},
      {"TestMain.DISABLED_LeaksBesideADynamicTlsBlockWhereAnOldHeaderWas", true},
      {"TestMain.DISABLED_Leaks", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Test);
    const TTestProgramRun run = RunThisTestProgram(c.Test, 120);
    ASSERT_TRUE(run.Ended) << run.Output;
    EXPECT_NE(run.Output.find("[  PASSED  ] 1 test."), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("LeakSanitizer has encountered a fatal error"), std::string::npos)
        << run.Output;
    if (c.Leaks) {
      EXPECT_NE(run.ExitCode, 0) << run.Output;
      EXPECT_NE(run.Output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
          << run.Output;
      EXPECT_NE(run.Output.find("PlantALeak"), std::string::npos) << run.Output;
    } else {
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
    }
  }
}

}  // namespace
