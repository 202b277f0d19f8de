// A save beside locks that other programs hold and do not let go, beside
// other programs' saves that went on without the save lock, and on file
// systems that answer as few disks do: every wait and every loop of the save
// ends within its bound, only the saves' own locks hold it up, no save
// undoes another nor fails for another, and what the file system cannot do
// (links, modes) costs no save.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// Who holds a lock while the save is made.
enum THolderKind {
  hkNobody,            // the save takes it
  hkNeverLetsGo,       // another process that took the folder's lock and sleeps on
  hkStoppedInItsSave,  // a copy stopped inside its own save, resumed after ours
  hkKeepsSaving,       // another program saving again and again, then letting go
  hkSavesWithoutEnd,   // the same, never letting go
  // Another program stopped in its clean-up of leftovers, which took the
  // save's new temporary file for one: removed it, and holds its lock.
  hkCleanerHoldsTheNewFile,
  // Another program (a backup or sync tool) that locks game.INI itself, as
  // flock -x game.INI sleep 600 does, and keeps it; or lets go after 3 s.
  hkLocksTheFileForGood,
  hkLocksTheFileFor3s,
  // The same, and it holds the folder's lock too.
  hkLocksTheFileAndTheFolder,
};

// Another program's save of [Other] k=1 beside ours, made without the lock
// when the holder keeps it (it waits on a clock of its own), or another
// change of the file while ours is made.
enum TOtherSaveKind {
  osNone,
  // Starts while our text is being flushed (a slow disk), and lands before
  // our flush ends.
  osDuringOurFlush,
  // Has checked the file under the rename's lock and is held before its
  // rename until ours waits for that lock.
  osHeldBeforeItsRename,
  // The same, never going on while ours waits.
  osHeldBeforeItsRenameForGood,
  // Takes the rename's lock just as the save before it lets go of it, and
  // is held before its rename until ours waits for that lock: ours has
  // locked the file of the lock that was let go, which is no longer named.
  osTakesTheLockAsItIsLetGo,
  // Lands between our check and our rename of a file that was missing.
  osMakesTheMissingFile,
  // Lands during every flush of ours, without end.
  osLandsDuringEveryFlush,
  // Moves game.INI into a folder of its own during our flush and leaves a
  // link to it in its place (as a dotfile manager does).
  osLinksTheFileDuringOurFlush,
  // A save of this same program, made from within ours once our temporary
  // file exists (as a hook of the save's steps may).
  osSavesFromWithinOurs,
  // Turns game.INI into a link to a link back to it while ours edits.
  osLoopsTheFileWhileWeEdit,
  // Puts a game.INI too large to read (a file that is no game.INI) in place
  // during our flush.
  osPutsAnUnreadableFileDuringOurFlush,
};

// What the file system answers, where it is not a plain local disk.
enum TFileSystemKind {
  fsPlain,
  fsNoLinks,          // link is refused (FAT, and other file systems without links)
  fsModesENOSYS,      // fchmod answers ENOSYS (FAT, exFAT, NTFS through FUSE)
  fsModesEPERM,       // fchmod answers EPERM (the kernel's FAT, for modes it cannot keep)
  fsModesEOPNOTSUPP,  // fchmod answers EOPNOTSUPP
  fsModesEIO,         // fchmod fails for another reason: an I/O error
  // The file of the rename's lock cannot be opened (an I/O error).
  fsLockUnopenable,
  // game.INI is there but cannot be opened (an I/O error), and no links.
  fsFileUnopenable,
  // Wherever the rename's lock is taken, its name leads to another file by
  // then (as where the file system's names and open files disagree).
  fsNamesNeverLeadToTheLock,
  // The folder's listing never ends.
  fsEndlessListing,
  // Every lock and every write is interrupted, without end.
  fsInterrupted,
  // The clock the save waits on does not move.
  fsClockStands,
  // Reading game.INI gives its first bytes, then an I/O error.
  fsReadFailsMidway,
  // game.INI, read whole, cannot be looked at before it is written (an I/O
  // error, a stale handle on a network mount).
  fsFileUnexaminable,
  // The flush of the temporary file fails (an I/O error).
  fsFlushFails,
  // The folder takes no new file (not writable, or full).
  fsTempUnmakable,
  // A new temporary file's name no longer leads to it by the time it is
  // locked (another program's clean-up took it): the first one, or every one.
  fsTempNotNamedOnce,
  fsTempNeverNamed,
  // No locks at all (a network mount without a lock service).
  fsNoLocks,
};

