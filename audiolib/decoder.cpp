#include "audiolib/decoder.h"

#include <libopenmpt/libopenmpt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>

#include "audiolib/bass_seam.h"
#include "platform/win/files.h"

TSourceFile::TSourceFile(const std::string& Path) : path_(Path) {
  fd_ = FileOpenRegular(Path);
  if (fd_ < 0) return;
  error_ = BASS_OK;
  struct stat st {};
  struct stat named {};
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::fstat(fd_, &st) == 0 && ::stat(self.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
      named.st_ino == st.st_ino)
    path_ = self;
}

TSourceFile::~TSourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t TSourceFile::Size() const {
  struct stat st {};
  return error_ == BASS_OK && ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool TSourceFile::Read(uint64_t Offset, uint64_t Length, std::vector<uint8_t>& Out) const {
  Out.clear();
  if (error_ != BASS_OK) return false;
  const uint64_t size = Size();
  uint64_t want = Offset < size ? size - Offset : 0;
  if (Length) want = std::min(want, Length);
  Out.resize(static_cast<size_t>(want));
  // The file may have shrunk meanwhile: what is there.
  const int64_t done = FileReadAt(fd_, static_cast<int64_t>(Offset), Out.data(), Out.size());
  Out.resize(done > 0 ? static_cast<size_t>(done) : 0);
  return done >= 0;
}

namespace {

std::atomic<uint64_t> g_ogg_open_bytes{0};

// Where the bytes an Ogg reader reads lie in the file, in their order: a
// piece of Bytes bytes at At in the file is read at Virtual.
struct TPiece {
  ogg_int64_t Virtual, At, Bytes;
};

// Every page the open of an Ogg file reads, found as libvorbisfile finds
// them (CRC and all), with where it lies, and the other data it read.
//
// libvorbisfile's open reads a stretch without pages again and again: its
// search for a link's last page steps back through it a block at a time,
// reading each time on to where it began, and its search for where a link
// ends reads on through it from each point it tries. So the open reads each
// stretch once: where a step back comes to where the step before began,
// which found no page, it is told the file ends there; and other data read
// before, come to with nothing pending, is given again as zeros, which hold
// no page either, without reading it.
class TPageLog {
 public:
  TPageLog() { ogg_sync_init(&sync_); }
  ~TPageLog() { ogg_sync_clear(&sync_); }
  TPageLog(const TPageLog&) = delete;
  TPageLog& operator=(const TPageLog&) = delete;

  // The reads go on from At.
  void From(ogg_int64_t at) {
    ogg_sync_reset(&sync_);
    at_ = at;
    before_ = now_;
    now_ = {at, false};
  }
  uint64_t Taken() const { return taken_; }
  void Take(const uint8_t* p, size_t n) {
    taken_ += n;
    char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(n));
    if (!buffer) return;
    std::memcpy(buffer, p, n);
    ogg_sync_wrote(&sync_, static_cast<long>(n));
    ogg_page og;
    for (long r; (r = ogg_sync_pageseek(&sync_, &og)) != 0;) {
      if (r > 0) {
        pages_.push_back({at_, r});
        now_.Paged = true;
      } else {
        Skipped(at_, at_ - r);
      }
      at_ += r > 0 ? r : -r;
    }
  }
  // Whether a read at At, with nothing pending before it, comes to where
  // the reads before, from one block further on, began and found no page.
  bool SteppedBack(ogg_int64_t at) const {
    return at == at_ && at == before_.From && !before_.Paged && now_.From < before_.From &&
           now_.From >= before_.From - kStepBack;
  }
  // Where the other data read before that a read at At comes to, with
  // nothing pending before it, ends; At where it comes to none.
  ogg_int64_t ReadBefore(ogg_int64_t at) const {
    if (at != at_) return at;
    const auto next = skipped_.upper_bound(at);
    return next != skipped_.begin() ? std::max(at, std::prev(next)->second) : at;
  }
  // The file as its links' readers read it: from the first page to the
  // last, without what lies between one link's last page and the next
  // link's first (Offsets: where each of the Links begins). Empty where
  // that is the whole file, as of Size bytes, or where the pages read do
  // not tell it.
  std::vector<TPiece> Pieces(const ogg_int64_t* offsets, int links, ogg_int64_t size) {
    std::vector<TPiece> pieces;
    if (pages_.empty() || links < 1) return pieces;
    ogg_int64_t from = pages_.front().At, last = 0;
    for (const TPage& p : pages_) {
      from = std::min(from, p.At);
      last = std::max(last, p.At + p.Bytes);
    }
    ogg_int64_t virt = 0;
    const auto add = [&](ogg_int64_t to) {
      pieces.push_back({virt, from, to - from});
      virt += to - from;
    };
    for (int k = 1; k < links; ++k) {
      // The end of the last page before link K.
      ogg_int64_t end = from;
      for (const TPage& p : pages_)
        if (p.At >= from && p.At + p.Bytes <= offsets[k]) end = std::max(end, p.At + p.Bytes);
      add(end);
      from = offsets[k];
    }
    add(last);
    bool whole = pieces.front().At == 0 && last == size;
    for (size_t i = 1; i < pieces.size(); ++i)
      whole = whole && pieces[i].At == pieces[i - 1].At + pieces[i - 1].Bytes;
    if (whole) pieces.clear();
    return pieces;
  }

 private:
  struct TPage {
    ogg_int64_t At, Bytes;
  };
  // Bytes from At to End are other data.
  void Skipped(ogg_int64_t at, ogg_int64_t end) {
    auto next = skipped_.upper_bound(at);
    if (next != skipped_.begin() && std::prev(next)->second >= at) {
      --next;
      at = next->first;
      end = std::max(end, next->second);
      next = skipped_.erase(next);
    }
    while (next != skipped_.end() && next->first <= end) {
      end = std::max(end, next->second);
      next = skipped_.erase(next);
    }
    skipped_[at] = end;
  }

  // How far libvorbisfile steps back in its search for a page before a place.
  static constexpr ogg_int64_t kStepBack = 65536;
  struct TReads {
    ogg_int64_t From = -1;  // where they began
    bool Paged = false;     // a page was among them
  };

  TReads before_, now_{0, false};  // since the seek before the last, and the last
  ogg_sync_state sync_{};
  uint64_t taken_ = 0;
  ogg_int64_t at_ = 0;  // where the bytes not yet told page or other data begin
  std::vector<TPage> pages_;
  std::map<ogg_int64_t, ogg_int64_t> skipped_;  // other data: its start, its end
};

// The bytes of a file from Begin to End, as libvorbisfile reads a file:
// where Pieces are given, those, one after another.
//
// Bounded (once the stream is open), a stretch longer than the longest Ogg
// page with no page in it is a change to the file: libvorbisfile would
// otherwise search what is left of a file overwritten under it, to its end,
// for the next page, and search it again as it seeks. Such a stretch that the
// open read through (between two links, before the first page or after the
// last) is not among the pieces, so no reader reads it again.
struct TFileSpan {
  TCheckedFile* File;  // the file's end bounds the span
  ogg_int64_t Begin, End;
  ogg_int64_t At = Begin;
  bool Bounded = false;
  const std::vector<TPiece>* Pieces = nullptr;  // none: the file as it is
  TPageLog* Log = nullptr;                      // while opening, the pages read
  ogg_int64_t Unpaged = 0;  // bytes read since the last page began, or since a seek
  uint32_t Last = 0;        // the last bytes read, for a capture pattern across two reads

  // The longest page: its header, 255 lacing values and 255 segments of 255
  // bytes; a capture pattern may end up to three bytes after it.
  static constexpr ogg_int64_t kLongestPage = 27 + 255 + 255 * 255 + 3;

  static size_t Read(void* out, size_t size, size_t count, void* self) {
    auto* s = static_cast<TFileSpan*>(self);
    if (s->At < s->Begin || size == 0 || s->At >= s->End) return 0;
    count = static_cast<size_t>(std::min<ogg_int64_t>(count, (s->End - s->At) / size));
    ogg_int64_t at = s->At, n = static_cast<ogg_int64_t>(count * size);
    if (s->Pieces) {
      const auto p = std::upper_bound(s->Pieces->begin(), s->Pieces->end(), s->At,
                                      [](ogg_int64_t v, const TPiece& q) { return v < q.Virtual; });
      if (p == s->Pieces->begin()) return 0;
      const TPiece& piece = *(p - 1);
      if (s->At >= piece.Virtual + piece.Bytes) return 0;
      at = piece.At + (s->At - piece.Virtual);
      n = std::min(n, piece.Virtual + piece.Bytes - s->At);
    }
    ssize_t r;
    if (s->Log && s->Log->SteppedBack(at)) return 0;
    if (const ogg_int64_t known = s->Log ? s->Log->ReadBefore(at) : at; known > at) {
      r = static_cast<ssize_t>(std::min(n, known - at));
      std::memset(out, 0, static_cast<size_t>(r));
    } else {
      r = s->File->Read(at, out, static_cast<size_t>(n));
    }
    if (r <= 0) return 0;
    if (!s->Paged(static_cast<const uint8_t*>(out), static_cast<size_t>(r))) return 0;
    s->At += r;
    return static_cast<size_t>(r) / size;
  }
  static int Seek(void* self, ogg_int64_t offset, int whence) {
    auto* s = static_cast<TFileSpan*>(self);
    const ogg_int64_t size = s->Pieces ? s->Pieces->back().Virtual + s->Pieces->back().Bytes
                                       : std::max<int64_t>(s->File->Size(), 0);
    const ogg_int64_t end = std::min<ogg_int64_t>(s->End, size);
    offset += whence == SEEK_END ? end : whence == SEEK_CUR ? s->At : s->Begin;
    if (offset < s->Begin || offset > end) return -1;
    s->At = offset;
    s->Unpaged = 0;
    s->Last = 0;
    if (s->Log) s->Log->From(offset);
    return 0;
  }
  static long Tell(void* self) {
    auto* s = static_cast<TFileSpan*>(self);
    return static_cast<long>(s->At - s->Begin);
  }

 private:
  // Whether N more bytes, read on from those before, leave no stretch longer
  // than a page without a page's capture pattern; one that does is a change.
  bool Paged(const uint8_t* p, size_t n) {
    if (Log) Log->Take(p, n);
    constexpr uint32_t kCapture = 'O' << 24 | 'g' << 16 | 'g' << 8 | 'S';
    for (size_t i = 0; i < n; ++i) {
      Last = Last << 8 | p[i];
      Unpaged = Last == kCapture ? 4 : Unpaged + 1;
    }
    if (!Bounded || Unpaged <= kLongestPage) return true;
    File->TakeAsChanged();
    return false;
  }
};

constexpr ov_callbacks kSeekable{&TFileSpan::Read, &TFileSpan::Seek, nullptr, &TFileSpan::Tell};

// Where an Ogg stream keeps audio on the page of its last header, a
// seekable libvorbisfile never gives those frames when it starts decoding
// at the stream's start (on opening, or after a seek there), and the
// positions it tells there are not those of the frames it gives; its
// length and its positions further on count every frame. Opened alone, a
// seekable reader of the stream stands where it says its first frame is:
// a landing at most that far past the stream's start is a landing at its
// start. Begin and End are the stream's bytes in the file.
// Like: a span of the same file and pieces.
ogg_int64_t StartLabel(const TFileSpan& like, ogg_int64_t begin, ogg_int64_t end) {
  TFileSpan span{like.File, begin, end};
  span.Pieces = like.Pieces;
  OggVorbis_File vf{};
  ogg_int64_t label = 0;
  if (ov_open_callbacks(&span, &vf, nullptr, 0, kSeekable) == 0) {
    label = std::max<ogg_int64_t>(0, ov_pcm_tell(&vf));
    ov_clear(&vf);
  }
  return label;
}

// A chained file (several Ogg streams one after another) plays while its
// links keep the first one's rate and channels, and ends where that changes:
// the length is the frames of those links, so what is reported is what
// plays, and samples of another layout never reach the channel.
//
// Every frame of every link plays, audio on the page of a last header
// included. The first link is read from the file's start by a reader that
// never seeks, which libvorbisfile decodes packet by packet as the encoder
// wrote them (across links it would not trim the start of the next). The
// seekable reader plays every later link on from the one before it, which
// gives all its frames. A seek goes to the page before its frame and
// decodes on to it; one that lands at a link's start, where the seekable
// reader would leave frames out and tell wrong positions, reads the first
// link from the file's start again, or a later one on from the link before.
class TVorbisDecoder : public TDecoder {
 public:
  ~TVorbisDecoder() override {
    CloseStart();
    if (open_) ov_clear(&vf_);
  }
  // The file stays open while the decoder lives: its name may hold only
  // while it is opened.
  bool Open(const std::string& path, int32_t& error) {
    if (!file_.Open(path)) return false;
    // The open reads the file as it lies, noting the pages it finds. Where
    // it read through other data before the first page, between two links
    // or after the last page, the file is opened again as its pieces
    // without it, and no reader reads that data again.
    TPageLog log;
    span_.Log = &log;
    open_ = ov_open_callbacks(&span_, &vf_, nullptr, 0, kSeekable) == 0;
    span_.Log = nullptr;
    g_ogg_open_bytes = log.Taken();
    if (!open_) return false;
    pieces_ = log.Pieces(vf_.offsets, vf_.links, file_.Size());
    if (!pieces_.empty()) {
      ov_clear(&vf_);
      span_ = TFileSpan{&file_, 0, std::numeric_limits<ogg_int64_t>::max()};
      span_.Pieces = start_.Pieces = &pieces_;
      open_ = ov_open_callbacks(&span_, &vf_, nullptr, 0, kSeekable) == 0;
      if (!open_) return false;
    }
    const vorbis_info* vi = ov_info(&vf_, 0);
    if (!vi || vi->rate <= 0) return false;
    if (vi->channels != 1 && vi->channels != 2) {
      error = BASS_ERROR_FORMAT;
      return false;
    }
    Rate = static_cast<uint32_t>(vi->rate);
    Channels = static_cast<uint16_t>(vi->channels);
    const int links = ov_streams(&vf_);
    // Opened, a file of one link stands where it says its first frame is.
    const ogg_int64_t opened = links == 1 ? ov_pcm_tell(&vf_) : 0;
    ogg_int64_t total = 0;
    for (int link = 0; link < links; ++link) {
      const vorbis_info* li = ov_info(&vf_, link);
      const ogg_int64_t frames = ov_pcm_total(&vf_, link);
      if (!li || li->rate != vi->rate || li->channels != vi->channels || frames < 0) break;
      // libvorbisfile keeps no end for the last link.
      const ogg_int64_t label =
          links == 1 ? opened
                     : StartLabel(span_, vf_.offsets[link],
                                  link + 1 < links ? vf_.offsets[link + 1]
                                                   : std::numeric_limits<ogg_int64_t>::max());
      links_.push_back({total, std::clamp<ogg_int64_t>(label, 0, frames)});
      total += frames;
    }
    if (links_.empty() || total <= 0) return false;
    Length = static_cast<uint64_t>(total);
    start_.End = links > 1 ? vf_.offsets[1] : std::numeric_limits<ogg_int64_t>::max();
    if (!OpenStart()) return false;
    span_.Bounded = start_.Bounded = true;
    return true;
  }
  size_t Read(int16_t* out, size_t frames) override {
    // What the readers took in before the file changed is not played.
    if (file_.Changed() || (RoundBegan() && !file_.Unchanged())) return 0;
    // Reads stop at the length, before the first sample of a link that
    // changed the format.
    frames = static_cast<size_t>(std::min<uint64_t>(frames, Length > pos_ ? Length - pos_ : 0));
    const uint64_t from = pos_;
    size_t got = Decode(out, frames);
    // The first link, read from the file's start, has ended: the next plays
    // on from it.
    if (got < frames && startOpen_ && Seek(from + got))
      got += Decode(out + got * Channels, frames - got);
    pos_ = from + got;
    return got;
  }
  bool Seek(uint64_t frame) override {
    if (frame > Length) return false;
    const ogg_int64_t want = static_cast<ogg_int64_t>(frame);
    const size_t k = static_cast<size_t>(
        std::upper_bound(links_.begin(), links_.end(), want,
                         [](ogg_int64_t f, const TLink& l) { return f < l.Start; }) -
        links_.begin() - 1);
    const TLink& link = links_[k];
    pending_.clear();
    if (ov_pcm_seek_page(&vf_, want) != 0) return false;
    ogg_int64_t at = ov_pcm_tell(&vf_);
    if (at > link.Start + link.StartLabel) {
      CloseStart();
    } else if (k == 0 ? !OpenStart() : !PlayOnInto(k)) {
      return false;
    } else {
      at = link.Start;
    }
    // What lies between the page and the frame is decoded and dropped.
    std::vector<int16_t> scratch;
    for (ogg_int64_t skip = want - at; skip > 0;) {
      const size_t n = static_cast<size_t>(std::min<ogg_int64_t>(skip, 4096));
      scratch.resize(n * Channels);
      const size_t got = Decode(scratch.data(), n);
      if (got == 0) return false;
      skip -= static_cast<ogg_int64_t>(got);
    }
    pos_ = frame;
    return true;
  }

 private:
  struct TLink {
    ogg_int64_t Start;       // its first frame
    ogg_int64_t StartLabel;  // how far past Start the seekable reader says its start is
  };

  // The first link from the file's start, by the reader that never seeks.
  bool OpenStart() {
    CloseStart();
    TFileSpan::Seek(&start_, 0, SEEK_SET);
    const ov_callbacks calls{&TFileSpan::Read, nullptr, nullptr, nullptr};
    startOpen_ = ov_open_callbacks(&start_, &startVf_, nullptr, 0, calls) == 0;
    return startOpen_;
  }
  void CloseStart() {
    if (startOpen_) ov_clear(&startVf_);
    startOpen_ = false;
  }

  // The seekable reader on a page of the link before link K, decoded up to
  // K's first frame; what K gives first is kept for the next read.
  bool PlayOnInto(size_t k) {
    CloseStart();
    if (ov_pcm_seek_page(&vf_, links_[k].Start - 1) != 0) return false;
    std::vector<int16_t> buf(size_t{1} << 15);
    for (;;) {
      int section = 0;
      const long r = ov_read(&vf_, reinterpret_cast<char*>(buf.data()),
                             static_cast<int>(buf.size() * 2), 0, 2, 1, &section);
      if (r == OV_HOLE) continue;
      if (r <= 0) return false;
      if (section >= static_cast<int>(k)) {
        pending_.assign(buf.begin(), buf.begin() + r / 2);
        return true;
      }
    }
  }

  // Up to Frames frames from where the reader in use stands.
  size_t Decode(int16_t* out, size_t frames) {
    const size_t kept = std::min(frames * Channels, pending_.size());
    std::copy_n(pending_.begin(), kept, out);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(kept));
    OggVorbis_File* vf = startOpen_ ? &startVf_ : &vf_;
    size_t done = kept * 2;
    const size_t bytes = frames * Channels * 2;
    char* p = reinterpret_cast<char*>(out);
    while (done < bytes) {
      int section = 0;
      const long r =
          ov_read(vf, p + done, static_cast<int>(std::min<size_t>(bytes - done, 1 << 16)), 0, 2, 1,
                  &section);
      if (r == OV_HOLE) continue;
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    return done / (Channels * 2u);
  }

  TCheckedFile file_;
  TFileSpan span_{&file_, 0, std::numeric_limits<ogg_int64_t>::max()};
  OggVorbis_File vf_{};  // seekable: lengths, links, seeks and every link past the first
  bool open_ = false;
  TFileSpan start_{&file_, 0, 0};  // the first link's bytes
  OggVorbis_File startVf_{};
  bool startOpen_ = false;        // reading the first link from the file's start
  std::vector<TLink> links_;      // those that play
  std::vector<TPiece> pieces_;    // where the readers' bytes lie; none: the file as it is
  std::vector<int16_t> pending_;  // samples decoded before they were asked for
  uint64_t pos_ = 0;
};

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveMpeg = 0x50;  // MPEG Layer I or II
constexpr uint16_t kWaveMpegLayer3 = 0x55;
constexpr uint16_t kWaveExtensible = 0xFFFE;
// The tail of the sub-format GUIDs of an extensible header that hold a
// format tag in their first two bytes.
constexpr uint8_t kTagGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The format and data chunks of a RIFF WAVE file, found in either order
// among whatever other chunks it has; Read stops at the first fault, with
// what it found so far.
struct TWaveChunks {
  uint8_t Fmt[40] = {};  // the format chunk's first bytes
  uint32_t FmtSize = 0;  // 0: none found
  bool Data = false;
  uint64_t DataAt = 0;
  // What the file holds of the data: a size of 0 or beyond the file (a
  // writer that streamed the file and never came back to fill it in, or a
  // cut download) is what is there.
  uint64_t DataBytes = 0;

  void Read(std::FILE* f) {
    uint8_t h[12];
    if (std::fread(h, 1, 12, f) != 12 || std::memcmp(h, "RIFF", 4) ||
        std::memcmp(h + 8, "WAVE", 4) || std::fseek(f, 0, SEEK_END) != 0)
      return;
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, 12, SEEK_SET) != 0) return;
    const auto fileSize = static_cast<uint64_t>(end);
    uint8_t c[8];
    while (!(FmtSize && Data) && std::fread(c, 1, 8, f) == 8) {
      const uint32_t size = Le32(c + 4);
      const long here = std::ftell(f);
      if (here < 0) return;
      const auto at = static_cast<uint64_t>(here);
      if (!std::memcmp(c, "fmt ", 4) && !FmtSize) {
        const size_t want = std::min<size_t>(size, sizeof Fmt);
        if (size < 16 || std::fread(Fmt, 1, want, f) != want) return;
        FmtSize = size;
      } else if (!std::memcmp(c, "data", 4) && !Data) {
        const uint64_t have = fileSize - std::min(at, fileSize);
        Data = true;
        DataAt = at;
        DataBytes = size == 0 ? have : std::min<uint64_t>(size, have);
        // Nothing after data that runs to the end of the file.
        if (size == 0 || size >= have) break;
      }
      const uint64_t next = at + size + (size & 1);
      if (next >= fileSize || std::fseek(f, static_cast<long>(next), SEEK_SET) != 0) break;
    }
  }

  // The format tag, or, of an extensible header, the one its sub-format
  // holds (0 for a sub-format of another kind).
  uint16_t Tag() const {
    const uint16_t tag = Le16(Fmt);
    if (tag != kWaveExtensible) return tag;
    if (FmtSize < 40 || Le16(Fmt + 16) < 22 ||
        std::memcmp(Fmt + 26, kTagGuidTail, sizeof kTagGuidTail) != 0)
      return 0;
    return Le16(Fmt + 24);
  }
  // Whether the samples are plain integer PCM. Samples with fewer valid
  // bits than their container are stored in its high bits, so they play as
  // the container's size.
  bool PlainPcm() const {
    if (Tag() != kWavePcm) return false;
    if (Le16(Fmt) != kWaveExtensible) return true;
    const uint16_t valid = Le16(Fmt + 18);
    return valid > 0 && valid <= Le16(Fmt + 14);
  }
  bool Mpeg() const { return Tag() == kWaveMpeg || Tag() == kWaveMpegLayer3; }
};

