// Every reader of the audio library on a file whose rate or channels change
// midway: the stream keeps the format it was opened with, plays up to the
// change and ends there, and its length is what plays. Each file is set
// beside its part before the change, written alone: the two must play the
// same samples, to the same end.
#include <gtest/gtest.h>

#include <cstdint>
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

// An ASF file of Spec's audio, then, in the same stream, Then's; empty when
// the encoder is missing.
std::string Asf(const std::string& name, const TWmaSpec& spec, const TWmaSpec* then = nullptr) {
  const std::string path = mf::TempDir() + "/" + name;
  return WriteWmaFile(path, spec, 1, then) ? path : "";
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

// The same file twice: whole, and its part before the change alone.
struct TFiles {
  std::string Whole, First;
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
TFiles AsfMpeg(const char* name, const TWmaSpec& first, const TWmaSpec& then) {
  return {Asf(std::string(name) + ".whole.wma", first, &then),
          Asf(std::string(name) + ".first.wma", first)};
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
    // Long enough to be counted from the frame headers, and short enough to
    // be decoded whole.
    {"ASF, MPEG inside, stereo frames then mono", &OpenAsfDecoder, [] {
       return AsfMpeg("mono", Spec(kMp3, 22050, 2, 2.0), Spec(kMp3, 22050, 1, 1.0)); }},
    {"ASF, MPEG inside, 22,050 Hz frames then 24,000 Hz", &OpenAsfDecoder, [] {
       return AsfMpeg("rate", Spec(kMp3, 22050, 2, 2.0), Spec(kMp3, 24000, 2, 1.0)); }},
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

    const std::unique_ptr<TDecoder> d = c.Open(files.Whole);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Rate, first->Rate);
    EXPECT_EQ(d->Channels, first->Channels);
    EXPECT_EQ(d->Length, first->Length) << "reported";
    const std::vector<int16_t> got = ReadAll(*d);
    EXPECT_EQ(got.size(), d->Length * d->Channels) << "played";
    EXPECT_TRUE(got == want) << "the part before the change, sample for sample";
    // Sought to just before the change, it ends there too.
    ASSERT_TRUE(d->Seek(d->Length - 1000));
    EXPECT_EQ(ReadAll(*d).size(), 1000u * d->Channels);
  }
}

}  // namespace
