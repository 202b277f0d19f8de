// The WMA add-on's decoder against a plain libavcodec decode of the same file:
// a fresh decoder fed every packet in order, then drained, which is what
// ffmpeg's own command line does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libswresample/swresample.h>
}

#include "audiolib/decoder.h"
#include "audiolib/wma_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define TAL_ALLOCATED_BYTES() __sanitizer_get_current_allocated_bytes()
#endif
#endif
#ifndef TAL_ALLOCATED_BYTES
#include <malloc.h>
#define TAL_ALLOCATED_BYTES() mallinfo2().uordblks
#endif

namespace {

const std::string& Dir() {
  struct TDir {
    std::string Path =
        (std::filesystem::temp_directory_path() / ("tal_wma_" + std::to_string(::getpid())))
            .string();
    TDir() { std::filesystem::create_directories(Path); }
    ~TDir() {
      std::error_code ec;
      std::filesystem::remove_all(Path, ec);
    }
  };
  static const TDir dir;
  return dir.Path;
}

std::string Write(const std::string& name, const TWmaSpec& spec) {
  const std::string path = Dir() + "/" + name;
  return WriteWmaFile(path, spec) ? path : "";
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = Dir() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The whole file as a plain decode gives it, as interleaved 16-bit samples in
// its own channel count.
std::vector<int16_t> PlainDecode(const std::string& path) {
  std::vector<int16_t> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  const int s = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const AVCodec* codec =
      s >= 0 ? avcodec_find_decoder(fmt->streams[s]->codecpar->codec_id) : nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (codec && avcodec_parameters_to_context(ctx, fmt->streams[s]->codecpar) >= 0 &&
      avcodec_open2(ctx, codec, nullptr) >= 0 &&
      swr_alloc_set_opts2(&swr, &ctx->ch_layout, AV_SAMPLE_FMT_S16, ctx->sample_rate,
                          &ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate, 0, nullptr) >= 0 &&
      swr_init(swr) >= 0) {
    const int ch = ctx->ch_layout.nb_channels;
    auto receive = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(frame->nb_samples) * ch);
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
        swr_convert(swr, &dst, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == s && avcodec_send_packet(ctx, pkt) >= 0) receive();
      av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    receive();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  swr_free(&swr);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return out;
}

// Everything from the decoder's position to its end, read in blocks of an
// odd size so that reads end inside packets.
std::vector<int16_t> ReadAll(TDecoder& d) {
  std::vector<int16_t> out, block(1001 * 2);
  for (size_t got; (got = d.Read(block.data(), 1001)) > 0;)
    out.insert(out.end(), block.begin(),
               block.begin() + static_cast<std::ptrdiff_t>(got * d.Channels));
  return out;
}

// Signal-to-difference ratio in dB.
double Snr(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
  double signal = 0, error = 0;
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    signal += double(want[i]) * want[i];
    error += (double(want[i]) - got[i]) * (double(want[i]) - got[i]);
  }
  return error == 0 ? INFINITY : 10 * std::log10(signal / error);
}

// The shift, in frames within Reach either way, that lines Got up best with
// Want: the one that leaves the least difference.
int BestShift(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int channels,
              int reach) {
  const int frames = static_cast<int>(std::min(want.size(), got.size()) / channels);
  double least = INFINITY;
  int best = 0;
  for (int shift = -reach; shift <= reach; ++shift) {
    double error = 0;
    for (int i = reach; i < frames - reach; ++i) {
      for (int c = 0; c < channels; ++c) {
        const double d = double(want[i * channels + c]) - got[(i + shift) * channels + c];
        error += d * d;
      }
    }
    if (error < least) {
      least = error;
      best = shift;
    }
  }
  return best;
}

struct TCase {
  const char* Name;
  TWmaSpec Spec;
  // The codec fills high bands with noise from a generator that runs through
  // the whole file: after a seek that noise differs.
  bool NoiseCoded;
};

// Music, where it matters most, at the rates and bit rates where the codec
// codes bands as noise; the tones elsewhere.
const TCase kCases[] = {
    {"wmav2-44k-stereo-128k", {AV_CODEC_ID_WMAV2, 44100, 2, 128000, 3.0}, false},
    {"wmav2-44k-stereo-32k", {AV_CODEC_ID_WMAV2, 44100, 2, 32000, 3.0, nullptr, false, true}, true},
    {"wmav2-22k-mono-48k", {AV_CODEC_ID_WMAV2, 22050, 1, 48000, 3.0}, false},
    {"wmav2-8k-mono-24k", {AV_CODEC_ID_WMAV2, 8000, 1, 24000, 3.0}, false},
    {"wmav2-16k-mono-32k", {AV_CODEC_ID_WMAV2, 16000, 1, 32000, 3.0, nullptr, false, true}, true},
    {"wmav1-44k-stereo-128k", {AV_CODEC_ID_WMAV1, 44100, 2, 128000, 3.0}, false},
    {"wmav1-32k-stereo-64k", {AV_CODEC_ID_WMAV1, 32000, 2, 64000, 3.0, nullptr, false, true}, true},
    // Music leaves this one nothing to code as noise.
    {"wmav1-48k-mono-64k", {AV_CODEC_ID_WMAV1, 48000, 1, 64000, 3.0}, true},
    // Too few packets to be worth counting from their headers.
    {"wmav2-short", {AV_CODEC_ID_WMAV2, 44100, 2, 128000, 0.3}, false},
    // MPEG audio in an ASF file, counted from its frame headers.
    {"mp3-44k-stereo-128k", {AV_CODEC_ID_MP3, 44100, 2, 128000, 3.0}, false},
    {"mp3-22k-mono-32k", {AV_CODEC_ID_MP3, 22050, 1, 32000, 3.0}, false},
};

// How far below the music the other noise after a seek lies at least, in
// dB. On the music above, where a seek gives other noise at all, it lies
// 23 to 33 dB below at 32 kbit/s and 28 dB at 64 kbit/s (the test prints the
// worst of each); on real music at 32 kbit/s it has been measured 10.6 to
// 35.5 dB below (median 28.7 dB). That the seek lands on its frame is told
// by the shift, which the noise does not move.
constexpr double kNoiseBelowMusicDb = 15;

TEST(WmaDecoder, PlaysFromTheStartAsAPlainDecodeDoes) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write(std::string(c.Name) + ".wma", c.Spec);
    ASSERT_FALSE(path.empty());
    const std::vector<int16_t> want = PlainDecode(path);
    ASSERT_FALSE(want.empty());
    auto d = OpenAsfDecoder(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Rate, static_cast<uint32_t>(c.Spec.Rate));
    EXPECT_EQ(d->Channels, c.Spec.Channels);
    EXPECT_EQ(d->Length, want.size() / c.Spec.Channels);
    EXPECT_TRUE(ReadAll(*d) == want) << "first playback";
    // Nothing of the first playback or of a seek carries over to the next.
    ASSERT_TRUE(d->Seek(d->Length / 2));
    ReadAll(*d);
    ASSERT_TRUE(d->Seek(0));
    EXPECT_TRUE(ReadAll(*d) == want) << "after a seek back to the start";
  }
}