// A WAV file's handle, closed with whoever holds it last.
using TWaveFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// RIFF WAVE with PCM samples of 8 or 16 bits, mono or stereo, in the plain or
// the extensible header. Other sample forms (24-bit, float, mu-law, ADPCM,
// more channels) are a WAV the library does not play: BASS_ERROR_FORMAT.
// (One that holds MPEG audio is the MPEG decoder's.)
class TWaveDecoder : public TDecoder {
 public:
  // F is the file the chunks were found in; the decoder keeps it.
  bool Open(TWaveFile&& f, const TWaveChunks& w, int32_t& error) {
    f_ = std::move(f);
    Channels = Le16(w.Fmt + 2);
    Rate = Le32(w.Fmt + 4);
    uint16_t align = Le16(w.Fmt + 12);
    const uint16_t bits = Le16(w.Fmt + 14);
    if (Channels == 0 || Rate == 0) return false;
    if (!w.PlainPcm() || (Channels != 1 && Channels != 2) || (bits != 8 && bits != 16)) {
      error = BASS_ERROR_FORMAT;
      return false;
    }
    if (!w.Data) return false;
    // Some writers leave the block align (and the byte rate, which nothing
    // here needs) 0: it follows from the channels and bits.
    const auto frame = static_cast<uint16_t>(Channels * bits / 8);
    if (align == 0) align = frame;
    if (align != frame) return false;
    Length = w.DataBytes / align;
    if (Length == 0) return false;
    data_ = static_cast<long>(w.DataAt);
    align_ = align;
    EightBit = bits == 8;
    return true;
  }
  // The samples are read where they lie, with nothing kept from one read to
  // the next: a file cut below the play position ends there, as one
  // overwritten does, rather than handing on what a buffer still held of it.
  size_t Read(int16_t* out, size_t frames) override {
    if (!StillThere()) return 0;
    frames = static_cast<size_t>(std::min<uint64_t>(frames, Length - pos_));
    raw_.resize(frames * align_);
    const int64_t bytes = FileReadAt(fileno(f_.get()), data_ + static_cast<int64_t>(pos_ * align_),
                                     raw_.data(), raw_.size());
    const size_t got = bytes > 0 ? static_cast<size_t>(bytes) / align_ : 0;
    const size_t samples = got * Channels;
    for (size_t i = 0; i < samples; ++i) {
      out[i] = EightBit ? static_cast<int16_t>((raw_[i] - 128) << 8)
                        : static_cast<int16_t>(Le16(&raw_[2 * i]));
    }
    pos_ += got;
    return got;
  }
  bool Seek(uint64_t frame) override {
    if (frame > Length) return false;
    pos_ = frame;
    return true;
  }