constexpr const char* kStartText = "[Options]\r\nMusic=7\r\n";
constexpr const char* kLockName = ".game.INI.~tal-lock";

const struct {
  const char* What;
  THolderKind Holder;
  TOtherSaveKind Other = osNone;
  TFileSystemKind FileSystem = fsPlain;
  bool RealClock = false;
  // On the virtual clock: how long the save waits, and whether it holds the
  // lock when it writes.
  int WaitsMs = 0;
  bool TakesTheLock = false;
  bool Saved = true;
  bool FileThere = true;               // game.INI holds kStartText when the save begins
  mode_t Mode = 0644;                  // with this mode (none: no write permission)
  const char* AlsoInFolder = nullptr;  // beside game.INI at the end
} kRows[] = {
    {"a process holding the lock, never letting go", hkNeverLetsGo, osNone, fsPlain, false, 1000,
     false},
    {"a process holding the lock, never letting go (real clock)", hkNeverLetsGo, osNone, fsPlain,
     true},
    {"a copy stopped inside its save, resumed after ours", hkStoppedInItsSave, osNone, fsPlain,
     false, 1000, false},
    // Saves land every 100 ms, so the lock is changing hands: the save waits
    // its turn rather than going on without the lock.
    {"another program saving again and again for 3 s", hkKeepsSaving, osNone, fsPlain, false, 3000,
     true},
    {"another program saving again and again without end", hkSavesWithoutEnd, osNone, fsPlain,
     false, 5000, false},
    {"another program stopped in its clean-up, holding the save's new file",
     hkCleanerHoldsTheNewFile, osNone, fsPlain, false, 0, true},
    // A slow flush looks like a stuck save to the others: they go on, and
    // this one, holding the lock, puts its change onto what they saved.
    {"our flush is slow, another program saves meanwhile", hkNobody, osDuringOurFlush, fsPlain,
     false, 0, true},
    {"a process holding the lock, two programs saving at once", hkNeverLetsGo, osDuringOurFlush,
     fsPlain, false, 1000, false},
    {"a process holding the lock, another program held between its check and its rename",
     hkNeverLetsGo, osHeldBeforeItsRename, fsPlain, false, 1002, false},
    {"a process holding the lock, another program taking the rename's lock as it is let go",
     hkNeverLetsGo, osTakesTheLockAsItIsLetGo, fsPlain, false, 1004, false},
    {"no file yet, another program makes it between our check and our rename", hkNobody,
     osMakesTheMissingFile, fsPlain, false, 0, true, true, false},
    // A program stopped holding the lock of the rename may still rename once
    // it goes on: landing would be undone unseen, so the save fails, and
    // says so.
    {"a process holding the lock, another program stopped between its check and its rename",
     hkNeverLetsGo, osHeldBeforeItsRenameForGood, fsPlain, false, 2000, false, false},
    {"another program landing during every flush of ours", hkNobody, osLandsDuringEveryFlush,
     fsPlain, false, 0, true, false},
    // Nothing to write with the lock: the file is refused first.
    {"game.INI without write permission", hkNobody, osNone, fsPlain, false, 0, false, false, true,
     0444},
    // Only the saves' own locks hold a save up: another program's lock on
    // game.INI costs nothing, one on the folder no more than the wait for a
    // lock that is not let go, and neither costs the save.
    {"another program's lock on game.INI, held for good", hkLocksTheFileForGood, osNone, fsPlain,
     false, 0, true},
    {"another program's lock on game.INI, held for 3 s", hkLocksTheFileFor3s, osNone, fsPlain,
     false, 0, true},
    {"another program's lock on game.INI, held for good (real clock)", hkLocksTheFileForGood,
     osNone, fsPlain, true},
    {"another program's locks on game.INI and on its folder, held for good",
     hkLocksTheFileAndTheFolder, osNone, fsPlain, false, 1000, false},
    // A name that comes to lead elsewhere: the save begins again from the
    // name as it stands, and writes through the link, which stays.
    {"game.INI moved and linked to while our text is flushed", hkNobody,
     osLinksTheFileDuringOurFlush, fsPlain, false, 0, true, true, true, 0644, "moved"},
    // Never held while named, the rename's lock is never waited for without
    // end: the save fails within the wait for a lock not let go, and says
    // so. The file system's other file stays under the lock's name.
    {"the rename's lock never named by the time it is held", hkNobody, osNone,
     fsNamesNeverLeadToTheLock, false, 1000, true, false, true, 0644, kLockName},
    {"the rename's lock cannot be opened", hkNobody, osNone, fsLockUnopenable, false, 0, true,
     false},
    // A file that is there but cannot be read is no missing file: nothing
    // is made in its place, even where a link would not stop it.
    {"game.INI cannot be opened, on a file system without links", hkNobody, osNone,
     fsFileUnopenable, false, 0, false, false},
    {"game.INI read, then failing to be looked at", hkNobody, osNone, fsFileUnexaminable, false, 0,
     false, false, true, 0600},
    // Nor is part of it the whole: a save made from part of the text would
    // drop the options it did not read.
    {"game.INI's read failing midway", hkNobody, osNone, fsReadFailsMidway, false, 0, false, false},
    {"no file yet: the save makes it", hkNobody, osNone, fsPlain, false, 0, true, true, false},
    {"no file yet, on a file system without links: renamed into place", hkNobody, osNone, fsNoLinks,
     false, 0, true, true, false},
    // What stands there by the rename and cannot be read is never written
    // over, even where it reads as empty as the missing file did.
    {"no file yet, on a file system without links, one too large to read put there meanwhile",
     hkNobody, osPutsAnUnreadableFileDuringOurFlush, fsNoLinks, false, 0, true, false, false},
    // A name that leads nowhere writes nothing anywhere.
    {"no file yet, game.INI made a loop of links while ours edits", hkNobody,
     osLoopsTheFileWhileWeEdit, fsPlain, false, 0, false, false, false, 0644, "a"},
    // The mode is kept where the file system keeps modes; where it keeps
    // none, the save lands all the same; another failure fails it.
    {"game.INI of mode 0640", hkNobody, osNone, fsPlain, false, 0, true, true, true, 0640},
    {"the change of mode refused with ENOSYS", hkNobody, osNone, fsModesENOSYS, false, 0, true},
    {"the change of mode refused with EPERM", hkNobody, osNone, fsModesEPERM, false, 0, true},
    {"the change of mode refused with EOPNOTSUPP", hkNobody, osNone, fsModesEOPNOTSUPP, false, 0,
     true},
    {"the change of mode failing with EIO", hkNobody, osNone, fsModesEIO, false, 0, true, false},
    // A text that may not be on the disk never replaces the file, and where
    // no temporary file can be made nothing is written.
    {"the temporary file's flush failing", hkNobody, osNone, fsFlushFails, false, 0, true, false},
    {"a folder that takes no new file", hkNobody, osNone, fsTempUnmakable, false, 0, false, false},
    // Where no locks are kept there is nothing to wait for.
    {"a file system without locks", hkNobody, osNone, fsNoLocks, false, 0, false},
    // A save within a save does not wait on the lock its own program holds;
    // the outer one finds the file changed and makes its edit again on it.
    {"a save of this program made from within ours", hkNobody, osSavesFromWithinOurs, fsPlain,
     false, 0, true},
    // Whatever the file system answers, every loop of the save ends.
    {"a folder listing without end", hkNobody, osNone, fsEndlessListing, false, 0, true},
    {"a new file's name not leading to it, once", hkNobody, osNone, fsTempNotNamedOnce, false, 0,
     true},
    {"a new file's name never leading to it", hkNobody, osNone, fsTempNeverNamed, false, 0, false,
     false},
    {"every lock and every write interrupted", hkNobody, osNone, fsInterrupted, false, 1000, false,
     false},
    {"a clock that stands still, both locks held for good", hkNeverLetsGo,
     osHeldBeforeItsRenameForGood, fsClockStands, false, 0, false, false},
};

