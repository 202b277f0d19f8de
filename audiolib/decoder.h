// Decoders behind the library's channels. Each gives 16-bit samples in the
// file's own channel count and rate, knows its exact length and seeks to a
// sample frame. Every one treats its file as hostile: a file it cannot make
// sense of gives no decoder.
//
// Two rules hold for every one of them (WAV, Ogg Vorbis, MPEG, ASF/WMA and
// modules):
// - A stream keeps the rate, channel count and sample format it was opened
//   with. Audio of another (a chained Ogg Vorbis file's next part, MPEG
//   frames that turn mono or change their rate, in an MP3, a WAV or an ASF
//   file) is never handed on as if it were of the same: the stream plays up
//   to the change and ends there, and its Length is what plays. A module is
//   rendered in the one format it is opened in, and WMA's frames carry no
//   format of their own: a WMA file changes only where another is joined to
//   it, and its stream ends with the first one's data.
// - A file that no longer holds what was opened (cut short, or overwritten
//   in place under a playing channel) ends the stream at once: Read gives
//   what it still has and then 0, and no call searches the rest of the file
//   for audio. Only bytes read that changed end a stream: a file touched,
//   renamed, unlinked, replaced under its name, written again with the same
//   bytes or grown at its end plays on to its length. What a change costs
//   does not grow with the file, and what plays on after it is bounded,
//   reader by reader:
//   - WAV checks its tags before each read and reads its samples where they
//     lie, keeping none: nothing plays on, and a file cut below the play
//     position ends there.
//   - MPEG checks each frame's header as the frame is read: at most the
//     rest of the frame being decoded plays on (under 1,152 frames).
//   - Ogg Vorbis and ASF (WMA) are read by libraries that read ahead of
//     what they decode, through a TCheckedFile, in blocks of up to 64 KiB:
//     before each block, the file must still hold the end of the last (a
//     re-read of 4 KiB), and before the first Read (Ogg) or packet (ASF) of
//     each of the library's feeding rounds too, where the file's times or
//     size tell of a write since the last re-read (or cannot yet tell one).
//     Of a change between rounds, nothing more plays on from Ogg Vorbis;
//     from ASF, at most the rest of the packet being decoded. A write the
//     times cannot show (through a mapping) is seen at the next block.
//   - A change those checks cannot see (a file overwritten only past what
//     was read, or between a check and its read) plays to the change, and
//     the search of what follows is bounded: a stretch longer than the
//     longest page (65,310 bytes) with no page in it is a change to an Ogg
//     reader, and a call of the ASF demuxer stops at 32 reads. The stretches
//     the open of an Ogg file read through (other data before its first
//     page, between two links, after its last page) are left out of what
//     its readers read from then on.
//   Nothing that one feeding round or one call reads grows with the file, a
//   link or a stretch without pages: a seek to where a file cut short no
//   longer reaches fails (BASS_ERROR_POSITION) or ends the stream at once.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audiolib/bass.h"
#include "platform/win/clock.h"
#include "platform/win/files.h"

class TDecoder {
 public:
  virtual ~TDecoder() = default;
  // Up to Frames frames into Out (Channels samples each); 0 at the end.
  virtual size_t Read(int16_t* Out, size_t Frames) = 0;
  virtual bool Seek(uint64_t Frame) = 0;

  // The length once it is known: a count under way is waited for and kept.
  uint64_t CountedLength() {
    if (LengthCount.valid()) {
      Length = LengthCount.get();
      LengthCount = {};
    }
    return Length;
  }

  // The library's next feeding round begins: before it hands on anything,
  // a decoder whose library reads ahead asks whether its file still holds
  // what was read (once a round, as the question may cost a read).
  void NewRound() { round_ = true; }

  uint32_t Rate = 0;
  uint16_t Channels = 0;  // 1 or 2
  bool EightBit = false;  // the file stores 8-bit samples
  uint64_t Length = 0;    // frames
  // A decoder whose length takes long to find (a module is rendered to its
  // end for it) counts it on a thread of its own and may be read meanwhile;
  // Length is 0 until the count is taken, and Read ends at the decoder's own
  // end. The thread stops early when the decoder goes, and the last holder of
  // the count waits for it.
  std::shared_future<uint64_t> LengthCount;