 private:
  // Whether the file still holds the WAV that was opened: the RIFF, WAVE and
  // data tags where they were (a writer may still be filling in the sizes).
  // One cut short ends at its end; one overwritten in place (with zeros, or
  // with something else) ends at once, rather than playing what is there now
  // as these samples.
  bool StillThere() const {
    const int fd = fileno(f_.get());
    uint8_t h[12], d[4];
    return ::pread(fd, h, 12, 0) == 12 && std::memcmp(h, "RIFF", 4) == 0 &&
           std::memcmp(h + 8, "WAVE", 4) == 0 && ::pread(fd, d, 4, data_ - 8) == 4 &&
           std::memcmp(d, "data", 4) == 0;
  }

  TWaveFile f_{nullptr, &std::fclose};
  long data_ = 0;
  uint32_t align_ = 0;
  uint64_t pos_ = 0;
  std::vector<uint8_t> raw_;
};

std::atomic<int32_t> g_module_memory{kModuleMemoryNone};

// Whether memory runs out at Step of a module load, as the test hook says:
// once, where it said.
bool ModuleMemoryRunsOut(int32_t step) {
  int32_t armed = step;
  return step != kModuleMemoryNone &&
         g_module_memory.compare_exchange_strong(armed, kModuleMemoryNone);
}

