// Test hooks of the profile writer: it shows each step of replacing a file,
// so a test can stop a save there as a crash or a kill would, and it lets a
// test stand in for the file-system calls whose failures a real disk seldom
// shows (no locks on a network mount, a folder that cannot be synced, no
// links or modes on FAT) and for the clock a save waits for another
// program's lock on.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>

class TClockSource;

enum TProfileWriteStep {
  pwsTempCreated,  // the temporary file exists, empty
  pwsTempWritten,  // it holds the whole text, not yet on the disk
  pwsTempSynced,   // it is on the disk, the file is locked and still the one read, not renamed
  pwsRenamed,      // it replaced the file; the folder is not yet synced
};

// Called at each step of every write; nil removes the hook.
void SetProfileWriteHook(std::function<void(TProfileWriteStep)> Hook);

// Calls made in place of the system's own, with the same arguments and the
// same answers (-1 with errno set for a failure); an empty one is the
// system's. Set them all at once; a default TProfileFileCalls restores the
// system's.
struct TProfileFileCalls {
  // flock, on the folder, the temporary files and the file itself
  std::function<int(int Fd, int Operation)> Lock{};
  std::function<int(const char* Path)> OpenFolder{};  // open of the file's folder to sync it
  std::function<int(int Fd)> SyncFolder{};            // fsync of that folder
  // write of the text into the temporary file (a full disk, an I/O error)
  std::function<ssize_t(int Fd, const void* Data, size_t Size)> Write{};
  // read of the file (an I/O error part-way through)
  std::function<ssize_t(int Fd, void* Data, size_t Size)> Read{};
  // fsync of the temporary file before its rename (an I/O error)
  std::function<int(int Fd)> Sync{};
  // stat of the file before it is written (an I/O error, a stale handle
  // on a network mount)
  std::function<int(const char* Path, struct stat* Status)> Stat{};
  // mkostemp that makes the temporary file (a folder that takes no new
  // files, names that do not lead to the files they made)
  std::function<int(char* Template, int Flags)> MakeTemp{};
  // open of the file to read it, and of the file of the rename's lock
  std::function<int(const char* Path, int Flags, mode_t Mode)> Open{};
  // link that makes a missing file from the temporary one (FAT makes none)
  std::function<int(const char* From, const char* To)> Link{};
  // fchmod that gives the temporary file the file's mode (FAT keeps none)
  std::function<int(int Fd, mode_t Mode)> Chmod{};
  // readdir of the folder, looking for leftovers of killed writes
  std::function<const dirent*(DIR* Folder)> ReadFolder{};
  // The clock of the waits for another program's locks, read and slept on
  // between tries (not owned); nil is the real monotonic clock, whatever
  // clock the program runs on, since the wait is for other processes.
  TClockSource* Clock = nullptr;
};
void SetProfileFileCalls(TProfileFileCalls Calls);
