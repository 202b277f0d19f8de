// A save beside a save lock that another program holds and does not let go,
// or beside other programs' saves that went on without it: the save waits a
// bounded time, then goes on, and no save undoes another nor fails for it.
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
  hkNobody,            // the save takes it
  hkNeverLetsGo,       // another process that took it and sleeps on
  hkStoppedInItsSave,  // a copy stopped inside its own save, resumed after ours
  hkKeepsSaving,       // another program saving again and again, then letting go
  hkSavesWithoutEnd,   // the same, never letting go
  // Another program stopped in its clean-up of leftovers, which took the
  // save's new temporary file for one: removed it, and holds its lock.
  hkCleanerHoldsTheNewFile,
};

// Another program's save of [Other] k=1 beside ours, made without the lock
// when the holder keeps it (it waits on a clock of its own).
enum TOtherSaveKind {
  osNone,
  // Starts while our text is being flushed (a slow disk), and lands before
  // our flush ends.
  osDuringOurFlush,
  // Has checked the file under its lock and is held before its rename until
  // ours waits for that lock.
  osHeldBeforeItsRename,
  // The same, never going on while ours waits.
  osHeldBeforeItsRenameForGood,
  // Locks the file that a save landing just as ours goes for the lock
  // leaves (the same text again), and is held before its rename until ours
  // waits for that lock: ours holds the lock of the file that was replaced.
  osHeldOnTheFileALandingLeft,
  // Lands between our check and our rename of a file that was missing.
  osMakesTheMissingFile,
  // Lands during every flush of ours, without end.
  osLandsDuringEveryFlush,
};

constexpr const char* kStartText = "[Options]\r\nMusic=7\r\n";

const struct {
  const char* What;
  THolderKind Holder;
  TOtherSaveKind Other = osNone;
  bool RealClock = false;
  // On the virtual clock: how long the save waits, and whether it holds the
  // lock when it writes.
  int WaitsMs = 0;
  bool TakesTheLock = false;
  bool Saved = true;
  bool FileThere = true;  // game.INI holds kStartText when the save begins
  bool ReadOnly = false;  // and has no write permission
} kHolders[] = {
    {"a process holding the lock, never letting go", hkNeverLetsGo, osNone, false, 1000, false},
    {"a process holding the lock, never letting go (real clock)", hkNeverLetsGo, osNone, true, 0,
     false},
    {"a copy stopped inside its save, resumed after ours", hkStoppedInItsSave, osNone, false, 1000,
     false},
    // Saves land every 100 ms, so the lock is changing hands: the save waits
    // its turn rather than going on without the lock.
    {"another program saving again and again for 3 s", hkKeepsSaving, osNone, false, 3000, true},
    {"another program saving again and again without end", hkSavesWithoutEnd, osNone, false, 5000,
     false},
    {"another program stopped in its clean-up, holding the save's new file",
     hkCleanerHoldsTheNewFile, osNone, false, 0, true},
    // A slow flush looks like a stuck save to the others: they go on, and
    // this one, holding the lock, puts its change onto what they saved.
    {"our flush is slow, another program saves meanwhile", hkNobody, osDuringOurFlush, false, 0,
     true},
    {"a process holding the lock, two programs saving at once", hkNeverLetsGo, osDuringOurFlush,
     false, 1000, false},
    {"a process holding the lock, another program held between its check and its rename",
     hkNeverLetsGo, osHeldBeforeItsRename, false, 1002, false},
    {"a process holding the lock, another program locking the file a landing left", hkNeverLetsGo,
     osHeldOnTheFileALandingLeft, false, 1002, false},
    {"no file yet, another program makes it between our check and our rename", hkNobody,
     osMakesTheMissingFile, false, 0, true, true, false},
    // A program stopped holding the lock of the rename may still rename once
    // it goes on: landing would be undone unseen, so the save fails, and
    // says so.
    {"a process holding the lock, another program stopped between its check and its rename",
     hkNeverLetsGo, osHeldBeforeItsRenameForGood, false, 2000, false, false},
    {"another program landing during every flush of ours", hkNobody, osLandsDuringEveryFlush, false,
     0, true, false},
    // Nothing to write with the lock: the file is refused first.
    {"game.INI without write permission", hkNobody, osNone, false, 0, false, false, true, true},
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
  bool stopped = false;
  SetProfileWriteHook([&](TProfileWriteStep S) {
    if (S != pwsTempWritten || stopped) return;
    stopped = true;
    (void)!::write(Ready, "\1", 1);
    ::raise(SIGSTOP);
  });
  ::_exit(ProfileWriteString(File.string(), "Holder", "k", "1") ? 0 : 1);
}

