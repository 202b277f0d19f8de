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
//   for audio. What a change costs does not grow with the file, and what
//   plays on after it is bounded, reader by reader:
//   - WAV checks its tags before each read and reads its samples where they
//     lie, keeping none: nothing plays on, and a file cut below the play
//     position ends there.
//   - MPEG checks each frame's header as the frame is read: at most the
//     rest of the frame being decoded plays on (under 1,152 frames).
//   - Ogg Vorbis and ASF (WMA) are read by libraries that read ahead of
//     what they decode, through a TCheckedFile: before each of their reads,
//     and before each Read (Ogg) or each packet (ASF) of the decoder, the
//     file must still hold the end of the last read (a re-read of at most
//     4 KiB). Nothing more plays on from Ogg Vorbis; from ASF, at most the
//     rest of the packet being decoded.
//   - A change those checks cannot see (a file overwritten only past what
//     was read, or between a check and its read) plays to the change, and
//     the search of what follows is bounded: an Ogg reader is told the file
//     ends after a stretch longer than the longest page (65,310 bytes) with
//     no page in it, and a call of the ASF demuxer stops at 32 reads.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "audiolib/bass.h"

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
// reads it, for the decoder to tell when it no longer holds what was read:
// it keeps the end of the last read, and StillHolds reads that again. A
// file found changed stays so: every read after that gives nothing, so no
// search of what the file now holds can begin. Header-only, as the WMA
// add-on and its tests share it.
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
  // found changed (each read asks first), -1 on an error.
  ssize_t Read(int64_t At, void* Out, size_t N) {
    if (!StillHolds()) return 0;
    if (fd_ < 0 || At < 0) return -1;
    ssize_t r;
    while ((r = ::pread(fd_, Out, N, static_cast<off_t>(At))) < 0 && errno == EINTR) {
    }
    if (r > 0) {
      const size_t keep = std::min(static_cast<size_t>(r), kKept);
      const auto* end = static_cast<const uint8_t*>(Out) + r;
      kept_.assign(end - keep, end);
      kept_at_ = At + r - static_cast<int64_t>(keep);
    }
    return r;
  }
  // Whether the file still holds the end of the last read; a file cut short
  // of it or overwritten in it does not, and is taken as changed for good.
  bool StillHolds() {
    if (changed_ || kept_.empty()) return !changed_;
    again_.resize(kept_.size());
    ssize_t r;
    while ((r = ::pread(fd_, again_.data(), again_.size(), static_cast<off_t>(kept_at_))) < 0 &&
           errno == EINTR) {
    }
    changed_ = r != static_cast<ssize_t>(kept_.size()) || again_ != kept_;
    return !changed_;
  }

 private:
  // The end of the last read, at most this much: a file cut anywhere before
  // it, or overwritten from its start through it, no longer holds it.
  static constexpr size_t kKept = 4096;

  int fd_ = -1;
  bool changed_ = false;
  std::vector<uint8_t> kept_;
  int64_t kept_at_ = 0;
  std::vector<uint8_t> again_;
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
