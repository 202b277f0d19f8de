// Every reader of the audio library on a file whose rate or channels change
// midway: the stream keeps the format it was opened with, plays up to the
// change and ends there, and its length is what plays. Each file is set
// beside its part before the change, written alone: the two must play the
// same samples, to the same end. A few change only after they are opened,
// past what was read: they play to the change all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audiolib/decoder.h"
#include "audiolib/wma_fixture.h"
#include "music/music_fixtures.h"

namespace mf = music_fixtures;

namespace {

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An ASF file of Spec's audio, Repeats times over, then, in the same stream,
// Then's; empty when the encoder is missing.
std::string Asf(const std::string& name, const TWmaSpec& spec, const TWmaSpec* then = nullptr,
                int repeats = 1) {
  const std::string path = mf::TempDir() + "/" + name;
  return WriteWmaFile(path, spec, repeats, then) ? path : "";
}

// Bare MPEG audio frames of Spec's signal.
std::vector<uint8_t> Mp3(const TWmaSpec& spec) {
  AVCodecContext* ctx = nullptr;
  std::vector<AVPacket*> packets;
  std::vector<uint8_t> out;
  if (EncodeWma(spec, ctx, packets))
    for (const AVPacket* p : packets) out.insert(out.end(), p->data, p->data + p->size);
  for (AVPacket*& p : packets) av_packet_free(&p);
  avcodec_free_context(&ctx);
  return out;
}

// A WAV whose data chunk holds MPEG audio (format tag 0x55).
std::vector<uint8_t> WavHolding(const std::vector<uint8_t>& mpeg) {
  return mf::Riff({{"fmt ", mf::MpegFormat(0x55)}, {"data", mpeg}});
}

TWmaSpec Spec(AVCodecID codec, int rate, int channels, double seconds) {
  TWmaSpec s;
  s.Codec = codec;
  s.Rate = rate;
  s.Channels = channels;
  s.BitRate = codec == AV_CODEC_ID_MP3 ? 32000 * channels : 64000;
  s.Seconds = seconds;
  return s;
}

// The same file twice: whole, and its part before the change alone. With
// Before, a file laid out as the whole one but without the change: it is
// opened, and the whole one is written over it once the first block is read.
struct TFiles {
  std::string Whole, First, Before = {};
};

TFiles Written(const char* name, const std::vector<uint8_t>& first,
               const std::vector<uint8_t>& then) {
  return {mf::WriteBytes(std::string(name) + ".whole", Cat(first, then)),
          mf::WriteBytes(std::string(name) + ".first", first)};
}

// Two files of their own joined, as `cat a b > ab` joins them.
TFiles JoinedWma(const char* name, const TWmaSpec& first, const TWmaSpec& then) {
  const std::string a = Asf(std::string(name) + ".a.wma", first);
  const std::string b = Asf(std::string(name) + ".b.wma", then);
  return Written(name, Bytes(a), Bytes(b));
}

// MPEG audio inside an ASF file whose frames change format: one stream.
TFiles AsfMpeg(const char* name, const TWmaSpec& first, const TWmaSpec& then, int repeats = 1) {
  return {Asf(std::string(name) + ".whole.wma", first, &then, repeats),
          Asf(std::string(name) + ".first.wma", first, nullptr, repeats)};
}

// The same, with Before: the change is written after opening, past what was
// read. Before's Instead takes the place of Then, in packets of the same
// sizes and times.
TFiles AsfMpegChangedLater(const char* name, const TWmaSpec& first, const TWmaSpec& instead,
                           const TWmaSpec& then, int repeats) {
  TFiles f = AsfMpeg(name, first, then, repeats);
  f.Before = Asf(std::string(name) + ".before.wma", first, &instead, repeats);
  return f;
}

// The file with a least packet size below the greatest in its header, as a
// muxer that writes packets of more than one size gives: its packets are
// not laid out plainly.
std::string WithPacketSizesApart(const std::string& path) {
  static const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  std::vector<uint8_t> b = Bytes(path);
  const auto at = std::search(b.begin(), b.end(), kFileProperties, kFileProperties + 16);
  if (b.end() - at < 100) return "";
  --at[92];
  return mf::WriteBytes(std::filesystem::path(path).filename().string() + ".apart", b);
}

using TOpener = std::unique_ptr<TDecoder> (*)(const std::string&);
std::unique_ptr<TDecoder> Wav(const std::string& p) {
  return OpenWaveDecoder(p);
}
std::unique_ptr<TDecoder> Ogg(const std::string& p) {
  return OpenVorbisDecoder(p);
}
std::unique_ptr<TDecoder> Mpeg(const std::string& p) {
  return OpenMpegDecoder(p);
}

struct TCase {
  const char* Name;
  TOpener Open;
  TFiles (*Make)();
  // The change is found in one pass over the packets, from their headers,
  // without a decode of the file: opening reads it less than twice over.
  bool OnePass = false;
};

constexpr AVCodecID kMp3 = AV_CODEC_ID_MP3;
constexpr AVCodecID kWma = AV_CODEC_ID_WMAV2;

// Module music is rendered in the one format it is opened with, and WMA's
// frames carry no format of their own (the stream's header gives it), so a
// WMA file changes only where another is joined to it.
// clang-format off
const TCase kCases[] = {
    {"WAV, 44.1 kHz stereo joined to 22.05 kHz mono", &Wav, [] {
       return Written("wav", mf::WavBytes(mf::Tone(1.0, 440)),
                      mf::WavBytes(mf::Tone(0.5, 440, 0.5, 22050), 22050, 1)); }},
    {"WAV holding MPEG, stereo frames then mono", &Wav, [] {
       const std::vector<uint8_t> first = Mp3(Spec(kMp3, 44100, 2, 1.0));
       return TFiles{
           mf::WriteBytes("wavmp3.whole", WavHolding(Cat(first, Mp3(Spec(kMp3, 44100, 1, 1.0))))),
           mf::WriteBytes("wavmp3.first", WavHolding(first))}; }},
    {"MPEG, stereo frames then mono", &Mpeg, [] {
       return Written("mono.mp3", Mp3(Spec(kMp3, 44100, 2, 1.0)), Mp3(Spec(kMp3, 44100, 1, 1.0))); }},
    {"MPEG, 44.1 kHz frames then 48 kHz", &Mpeg, [] {
       return Written("rate.mp3", Mp3(Spec(kMp3, 44100, 2, 1.0)), Mp3(Spec(kMp3, 48000, 2, 1.0))); }},
    {"Ogg Vorbis, chained, stereo then mono", &Ogg, [] {
       return Written("mono.ogg", mf::OggBytes(1.0, {}), mf::OggBytes(1.0, {}, 44100, 1, 2)); }},
    {"Ogg Vorbis, chained, 44.1 kHz then 22.05 kHz", &Ogg, [] {
       return Written("rate.ogg", mf::OggBytes(1.0, {}), mf::OggBytes(1.0, {}, 22050, 2, 2)); }},
    // Long enough to be counted from the frame headers (the first part is
    // written fifteen times over), in one pass over the packets: the file's
    // own or, where they are not laid out plainly, the demuxer's. A change
    // that pass missed would be left to the decode of the last packets to
    // refuse the count, and to another pass over the file to find.
    {"ASF, MPEG inside, stereo frames then mono", &OpenAsfDecoder, [] {
       return AsfMpeg("mono", Spec(kMp3, 22050, 2, 2.0), Spec(kMp3, 22050, 1, 1.0), 15); }, true},
    {"ASF, MPEG inside, 22,050 Hz frames then 24,000 Hz", &OpenAsfDecoder, [] {
       return AsfMpeg("rate", Spec(kMp3, 22050, 2, 2.0), Spec(kMp3, 24000, 2, 1.0), 15); }, true},
    {"ASF, MPEG inside, stereo frames then mono, in packets of more than one size", &OpenAsfDecoder, [] {
       const TFiles f = AsfMpeg("apart", Spec(kMp3, 22050, 2, 2.0), Spec(kMp3, 22050, 1, 1.0), 15);
       return TFiles{WithPacketSizesApart(f.Whole), WithPacketSizesApart(f.First)}; }, true},
    // Too short to be worth counting from the headers: decoded whole.
    {"ASF, MPEG inside, short, stereo frames then mono", &OpenAsfDecoder, [] {
       return AsfMpeg("short_mono", Spec(kMp3, 22050, 2, 0.5), Spec(kMp3, 22050, 1, 0.5)); }},
    {"ASF, MPEG inside, short, 22,050 Hz frames then 24,000 Hz", &OpenAsfDecoder, [] {
       return AsfMpeg("short_rate", Spec(kMp3, 22050, 2, 0.5), Spec(kMp3, 24000, 2, 0.5)); }},
    // Each mono frame lies behind a few zero bytes in its object: the
    // decoder passes over them to the frame, while the check of the frame
    // headers, which reads an object from its first byte, finds no frame
    // there and never sees the change. Only the decoded frame tells it.
    {"ASF, MPEG inside, stereo frames then mono behind padding", &OpenAsfDecoder, [] {
       TWmaSpec then = Spec(kMp3, 22050, 1, 1.0);
       then.LeadingZeros = 4;
       return AsfMpeg("padded_mono", Spec(kMp3, 22050, 2, 2.0), then); }},
    // Changed after it was opened, past what was read, by frames of another
    // format in packets where the index has the stream's: the stream ends
    // there all the same. The frame headers tell a new rate before the
    // decoder does, which gives its first frame at a new rate as one of the
    // old; a mono frame behind padding only the decoder tells.
    {"ASF, MPEG inside, 22,050 Hz frames then 24,000 Hz, written after opening", &OpenAsfDecoder, [] {
       return AsfMpegChangedLater("later_rate", Spec(kMp3, 22050, 2, 2.0), Spec(kMp3, 22050, 2, 1.0),
                                  Spec(kMp3, 24000, 2, 1.0), 4); }},
    {"ASF, MPEG inside, stereo frames then mono behind padding, written after opening", &OpenAsfDecoder, [] {
       TWmaSpec instead = Spec(kMp3, 22050, 2, 1.0), then = Spec(kMp3, 22050, 1, 1.0);
       instead.LeadingZeros = then.LeadingZeros = 4;
       then.BitRate = instead.BitRate;
       return AsfMpegChangedLater("later_padded_mono", Spec(kMp3, 22050, 2, 2.0), instead, then, 4); }},
    {"ASF, WMA inside, stereo joined to mono", &OpenAsfDecoder, [] {
       return JoinedWma("wma_mono", Spec(kWma, 44100, 2, 1.0), Spec(kWma, 44100, 1, 1.0)); }},
    {"ASF, WMA inside, 44.1 kHz joined to 22.05 kHz", &OpenAsfDecoder, [] {
       return JoinedWma("wma_rate", Spec(kWma, 44100, 2, 1.0), Spec(kWma, 22050, 2, 1.0)); }},
};
// clang-format on

// Everything from the decoder's position to its end.
std::vector<int16_t> ReadAll(TDecoder& d) {
  std::vector<int16_t> out, block(1001 * 2);
  for (size_t got; (got = d.Read(block.data(), 1001)) > 0;)
    out.insert(out.end(), block.begin(),
               block.begin() + static_cast<std::ptrdiff_t>(got * d.Channels));
  return out;
}

TEST(FormatChange, EveryReaderEndsAtTheChangeWithTheLengthThatPlays) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const TFiles files = c.Make();
    ASSERT_FALSE(files.Whole.empty() || files.First.empty()) << "the files could not be made";
    const std::unique_ptr<TDecoder> first = c.Open(files.First);
    ASSERT_TRUE(first);
    const std::vector<int16_t> want = ReadAll(*first);
    ASSERT_EQ(want.size(), first->Length * first->Channels);