TEST(WmaDecoder, SeeksLandOnTheirFrame) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write(std::string(c.Name) + ".wma", c.Spec);
    const std::vector<int16_t> want = PlainDecode(path);
    auto d = OpenAsfDecoder(path);
    ASSERT_TRUE(d);
    const uint64_t n = d->Length;
    const int ch = c.Spec.Channels;
    double worst = INFINITY;
    // Inside the first packets; further on, inside packets and at the edge of
    // one (for the codec's frames of 2048 samples, which it drops two of at
    // its start); in the last packets and the decoder's drained tail; at the
    // end.
    for (const uint64_t at : {uint64_t{1}, uint64_t{700}, n / 3, uint64_t{20 * 2048 - 4096},
                              n / 2 + 17, n - 2100, n - 1, n}) {
      if (at > n) continue;
      SCOPED_TRACE(at);
      ASSERT_TRUE(d->Seek(at));
      std::vector<int16_t> block(3000 * 2);
      const size_t got = d->Read(block.data(), 3000);
      ASSERT_EQ(got, std::min<uint64_t>(3000, n - at));
      block.resize(got * ch);
      const std::vector<int16_t> slice(want.begin() + static_cast<std::ptrdiff_t>(at * ch),
                                       want.begin() + static_cast<std::ptrdiff_t>((at + got) * ch));
      if (!c.NoiseCoded || at <= 8192) {
        EXPECT_TRUE(block == slice);
        continue;
      }
      // The same sound on the same frame, with other noise; a block of a
      // few frames is too short to tell the sound from the noise.
      if (got < 1000) continue;
      EXPECT_EQ(BestShift(slice, block, ch, 32), 0) << "landed away from its frame";
      const double snr = Snr(slice, block);
      EXPECT_GT(snr, kNoiseBelowMusicDb);
      worst = std::min(worst, snr);
    }
    EXPECT_FALSE(d->Seek(n + 1));
    if (c.NoiseCoded)
      std::printf("%s: after seeks, the other noise lies %.1f dB below the music at worst\n",
                  c.Name, worst);
  }
}