 protected:
  // Whether a round began since this was last asked.
  bool RoundBegan() { return std::exchange(round_, false); }

 private:
  bool round_ = true;
};

// The file behind a channel, opened by FileOpenRegular: a folder, a device,
// a FIFO, or a file whose read fails answers BASS_ERROR_FILEOPEN at once, as
// a missing one does. Shared with the WMA add-on.
class __attribute__((visibility("default"))) TSourceFile {
 public:
  explicit TSourceFile(const std::string& Path);
  ~TSourceFile();
  TSourceFile(const TSourceFile&) = delete;
  TSourceFile& operator=(const TSourceFile&) = delete;

  int32_t Error() const { return error_; }  // BASS_OK or BASS_ERROR_FILEOPEN
  // A name for the decoders that open files by name. Where the system can,
  // it names the very file checked here, so what they read is what was
  // checked, whatever happens to the path meanwhile.
  const std::string& Path() const { return path_; }
  // The file's size now; 0 when it cannot be told.
  uint64_t Size() const;
  // Bytes from Offset, at most Length of them (0: to the end); false on a
  // read error.
  bool Read(uint64_t Offset, uint64_t Length, std::vector<uint8_t>& Out) const;

 private:
  int fd_ = -1;
  int32_t error_ = BASS_ERROR_FILEOPEN;
  std::string path_;
};

// A file as a decoding library that reads ahead (libvorbisfile, libavformat)
// reads it, for the decoder to tell when it no longer holds what was read.
// The library's small requests are served from blocks of kBlock
// bytes, so the file is read less often than through the C library's
// buffer, and a seek reads a bounded amount. Before each block is read, the
// file must still hold the end of the last one (kKept bytes, read again): one
// re-read for each read. A file found changed stays so, and so does one whose
// read failed: every read after that gives nothing, so no search of what the
// file now holds can begin. Header-only, as the WMA add-on and its tests
// share it.
class TCheckedFile {
 public:
  TCheckedFile() = default;
  ~TCheckedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TCheckedFile(const TCheckedFile&) = delete;
  TCheckedFile& operator=(const TCheckedFile&) = delete;

  // False unless Path names a regular file that can be read; never waits.
  bool Open(const std::string& Path) {
    fd_ = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    return fd_ >= 0;
  }
  // The file's size now; -1 when it cannot be told.
  int64_t Size() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  // Up to N bytes from At into Out: 0 at the end, and once the file is
  // found changed (each read of the file asks first), -1 on an error.
  ssize_t Read(int64_t At, void* Out, size_t N) {
    if (changed_) return 0;
    if (fd_ < 0 || At < 0) return -1;
    const auto held = static_cast<int64_t>(block_.size());
    if (At < block_at_ || At >= block_at_ + held) {
      if (!StillHolds()) return 0;
      block_.resize(std::max(N, kBlock));
      const int64_t r = FileReadAt(fd_, At, block_.data(), block_.size());
      block_at_ = At;
      if (r < 0) {
        // A disk that fails a read may give other bytes the next time.
        TakeAsChanged();
        return -1;
      }
      block_.resize(static_cast<size_t>(r));
      if (r == 0) return 0;
      const size_t keep = std::min(block_.size(), kKept);
      kept_.assign(block_.end() - static_cast<ptrdiff_t>(keep), block_.end());
      kept_at_ = At + r - static_cast<int64_t>(keep);
    }
    const auto from = static_cast<size_t>(At - block_at_);
    const size_t n = std::min(N, block_.size() - from);
    std::memcpy(Out, block_.data() + from, n);
    return static_cast<ssize_t>(n);
  }
  // Whether the file was found changed, by whatever asked last.
  bool Changed() const { return changed_; }
  // The reader found the file no longer holds what was opened, where the
  // bytes it read again could not tell: from now on it is changed.
  void TakeAsChanged() { changed_ = true; }
  // Whether the file still holds the end of the last block read, asked
  // before the decoder hands on what was read ahead. Its times and size are
  // asked first, which costs no read: the bytes are read again only when
  // they differ from those of the last re-read, or when that re-read was
  // too close to when the times last changed to tell a later write by them.
  bool Unchanged() {
    struct stat st {};
    if (!changed_ && settled_ && ::fstat(fd_, &st) == 0 && Same(st, seen_)) return true;
    return StillHolds();
  }
  // The same, always by reading the bytes again; a file cut short of them or
  // overwritten in them does not hold them, and is taken as changed for good.
  bool StillHolds() {
    if (changed_ || kept_.empty()) return !changed_;
    // The times before the bytes: a write after them shows in the bytes, or
    // in the times asked next.
    struct stat st {};
    const bool timed = ::fstat(fd_, &st) == 0;
    const uint64_t now = ClockSource().Microseconds();
    again_.resize(kept_.size());
    const int64_t r = FileReadAt(fd_, kept_at_, again_.data(), again_.size());
    changed_ = r != static_cast<int64_t>(kept_.size()) || again_ != kept_;
    if (!timed || !seenTimes_ || !Same(st, seen_)) timesChangedAt_ = now;
    seen_ = st;
    seenTimes_ = timed;
    // A file system stamps a change with a clock of its own grain (coarse
    // kernel ticks, FAT's two seconds): a write in the same grain as the
    // last change leaves the times as they were. Once the times have stayed
    // as they are for longer than any grain, on the library's own clock, a
    // later write shows in them. The file's own dates tell nothing here: a
    // file dated ahead of the clock (an archive made on a clock that was
    // ahead, FAT times of a zone east of UTC, a share's skewed clock) would
    // never seem settled.
    settled_ = !changed_ && timed && now - timesChangedAt_ > kGrainMicroseconds;
    return !changed_;
  }

