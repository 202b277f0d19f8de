// Built into the shared audio core, so the audio library, which is loaded by
// name and links no other part of the platform, opens and reads files the
// same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/win/files.h"
#include "platform/win/files_seam.h"

namespace {

std::atomic<int64_t> g_reads_fail_from{-1};

}  // namespace

void FailFileReadsFrom(int64_t At) {
  g_reads_fail_from = At;
}

int64_t FileReadAt(int Handle, int64_t At, void* Buffer, size_t Count) {
  auto* out = static_cast<uint8_t*>(Buffer);
  size_t done = 0;
  while (done < Count) {
    const int64_t from = At + static_cast<int64_t>(done);
    size_t want = Count - done;
    const int64_t bad = g_reads_fail_from;
    if (bad >= 0 && from + static_cast<int64_t>(want) > bad && from < bad)
      want = static_cast<size_t>(bad - from);
    ssize_t r = -1;
    if (bad >= 0 && from >= bad)
      errno = EIO;
    else
      r = ::pread(Handle, out + done, want, static_cast<off_t>(from));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int FileOpenRegular(const std::string& FileName) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  uint8_t first;
  ssize_t r = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while ((r = ::pread(fd, &first, 1, 0)) < 0 && errno == EINTR) {
    }
  }
  // Reads of a regular file then block as usual, so a slow disk is a slow
  // read, not a failed one.
  if (r < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
