// A save beside a save lock that another program holds and does not let go:
// the save waits a bounded time, then goes on, and no save undoes another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/profile.h"
#include "platform/win/profile_seam.h"
#include "tests/main/real_clock.h"
#include "tests/main/test_program.h"

namespace {

namespace fs = std::filesystem;

// Who holds the lock while the save is made.
enum THolderKind {
  hkNeverLetsGo,       // another process that took it and sleeps on
  hkStoppedInItsSave,  // a copy stopped inside its own save, resumed after ours
  hkKeepsSaving,       // another program saving again and again, then letting go
  hkSavesWithoutEnd,   // the same, never letting go
  // Another program stopped in its clean-up of leftovers, which took the
  // save's new temporary file for one: removed it, and holds its lock.
  hkCleanerHoldsTheNewFile,
};

const struct {
  const char* What;
  THolderKind Holder;
  bool RealClock;
  // On the virtual clock: how long the save waits, and whether it gets the
  // lock in the end.
  int WaitsMs;
  bool TakesTheLock;
} kHolders[] = {
    {"a process holding the lock, never letting go", hkNeverLetsGo, false, 1000, false},
    {"a process holding the lock, never letting go (real clock)", hkNeverLetsGo, true, 0, false},
    {"a copy stopped inside its save, resumed after ours", hkStoppedInItsSave, false, 1000, false},
    // Saves land every 100 ms, so the lock is changing hands: the save waits
    // its turn rather than going on without the lock.
    {"another program saving again and again for 3 s", hkKeepsSaving, false, 3000, true},
    {"another program saving again and again without end", hkSavesWithoutEnd, false, 5000, false},
    {"another program stopped in its clean-up, holding the save's new file",
     hkCleanerHoldsTheNewFile, false, 0, true},
};

std::string Contents(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Another process, running Body; Body says it is ready by writing 1 on the
// descriptor it is handed. Killed at the end when still there.
class TOtherProcess {
 public:
  explicit TOtherProcess(const std::function<void(int Ready)>& Body) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      Body(ready[1]);
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 1;
    ::close(ready[0]);
  }
  ~TOtherProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Ready() const { return ready_; }
  bool Stopped() const {
    int status = 0;
    return ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  // Lets a stopped process go on; its exit code once it ends.
  int Resume() {
    ::kill(pid_, SIGCONT);
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Takes the folder's save lock and keeps it.
void HoldTheLock(const fs::path& Dir, int Ready) {
  const int fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY);
  const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  (void)!::write(Ready, &held, 1);
  for (;;) ::pause();
}

// Saves Holder=1, and is stopped (as by Ctrl+Z) once its text is written,
// before its rename: it holds the lock, and its text comes from the file as
// it was. Ends with 0 when its save reports success.
void SaveAndStop(const fs::path& File, int Ready) {
  SetProfileWriteHook([&](TProfileWriteStep S) {
    if (S != pwsTempWritten) return;
    (void)!::write(Ready, "\1", 1);
    ::raise(SIGSTOP);
  });
  ::_exit(ProfileWriteString(File.string(), "Holder", "k", "1") ? 0 : 1);
}

// The table, run by SaveLock.AHeldLockHoldsASaveUpOnlyBrieflyAndCostsNoSave in a
// process of its own with a deadline, since a save that waits without limit
// would hang it.
TEST(SaveLockCases, DISABLED_EveryHolder) {
  for (size_t row = 0; row < std::size(kHolders); ++row) {
    const auto& c = kHolders[row];
    SCOPED_TRACE(c.What);
    std::printf("row: %s\n", c.What);
    std::fflush(stdout);
    const fs::path dir =
        fs::temp_directory_path() /
        ("tal_save_lock_" + std::to_string(::getpid()) + "_" + std::to_string(row));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "game.INI";
    std::ofstream(file, std::ios::binary) << "[Options]\r\nMusic=7\r\n";

    TVirtualClock clock;
    int landed = 0;  // saves of the other program (hkKeepsSaving, hkSavesWithoutEnd)
    bool granted = false;
    auto land = [&] {
      const fs::path other = dir / "other";
      std::ofstream(other, std::ios::binary)
          << "[Options]\r\nMusic=7\r\nOther=" << ++landed << "\r\n";
      fs::rename(other, file);
    };
    // The folder's lock, as the row's other program leaves it.
    auto folderLock = [&](int Fd, int Operation) {
      const uint64_t ms = clock.Microseconds() / 1000;
      if (c.Holder == hkSavesWithoutEnd || (c.Holder == hkKeepsSaving && ms < 3000)) {
        while (static_cast<uint64_t>(landed) < ms / 100) land();
        errno = EWOULDBLOCK;
        return -1;
      }
      granted = ::flock(Fd, Operation) == 0;
      return granted ? 0 : -1;
    };
    // A temporary file's lock; the cleaner takes the first file made.
    bool cleaned = false;
    auto fileLock = [&](int Fd, int Operation) {
      if (c.Holder != hkCleanerHoldsTheNewFile || cleaned) return ::flock(Fd, Operation);
      cleaned = true;
      char path[4096] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(Fd);
      if (::readlink(link.c_str(), path, sizeof path - 1) > 0) ::unlink(path);
      if (!(Operation & LOCK_NB))
        for (;;) ::pause();  // the cleaner never goes on
      errno = EWOULDBLOCK;
      return -1;
    };
    const TProfileFileCalls calls{
        .Lock =
            [&](int Fd, int Operation) {
              struct stat st;
              const bool folder = ::fstat(Fd, &st) == 0 && S_ISDIR(st.st_mode);
              return folder ? folderLock(Fd, Operation) : fileLock(Fd, Operation);
            },
        .Clock = &clock};

    std::optional<TOtherProcess> other;
    if (c.Holder == hkNeverLetsGo) {
      other.emplace([&](int Ready) { HoldTheLock(dir, Ready); });
      ASSERT_TRUE(other->Ready());
    }
    if (c.Holder == hkStoppedInItsSave) {
      other.emplace([&](int Ready) { SaveAndStop(file, Ready); });
      ASSERT_TRUE(other->Ready() && other->Stopped());
    }

    // The real clock's row goes through the system's own calls alone.
    if (!c.RealClock) SetProfileFileCalls(calls);
    bool lockedWhenWritten = false;
    SetProfileWriteHook([&](TProfileWriteStep S) {
      if (S == pwsTempCreated) lockedWhenWritten = granted;
    });
    const auto realStart = std::chrono::steady_clock::now();
    const bool saved = EditProfileFile(file.string(), [](TProfileText& T) {
      T.Set("Saver", "k", "1");
      return true;
    });
    const auto real = std::chrono::steady_clock::now() - realStart;
    SetProfileWriteHook(nullptr);
    SetProfileFileCalls({});

    EXPECT_TRUE(saved);
    const std::string text = Contents(file);
    EXPECT_NE(text.find("Saver]\r\nk=1"), std::string::npos) << text;
    EXPECT_NE(text.find("Music=7"), std::string::npos) << text;
    if (landed > 0) {
      EXPECT_NE(text.find("Other=" + std::to_string(landed) + "\r\n"), std::string::npos) << text;
    }
    if (c.RealClock) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(real).count();
      EXPECT_LT(real, std::chrono::seconds(30));
      std::printf("the save returned after %lld ms of the real clock\n",
                  static_cast<long long>(ms));
    } else {
      const uint64_t waited = clock.Microseconds() / 1000;
      EXPECT_GE(waited, static_cast<uint64_t>(c.WaitsMs));
      EXPECT_LT(waited, static_cast<uint64_t>(c.WaitsMs) + 100);
      EXPECT_EQ(lockedWhenWritten, c.TakesTheLock);
    }
    if (c.Holder == hkStoppedInItsSave) {
      // Resumed, it finds the file no longer the one it read: its save fails
      // rather than put back the text it made before ours.
      EXPECT_EQ(other->Resume(), 1) << "the stopped save reported success";
      const std::string after = Contents(file);
      EXPECT_NE(after.find("Saver]\r\nk=1"), std::string::npos) << "ours was undone:\n" << after;
      EXPECT_EQ(after.find("Holder"), std::string::npos) << after;
    }
    other.reset();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"game.INI"});
    fs::remove_all(dir);
  }
}

// A save waits for another program's save lock only a short, bounded time,
// then goes on without it, and never undoes another save nor is undone.
TEST(SaveLock, AHeldLockHoldsASaveUpOnlyBrieflyAndCostsNoSave) {
  const TTestProgramRun run = RunThisTestProgram("SaveLockCases.DISABLED_EveryHolder",
                                                 static_cast<int>(kOnlyAHangMisses.count()));
  ASSERT_TRUE(run.Ended) << "a save waited on:\n" << run.Output;
  EXPECT_TRUE(run.ExitCode == 0 &&
              run.Output.find("[       OK ] SaveLockCases.DISABLED_EveryHolder") !=
                  std::string::npos)
      << run.Output;
  const size_t figure = run.Output.find("the save returned after");
  if (figure != std::string::npos)
    std::printf("%s\n", run.Output.substr(figure, run.Output.find('\n', figure) - figure).c_str());
}

}  // namespace