// The clock of a row: virtual, moving only as the save sleeps on it, or
// standing still.
class TRowClock : public TClockSource {
 public:
  explicit TRowClock(bool Stands) : stands_(Stands) {}
  uint64_t Microseconds() override { return us_; }
  void Sleep(uint32_t Ms) override {
    if (!stands_) us_ += uint64_t{Ms} * 1000;
  }

 private:
  bool stands_;
  uint64_t us_ = 0;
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

// Takes the folder's save lock (as a save or a tool locking the folder
// would) and, with File, a lock on game.INI itself (as a backup or sync tool
// locking what it copies would), and keeps them for Seconds, or for good.
void HoldLocks(const fs::path& Dir, bool Folder, const fs::path& File, int Seconds, int Ready) {
  bool held = true;
  if (Folder) {
    const int fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY);
    held = held && fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  }
  if (!File.empty()) {
    const int fd = ::open(File.c_str(), O_RDONLY);
    held = held && fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  }
  const char ready = held;
  (void)!::write(Ready, &ready, 1);
  if (Seconds > 0) {
    ::sleep(static_cast<unsigned>(Seconds));
    return;
  }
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

// The table, run by SaveLock.EveryWaitOfASaveIsBoundedAndOnlySavesHoldItUp
// in a process of its own with a deadline, since a save that waits or loops
// without limit would hang it.
TEST(SaveLockCases, DISABLED_EveryRow) {
  for (size_t row = 0; row < std::size(kRows); ++row) {
    const auto& c = kRows[row];
    SCOPED_TRACE(c.What);
    std::printf("row: %s\n", c.What);
    std::fflush(stdout);
    const fs::path dir =
        fs::temp_directory_path() /
        ("tal_save_lock_" + std::to_string(::getpid()) + "_" + std::to_string(row));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "game.INI";
    const std::string lockName = (dir / kLockName).string();
    if (c.FileThere) {
      std::ofstream(file, std::ios::binary) << kStartText;
      ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);
    }

    TRowClock clock(c.FileSystem == fsClockStands);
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
    // The rename's lock: where the other save is held before its rename, it
    // goes on once ours waits for that lock.
    int renameLocks = 0;
    auto renameLock = [&](int Fd, int Operation) {
      if (c.Other == osTakesTheLockAsItIsLetGo && renameLocks == 0) {
        // The save before lets go: its lock's file goes, and the other
        // save, waiting, makes the next one and takes it.
        ::unlink(lockName.c_str());
        otherSave->GoOn();
        EXPECT_TRUE(otherSave->Paused()) << "the other save did not take the rename's lock";
      }
      ++renameLocks;
      const int locked = ::flock(Fd, Operation);
      const int error = errno;
      if (locked != 0 && error == EWOULDBLOCK && c.Other != osHeldBeforeItsRenameForGood &&
          otherSave && !otherSave->Ended()) {
        EXPECT_EQ(otherSave->End(), 0) << "the other save failed";
      }
      if (locked == 0 && c.FileSystem == fsNamesNeverLeadToTheLock) {
        const std::string other = (dir / "named").string();
        std::ofstream(other, std::ios::binary) << "";
        ::rename(other.c_str(), lockName.c_str());
      }
      errno = error;
      return locked;
    };
    // A temporary file's lock; the cleaner takes the first file made.
    bool cleaned = false;
    auto fileLock = [&](int Fd, int Operation) {
      const std::string name = OpenName(Fd);
      if (name == lockName || name == lockName + " (deleted)") return renameLock(Fd, Operation);
      if (c.Holder != hkCleanerHoldsTheNewFile || cleaned) return ::flock(Fd, Operation);
      cleaned = true;
      if (!name.empty()) ::unlink(name.c_str());
      if (!(Operation & LOCK_NB))
        for (;;) ::pause();  // the cleaner never goes on
      errno = EWOULDBLOCK;
      return -1;
    };
    // Calls the file system refuses, by the row.
    auto refused = [](int Error) {
      errno = Error;
      return -1;
    };
    int folderNames = 0;
    int tempsMade = 0;
    dirent endless{};
    std::strcpy(endless.d_name, "endless");
    const TProfileFileCalls calls{
        .Lock =
            [&](int Fd, int Operation) {
              EXPECT_GE(Fd, 0) << "a lock on no file";
              if (c.FileSystem == fsInterrupted) return refused(EINTR);
              if (c.FileSystem == fsNoLocks) return refused(ENOLCK);
              struct stat st;
              const bool folder = ::fstat(Fd, &st) == 0 && S_ISDIR(st.st_mode);
              return folder ? folderLock(Fd, Operation) : fileLock(Fd, Operation);
            },
        .Write = [&](int Fd, const void* Data, size_t Size) -> ssize_t {
          if (c.FileSystem == fsInterrupted) return refused(EINTR);
          return ::write(Fd, Data, Size);
        },
        .Read = [&](int Fd, void* Data, size_t Size) -> ssize_t {
          if (c.FileSystem != fsReadFailsMidway) return ::read(Fd, Data, Size);
          if (::lseek(Fd, 0, SEEK_CUR) > 0) return refused(EIO);
          return ::read(Fd, Data, std::min<size_t>(Size, 8));
        },
        .Sync =
            [&](int Fd) {
              if (c.FileSystem == fsFlushFails) return refused(EIO);
              return ::fsync(Fd);
            },
        .Stat =
            [&](const char* Path, struct stat* Status) {
              if (c.FileSystem == fsFileUnexaminable) return refused(EIO);
              return ::stat(Path, Status);
            },
        .MakeTemp =
            [&](char* Template, int Flags) {
              if (c.FileSystem == fsTempUnmakable) return refused(EACCES);
              const int fd = ::mkostemp(Template, Flags);
              if (fd >= 0 && (c.FileSystem == fsTempNeverNamed ||
                              (c.FileSystem == fsTempNotNamedOnce && tempsMade++ == 0)))
                ::unlink(Template);
              return fd;
            },
        .Open =
            [&](const char* Path, int Flags, mode_t Mode) {
              if (c.FileSystem == fsLockUnopenable && Path == lockName) return refused(EIO);
              if (c.FileSystem == fsFileUnopenable && Path == file.string()) return refused(EIO);
              return ::open(Path, Flags, Mode);
            },
        .Link =
            [&](const char* From, const char* To) {
              if (c.FileSystem == fsNoLinks || c.FileSystem == fsFileUnopenable)
                return refused(EPERM);
              return ::link(From, To);
            },
        .Chmod =
            [&](int Fd, mode_t Mode) {
              if (c.FileSystem == fsModesENOSYS) return refused(ENOSYS);
              if (c.FileSystem == fsModesEPERM) return refused(EPERM);
              if (c.FileSystem == fsModesEOPNOTSUPP) return refused(EOPNOTSUPP);
              if (c.FileSystem == fsModesEIO) return refused(EIO);
              return ::fchmod(Fd, Mode);
            },
        .ReadFolder = [&](DIR* Folder) -> const dirent* {
          ++folderNames;
          const dirent* e = ::readdir(Folder);
          return e || c.FileSystem != fsEndlessListing ? e : &endless;
        },
        .Clock = &clock};

    std::optional<TOtherProcess> other;
    if (c.Holder == hkNeverLetsGo) {
      other.emplace([&](int Ready) { HoldLocks(dir, true, {}, 0, Ready); });
      ASSERT_TRUE(other->Ready());
    }
    if (c.Holder == hkLocksTheFileForGood || c.Holder == hkLocksTheFileFor3s ||
        c.Holder == hkLocksTheFileAndTheFolder) {
      other.emplace([&](int Ready) {
        HoldLocks(dir, c.Holder == hkLocksTheFileAndTheFolder, file,
                  c.Holder == hkLocksTheFileFor3s ? 3 : 0, Ready);
      });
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
    if (c.Other == osTakesTheLockAsItIsLetGo)
      otherSave.emplace(file, std::vector<int>{pwsTempWritten, pwsTempSynced});
    if (otherSave) {
      ASSERT_TRUE(otherSave->Paused()) << "the other save ended at once";
    }

    // The real clock's rows go through the system's own calls alone.
    if (!c.RealClock) SetProfileFileCalls(calls);
    bool lockedWhenWritten = false;
    int flushes = 0;
    bool within = false;
    SetProfileWriteHook([&](TProfileWriteStep S) {
      if (S == pwsTempCreated) lockedWhenWritten = granted;
      if (S == pwsTempCreated && c.Other == osSavesFromWithinOurs && !within) {
        within = true;
        EXPECT_TRUE(ProfileWriteString(file.string(), "Other", "k", "1"))
            << "the save from within ours failed";
      }
      if (S == pwsTempWritten && flushes++ == 0 && c.Other == osDuringOurFlush) {
        EXPECT_EQ(otherSave->End(), 0) << "the other save failed";
      }
      if (S == pwsTempWritten && c.Other == osLandsDuringEveryFlush)
        landText(kStartText + ("Other=" + std::to_string(++landed) + "\r\n"));
      if (S == pwsTempWritten && flushes == 1 && c.Other == osLinksTheFileDuringOurFlush) {
        fs::create_directory(dir / "moved");
        fs::rename(file, dir / "moved" / "game.INI");
        fs::create_symlink(fs::path("moved") / "game.INI", file);
      }
      if (S == pwsTempWritten && c.Other == osPutsAnUnreadableFileDuringOurFlush && flushes == 1)
        landText("[Other]\r\nk=1\r\n" + std::string(2 << 20, ';'));
      if (S == pwsTempSynced && c.Other == osMakesTheMissingFile && !fs::exists(file))
        landText("[Other]\r\nk=1\r\n");
    });
    const auto realStart = std::chrono::steady_clock::now();
    const bool saved = EditProfileFile(file.string(), [&](TProfileText& T) {
      if (c.Other == osLoopsTheFileWhileWeEdit && !fs::is_symlink(file)) {
        fs::create_symlink("a", file);
        fs::create_symlink("game.INI", dir / "a");
      }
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
    const bool othersWrote = (c.Other != osNone && c.Other != osLinksTheFileDuringOurFlush) ||
                             landed > 0 || c.Holder == hkStoppedInItsSave;
    if (!othersWrote) {
      // Whole: the text it was, with the save's change where it landed.
      const std::string before = c.FileThere ? kStartText : "";
      EXPECT_EQ(text, c.Saved ? before + "[Saver]\r\nk=1\r\n" : before);
    }
    if (c.Saved && c.FileSystem == fsPlain) {
      // The mode it had, or the one a new file gets.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      struct stat st;
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.FileThere ? c.Mode : 0666 & ~mask);
    }
    if (c.Other == osLinksTheFileDuringOurFlush) {
      EXPECT_TRUE(fs::is_symlink(file)) << "the link was replaced";
    }
    if (c.Other != osNone && c.Other != osLandsDuringEveryFlush &&
        c.Other != osLinksTheFileDuringOurFlush && c.Other != osLoopsTheFileWhileWeEdit) {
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
      // Each write goes for the rename's lock once, and tries again a poll
      // (2 ms) later at the soonest: it never spins, whatever the file
      // system answers.
      if (c.FileSystem != fsClockStands) {
        EXPECT_LE(renameLocks, static_cast<int>(waited / 2) + flushes + 1);
      }
    }
    if (c.FileSystem == fsEndlessListing) {
      EXPECT_GT(folderNames, 1000) << "the listing was not walked";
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
    // Nothing of the saves' own stays beside game.INI: no temporary file, no
    // second name, no lock's file.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      names.push_back(e.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {"game.INI"};
    if (c.AlsoInFolder) want.push_back(c.AlsoInFolder);
    if (c.Other == osLinksTheFileDuringOurFlush) want.push_back("moved/game.INI");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    fs::remove_all(dir);
  }
}

// Every wait and every loop of a save ends within its bound, whatever other
// programs hold and whatever the file system answers; only the saves' own
// locks hold a save up, and no save undoes another nor is undone.
TEST(SaveLock, EveryWaitOfASaveIsBoundedAndOnlySavesHoldItUp) {
  const TTestProgramRun run = RunThisTestProgram("SaveLockCases.DISABLED_EveryRow",
                                                 static_cast<int>(kOnlyAHangMisses.count()));
  ASSERT_TRUE(run.Ended) << "a save waited on:\n" << run.Output;
  EXPECT_TRUE(run.ExitCode == 0 &&
              run.Output.find("[       OK ] SaveLockCases.DISABLED_EveryRow") != std::string::npos)
      << run.Output;
  for (size_t figure = run.Output.find("the save returned after"); figure != std::string::npos;
       figure = run.Output.find("the save returned after", figure + 1))
    std::printf("%s\n", run.Output.substr(figure, run.Output.find('\n', figure) - figure).c_str());
}

}  // namespace