// Another program's save of [Other] k=1, in a process of its own, waiting
// for the folder's lock on a virtual clock of its own. It stops at each of
// Pauses in turn (kBeforeItsSave: before it begins) until told to go on.
constexpr int kBeforeItsSave = -1;

class TOtherSave {
 public:
  TOtherSave(const fs::path& File, std::vector<int> Pauses) {
    int paused[2], go[2];
    if (::pipe(paused) != 0) return;
    if (::pipe(go) != 0) {
      ::close(paused[0]);
      ::close(paused[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(paused[0]);
      ::close(go[1]);
      size_t next = 0;
      auto pause = [&](int At) {
        if (next >= Pauses.size() || Pauses[next] != At) return;
        ++next;
        char c = 0;
        (void)!::write(paused[1], "\1", 1);
        (void)!::read(go[0], &c, 1);  // a byte, or the end: go on
      };
      ::signal(SIGPIPE, SIG_IGN);  // the test may stop listening
      TVirtualClock clock;
      SetProfileFileCalls({.Clock = &clock});
      SetProfileWriteHook([&](TProfileWriteStep S) { pause(S); });
      pause(kBeforeItsSave);
      ::_exit(ProfileWriteString(File.string(), "Other", "k", "1") ? 0 : 1);
    }
    ::close(paused[1]);
    ::close(go[0]);
    paused_ = paused[0];
    go_ = go[1];
  }
  ~TOtherSave() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    End();
  }
  // Waits until it stops at its next pause; false when it ended instead.
  bool Paused() {
    char c = 0;
    return paused_ >= 0 && ::read(paused_, &c, 1) == 1;
  }
  void GoOn() { (void)!::write(go_, "\1", 1); }
  bool Ended() const { return pid_ <= 0; }
  // Lets it go on past every pause left; its exit code once it ends (0: its
  // save reported success).
  int End() {
    // A go for each pause there can be: processes forked meanwhile hold the
    // pipe open too, so its closing alone is never seen.
    if (go_ >= 0) (void)!::write(go_, "\1\1\1\1\1\1\1\1", 8);
    if (go_ >= 0) ::close(go_);
    if (paused_ >= 0) ::close(paused_);
    go_ = paused_ = -1;
    if (pid_ <= 0) return exit_;
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    exit_ = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }

 private:
  pid_t pid_ = -1;
  int paused_ = -1, go_ = -1;
  int exit_ = -1;
};

// The name an open file was opened by.
std::string OpenName(int Fd) {
  char path[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(Fd);
  return ::readlink(link.c_str(), path, sizeof path - 1) > 0 ? path : "";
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
    if (c.FileThere) std::ofstream(file, std::ios::binary) << kStartText;
    if (c.ReadOnly) fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);

    TVirtualClock clock;
    int landed = 0;  // saves of the other program (hkKeepsSaving, hkSavesWithoutEnd)
    bool granted = false;
    // Another save landing as a program does, by a rename over the file.
    auto landText = [&](const std::string& Text) {
      const fs::path other = dir / "other";
      std::ofstream(other, std::ios::binary) << Text;
      fs::rename(other, file);
    };
    auto land = [&] { landText(kStartText + ("Other=" + std::to_string(++landed) + "\r\n")); };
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
    std::optional<TOtherSave> otherSave;
    // The lock of game.INI itself: where the other save is held before its
    // rename, it goes on once ours waits for the lock.
    int fileLocks = 0;
    auto iniLock = [&](int Fd, int Operation) {
      if (c.Other == osHeldOnTheFileALandingLeft && fileLocks++ == 0) {
        landText(kStartText);
        otherSave->GoOn();
        EXPECT_TRUE(otherSave->Paused()) << "the other save did not lock the file";
      }
      const int locked = ::flock(Fd, Operation);
      const int error = errno;
      if (locked != 0 && error == EWOULDBLOCK && c.Other != osHeldBeforeItsRenameForGood &&
          otherSave && !otherSave->Ended()) {
        EXPECT_EQ(otherSave->End(), 0) << "the other save failed";
      }
      errno = error;
      return locked;
    };
    // A temporary file's lock; the cleaner takes the first file made.
    bool cleaned = false;
    auto fileLock = [&](int Fd, int Operation) {
      if (OpenName(Fd) == file.string()) return iniLock(Fd, Operation);
      if (c.Holder != hkCleanerHoldsTheNewFile || cleaned) return ::flock(Fd, Operation);
      cleaned = true;
      const std::string path = OpenName(Fd);
      if (!path.empty()) ::unlink(path.c_str());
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
    // Started once the holder has the lock, so that it goes on without it.
    if (c.Other == osDuringOurFlush) otherSave.emplace(file, std::vector<int>{kBeforeItsSave});
    if (c.Other == osHeldBeforeItsRename || c.Other == osHeldBeforeItsRenameForGood)
      otherSave.emplace(file, std::vector<int>{pwsTempSynced});
    if (c.Other == osHeldOnTheFileALandingLeft)
      otherSave.emplace(file, std::vector<int>{pwsTempWritten, pwsTempSynced});
    if (otherSave) {
      ASSERT_TRUE(otherSave->Paused()) << "the other save ended at once";
    }

    // The real clock's row goes through the system's own calls alone.
    if (!c.RealClock) SetProfileFileCalls(calls);
    bool lockedWhenWritten = false;
    int flushes = 0;
    SetProfileWriteHook([&](TProfileWriteStep S) {
      if (S == pwsTempCreated) lockedWhenWritten = granted;
      if (S == pwsTempWritten && flushes++ == 0 && c.Other == osDuringOurFlush) {
        EXPECT_EQ(otherSave->End(), 0) << "the other save failed";
      }
      if (S == pwsTempWritten && c.Other == osLandsDuringEveryFlush)
        landText(kStartText + ("Other=" + std::to_string(++landed) + "\r\n"));
      if (S == pwsTempSynced && c.Other == osMakesTheMissingFile && !fs::exists(file))
        landText("[Other]\r\nk=1\r\n");
    });
    const auto realStart = std::chrono::steady_clock::now();
    const bool saved = EditProfileFile(file.string(), [](TProfileText& T) {
      T.Set("Saver", "k", "1");
      return true;
    });
    const auto real = std::chrono::steady_clock::now() - realStart;
    SetProfileWriteHook(nullptr);
    SetProfileFileCalls({});

    EXPECT_EQ(saved, c.Saved);
    // Whatever the other save waits on, it now goes on; then the file holds
    // every save that reported success.
    if (otherSave) {
      EXPECT_EQ(otherSave->End(), 0) << "the other save failed";
    }
    const std::string text = Contents(file);
    EXPECT_EQ(text.find("Saver]\r\nk=1") != std::string::npos, c.Saved) << text;
    if (c.FileThere) {
      EXPECT_NE(text.find("Music=7"), std::string::npos) << text;
    }
    if (c.ReadOnly) {
      EXPECT_EQ(text, kStartText);
    }
    if (c.Other != osNone && c.Other != osLandsDuringEveryFlush) {
      EXPECT_NE(text.find("Other]\r\nk=1"), std::string::npos) << "the other save was undone\n"
                                                               << text;
    }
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
      // Resumed, it finds the file no longer the one it read: it makes its
      // change again on ours rather than put back the text it made before.
      EXPECT_EQ(other->Resume(), 0) << "the stopped save failed";
      const std::string after = Contents(file);
      EXPECT_NE(after.find("Saver]\r\nk=1"), std::string::npos) << "ours was undone:\n" << after;
      EXPECT_NE(after.find("Holder]\r\nk=1"), std::string::npos) << "its own was dropped:\n"
                                                                 << after;
    }
    other.reset();
    otherSave.reset();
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