    const bool later = !files.Before.empty();
    const int64_t read = mf::ReadCount("rchar:");
    const std::unique_ptr<TDecoder> d = c.Open(later ? files.Before : files.Whole);
    ASSERT_TRUE(d);
    if (c.OnePass && read >= 0) {
      EXPECT_LT(mf::ReadCount("rchar:") - read,
                2 * static_cast<int64_t>(std::filesystem::file_size(files.Whole)))
          << "bytes read to open";
    }
    EXPECT_EQ(d->Rate, first->Rate);
    EXPECT_EQ(d->Channels, first->Channels);
    std::vector<int16_t> got;
    if (later) {
      // Written over what the reader has not yet come to.
      got.resize(1001 * 2);
      got.resize(d->Read(got.data(), 1001) * d->Channels);
      const std::vector<uint8_t> whole = Bytes(files.Whole);
      std::fstream(files.Before, std::ios::binary | std::ios::in | std::ios::out)
          .write(reinterpret_cast<const char*>(whole.data()),
                 static_cast<std::streamsize>(whole.size()));
    } else {
      EXPECT_EQ(d->Length, first->Length) << "reported";
    }
    const std::vector<int16_t> rest = ReadAll(*d);
    got.insert(got.end(), rest.begin(), rest.end());
    if (!later) {
      EXPECT_EQ(got.size(), d->Length * d->Channels) << "played";
    }
    EXPECT_TRUE(got == want) << "the part before the change, sample for sample: "
                             << got.size() / d->Channels << " frames played of "
                             << want.size() / first->Channels;
    // Sought to just before the change, it ends there too.
    ASSERT_TRUE(d->Seek(first->Length - 1000));
    EXPECT_EQ(ReadAll(*d).size(), 1000u * d->Channels);
  }
}

}  // namespace