std::atomic<bool> g_hold_module_counts{false};

// What libopenmpt reports about a module as it renders: only running out of
// memory counts, since every other failure ends a render the same way each
// time.
int KeepOutOfMemory(int error, void* user) {
  if (error == OPENMPT_ERROR_OUT_OF_MEMORY) static_cast<std::atomic<bool>*>(user)->store(true);
  return OPENMPT_ERROR_FUNC_RESULT_NONE;
}

// The renderer's duration is an estimate: its output goes on past it (by
// about a tenth of a second, more or less with the tempo), and a channel
// stopped there would cut the sound short. The length is therefore counted
// by rendering the whole song once, on a renderer of its own with the
// cheapest settings (they change the samples, not how many there are), and
// the song plays to the renderer's own end. That render takes over a second
// for an hour of music, so it is the decoder's LengthCount: the song opens at
// once and plays while it is counted.
//
// Memory that runs out is never taken for the file's fault: a renderer that
// cannot be made for want of it throws std::bad_alloc, as does a count that
// runs out partway (its length is then unknown, never 0), and a render that
// runs out while it plays ends the channel there.
class TModuleDecoder : public TDecoder {
 public:
  ~TModuleDecoder() override {
    stop_->store(true);
    if (m_) openmpt_module_destroy(m_);
  }
  bool Open(std::vector<uint8_t> data, uint32_t rate) {
    data_ = std::make_shared<const std::vector<uint8_t>>(std::move(data));
    Rate = rate;
    Channels = 2;
    m_ = Create(*data_, kModuleMemoryRenderer, &out_of_memory_);
    if (!m_) return false;
    const double secs = openmpt_module_get_duration_seconds(m_);
    if (!(secs > 0) || !std::isfinite(secs) || secs > 86400) return false;
    // Where no thread can be had, the count runs in the first wait for it.
    LengthCount =
        std::async(std::launch::async | std::launch::deferred, &Count, data_, rate, stop_).share();
    return true;
  }
  size_t Read(int16_t* out, size_t frames) override {
    const size_t got =
        openmpt_module_read_interleaved_stereo(m_, static_cast<int32_t>(Rate), frames, out);
    if (got == 0 && out_of_memory_.exchange(false)) throw std::bad_alloc();
    return got;
  }
  bool Seek(uint64_t frame) override {
    if (frame == 0) {
      // From the start, a fresh renderer gives exactly the render that was
      // counted.
      openmpt_module* fresh = Create(*data_, kModuleMemoryRenderer, &out_of_memory_);
      if (!fresh) return false;
      openmpt_module_destroy(m_);
      m_ = fresh;
      return true;
    }
    openmpt_module_set_position_seconds(m_, static_cast<double>(frame) / Rate);
    return true;
  }