 private:
  // The file is read in blocks of this much (less at its end).
  static constexpr size_t kBlock = 64 << 10;
  // The end of the last block, at most this much: a file cut anywhere before
  // it, or overwritten from its start through it, no longer holds it.
  static constexpr size_t kKept = 4096;
  // Beyond the grain of any file system's times.
  static constexpr uint64_t kGrainMicroseconds = 2'000'000;

  static bool Same(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
  }

  int fd_ = -1;
  bool changed_ = false;
  std::vector<uint8_t> block_;
  int64_t block_at_ = 0;
  std::vector<uint8_t> kept_;
  int64_t kept_at_ = 0;
  std::vector<uint8_t> again_;
  struct stat seen_ {};  // the times and size at the last re-read
  bool seenTimes_ = false;
  uint64_t timesChangedAt_ = 0;  // on the library's clock, when the re-read saw them change
  bool settled_ = false;         // later writes show in them
};

// Each Open* below gives no decoder for a file it cannot play. Those given
// an Error say why: BASS_ERROR_FORMAT for a file of their kind whose samples
// are of a form the library does not play (it is then no use trying another
// decoder), else BASS_ERROR_FILEFORM.
//
// MPEG audio; with a Length, that many bytes of the file from Offset (a WAV's
// data chunk), else all of it from Offset.
std::unique_ptr<TDecoder> OpenMpegDecoder(const std::string& Path, uint64_t Offset = 0,
                                          uint64_t Length = 0);
std::unique_ptr<TDecoder> OpenVorbisDecoder(const std::string& Path, int32_t* Error = nullptr);
// A WAV that holds MPEG audio gives the MPEG decoder of its data chunk.
std::unique_ptr<TDecoder> OpenWaveDecoder(const std::string& Path, int32_t* Error = nullptr);
// WMA (ASF); part of the WMA add-on.
std::unique_ptr<TDecoder> OpenAsfDecoder(const std::string& Path);
// Module music, rendered in stereo at Rate to the renderer's own end; its
// length, counted as LengthCount, is what that render gives.
std::unique_ptr<TDecoder> OpenModuleDecoder(std::vector<uint8_t> Data, uint32_t Rate);
// Module music from a file, as the library loads it: Length bytes from
// Offset (0: to the end). Error: BASS_ERROR_FILEOPEN when the file cannot be
// read, BASS_ERROR_FILEFORM when it holds no module.
std::unique_ptr<TDecoder> LoadModuleFile(const std::string& Path, uint64_t Offset, uint64_t Length,
                                         uint32_t Rate, int32_t& Error);