// Sets the bit-reservoir flag of a wmav2 file made without one: the
// superframe headers then say nothing true about the packets' output.
std::vector<uint8_t> WithReservoirFlag(std::vector<uint8_t> b) {
  static const uint8_t kFormat[] = {0x61, 0x01, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00};
  for (size_t i = 0; i + 18 + 6 <= b.size(); ++i) {
    if (std::memcmp(&b[i], kFormat, sizeof kFormat) == 0) {
      b[i + 18 + 4] |= 0x02;
      return b;
    }
  }
  return {};
}

TEST(WmaDecoder, FilesWhoseHeadersMisleadOrThatAreCutShortPlayAsAPlainDecode) {
  TWmaSpec spec;
  spec.Seconds = 3;
  const std::vector<uint8_t> whole = Bytes(Write("whole.wma", spec));
  ASSERT_FALSE(whole.empty());
  const std::vector<uint8_t> reservoir = WithReservoirFlag(whole);
  ASSERT_FALSE(reservoir.empty());
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } files[] = {
      {"reservoir.wma", reservoir},
      {"cut.wma", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * 3 / 5)},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.Name);
    const std::string path = WriteBytes(f.Name, f.Bytes);
    const std::vector<int16_t> want = PlainDecode(path);
    auto d = OpenAsfDecoder(path);
    if (want.empty()) {
      EXPECT_FALSE(d);
      continue;
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Length, want.size() / 2);
    EXPECT_TRUE(ReadAll(*d) == want);
  }
}

TEST(WmaDecoder, ADamagedPacketKeepsTheLengthWhatPlays) {
  TWmaSpec spec;
  spec.Seconds = 3;
  std::vector<uint8_t> bytes = Bytes(Write("clean.wma", spec));
  ASSERT_GT(bytes.size(), 20000u);
  // Garbage over some packets in the middle of the audio.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i)
    bytes[i] = static_cast<uint8_t>(i * 97 + 13);
  const std::string path = WriteBytes("damaged.wma", bytes);
  auto d = OpenAsfDecoder(path);
  ASSERT_TRUE(d);
  const std::vector<int16_t> got = ReadAll(*d);
  EXPECT_EQ(got.size(), d->Length * 2);
  const std::vector<int16_t> want = PlainDecode(path);
  // Before the damage, the very samples.
  ASSERT_GT(want.size(), 20000u);
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 20000, got.begin()));
  ASSERT_TRUE(d->Seek(d->Length - 10));
  std::vector<int16_t> end(100 * 2);
  EXPECT_EQ(d->Read(end.data(), 100), 10u);
}

// Each use runs on a thread of its own: the blocks a thread frees wait in
// its own cache, which the C library's allocator counts as in use until the
// thread ends, and they would hide a leak or feign one. So measured, a use
// that keeps even the smallest block grows the count by that much each
// time, while the allocator's bookkeeping moves it by a few hundred bytes
// at most, either way, however many uses there are.
TEST(WmaDecoder, KeepsNoMemoryOnceFreed) {
  TWmaSpec spec;
  spec.Seconds = 20;
  const std::string path = Write("memory.wma", spec);
  ASSERT_FALSE(path.empty());
  std::atomic<int> failed{0};
  const auto use = [&] {
    std::thread([&] {
      auto d = OpenAsfDecoder(path);
      if (!d) {
        ++failed;
        return;
      }
      std::vector<int16_t> block(4096 * 2);
      d->Read(block.data(), 4096);
      d->Seek(d->Length / 2);
      d->Read(block.data(), 4096);
    }).join();
  };
  for (int i = 0; i < 3; ++i) use();  // the libraries' own tables, made once
  const auto before = static_cast<int64_t>(TAL_ALLOCATED_BYTES());
  constexpr int kUses = 64;
  for (int i = 0; i < kUses; ++i) use();
  const auto grown = static_cast<int64_t>(TAL_ALLOCATED_BYTES()) - before;
  EXPECT_EQ(failed, 0);
  EXPECT_LT(grown, kUses * 8) << "bytes kept by " << kUses << " uses";
}

TEST(WmaDecoder, RefusesWhatIsNotAnAsfFile) {
  for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>(100, 7),
                            std::vector<uint8_t>{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}}) {
    EXPECT_FALSE(OpenAsfDecoder(WriteBytes("not.wma", bytes)));
  }
  EXPECT_FALSE(OpenAsfDecoder(Dir() + "/missing.wma"));
}

}  // namespace