 private:
  // A renderer of Data, or nil for data that is no module (an ordinary
  // answer, not a message). Memory running out, in libopenmpt or at Step by
  // the test hook's say, throws; OutOfMemory is set when it runs out later,
  // as the renderer renders.
  static openmpt_module* Create(const std::vector<uint8_t>& data, int32_t step,
                                std::atomic<bool>* outOfMemory) {
    int error = OPENMPT_ERROR_OK;
    openmpt_module* m = nullptr;
    if (ModuleMemoryRunsOut(step))
      error = OPENMPT_ERROR_OUT_OF_MEMORY;  // as libopenmpt answers then
    else
      m = openmpt_module_create_from_memory2(data.data(), data.size(), openmpt_log_func_silent,
                                             nullptr, &KeepOutOfMemory, outOfMemory, &error,
                                             nullptr, nullptr);
    if (!m && error == OPENMPT_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    return m;
  }
  // Runs on the count's thread, on what it shares with the decoder alone.
  // A count that fails throws, and the length stays unknown.
  static uint64_t Count(std::shared_ptr<const std::vector<uint8_t>> data, uint32_t rate,
                        std::shared_ptr<std::atomic<bool>> stop) {
    std::vector<int16_t> scratch(8192);
    std::atomic<bool> outOfMemory{false};
    openmpt_module* counter = Create(*data, kModuleMemoryNone, &outOfMemory);
    // The same data made a renderer a moment ago.
    if (!counter) throw std::runtime_error("the module's length could not be counted");
    openmpt_module_set_render_param(counter, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    openmpt_module_set_render_param(counter, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
    // Held back, as the test hook says, until it lets go or the decoder goes.
    while (g_hold_module_counts && !stop->load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t frames = 0;
    for (size_t n; !stop->load() && !outOfMemory &&
                   (n = openmpt_module_read_mono(counter, static_cast<int32_t>(rate),
                                                 scratch.size(), scratch.data())) > 0;) {
      frames += n;
      // Partway, as libopenmpt tells it, when the test hook says so.
      if (ModuleMemoryRunsOut(kModuleMemoryCount)) outOfMemory = true;
    }
    openmpt_module_destroy(counter);
    if (outOfMemory) throw std::bad_alloc();
    return frames;
  }

  std::shared_ptr<const std::vector<uint8_t>> data_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> out_of_memory_{false};
  openmpt_module* m_ = nullptr;
};

template <class D, class... A>
std::unique_ptr<TDecoder> Try(A&&... a) {
  auto d = std::make_unique<D>();
  if (!d->Open(std::forward<A>(a)...)) return nullptr;
  return d;
}

// Try, for a decoder whose Open says why it refused a file of its own kind.
template <class D>
std::unique_ptr<TDecoder> TryTelling(const std::string& path, int32_t* error) {
  int32_t why = BASS_ERROR_FILEFORM;
  std::unique_ptr<TDecoder> d = Try<D>(path, why);
  if (error) *error = d ? BASS_OK : why;
  return d;
}

}  // namespace

std::unique_ptr<TDecoder> OpenVorbisDecoder(const std::string& Path, int32_t* Error) {
  return TryTelling<TVorbisDecoder>(Path, Error);
}
std::unique_ptr<TDecoder> OpenWaveDecoder(const std::string& Path, int32_t* Error) {
  int32_t why = BASS_ERROR_FILEFORM;
  std::unique_ptr<TDecoder> d;
  TWaveChunks chunks;
  TWaveFile f(std::fopen(Path.c_str(), "rb"), &std::fclose);
  if (f) chunks.Read(f.get());
  // A WAV that holds MPEG audio (as Windows tools write MP3 into one) plays
  // its data chunk as an MPEG file.
  if (chunks.FmtSize && chunks.Mpeg()) {
    if (chunks.Data) d = OpenMpegDecoder(Path, chunks.DataAt, chunks.DataBytes);
  } else if (chunks.FmtSize) {
    d = Try<TWaveDecoder>(std::move(f), chunks, why);
  }
  if (Error) *Error = d ? BASS_OK : why;
  return d;
}
std::unique_ptr<TDecoder> OpenModuleDecoder(std::vector<uint8_t> Data, uint32_t Rate) {
  return Try<TModuleDecoder>(std::move(Data), Rate);
}

std::unique_ptr<TDecoder> LoadModuleFile(const std::string& Path, uint64_t Offset, uint64_t Length,
                                         uint32_t Rate, int32_t& Error) {
  // Modules are read whole; one far larger than any song (a mistaken
  // multi-gigabyte file) is refused before it fills the memory, and so is
  // any file whose first bytes are of no module, before the rest is read.
  constexpr uint64_t kMaxModuleBytes = uint64_t{256} << 20;
  const TSourceFile file(Path);
  const uint64_t size = file.Size();
  std::vector<uint8_t> head;
  if (file.Error() != BASS_OK ||
      !file.Read(Offset, openmpt_probe_file_header_get_recommended_size(), head)) {
    Error = BASS_ERROR_FILEOPEN;
    return nullptr;
  }
  uint64_t bytes = size > Offset ? size - Offset : 0;
  if (Length) bytes = std::min(bytes, Length);
  if (head.size() > bytes) head.resize(static_cast<size_t>(bytes));
  // Only a clear "no" refuses: an answer that needs more bytes, or an error
  // inside the probe, leaves it to the load.
  if (bytes > kMaxModuleBytes ||
      openmpt_probe_file_header(OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, head.data(), head.size(),
                                bytes, openmpt_log_func_silent, nullptr, openmpt_error_func_ignore,
                                nullptr, nullptr,
                                nullptr) == OPENMPT_PROBE_FILE_HEADER_RESULT_FAILURE) {
    Error = BASS_ERROR_FILEFORM;
    return nullptr;
  }
  if (ModuleMemoryRunsOut(kModuleMemoryRead)) throw std::bad_alloc();
  std::vector<uint8_t> data;
  if (!file.Read(Offset, bytes, data)) {
    Error = BASS_ERROR_FILEOPEN;
    return nullptr;
  }
  std::unique_ptr<TDecoder> d = OpenModuleDecoder(std::move(data), Rate);
  Error = d ? BASS_OK : BASS_ERROR_FILEFORM;
  return d;
}

void BassFailModuleMemory(int32_t Step) {
  g_module_memory = Step;
}

uint64_t BassOggOpenBytes() {
  return g_ogg_open_bytes;
}

void BassHoldModuleCounts(int32_t Hold) {
  g_hold_module_counts = Hold != 0;
}
