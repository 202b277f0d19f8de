// The audio library as a program loads it: through dlopen, on the headless
// device and the virtual clock.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "audiolib/bass.h"
#include "audiolib/bass_seam.h"
#include "audiolib/mpeg_frame.h"
#include "music/music_fixtures.h"
#include "music/rt_bass.h"
#include "platform/backend/headless/headless_audio.h"
#include "platform/backend/headless/headless_core.h"
#include "platform/backend/sdl/sdl_audio.h"
#include "platform/win/files_seam.h"
#include "tests/main/test_program.h"
#include "tools/mkdata/music.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace mf = music_fixtures;

namespace {

// The calls that open a file.
enum TOpen { oStream, oWma, oMusic };

// The library's functions, looked up by name.
struct TLib {
  void* Dl = nullptr;
  void* WmaDl = nullptr;
  template <class F>
  F* Get(const char* name, void* dl = nullptr) {
    return reinterpret_cast<F*>(dlsym(dl ? dl : Dl, name));
  }
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessInstall(1000);
    lib_.Dl = dlopen((std::string(TAL_BIN_DIR) + "/libbass.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    lib_.WmaDl =
        dlopen((std::string(TAL_BIN_DIR) + "/libbasswma.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_.Dl, nullptr) << dlerror();
    ASSERT_NE(lib_.WmaDl, nullptr) << dlerror();
#define TAL_GET(name) name = lib_.Get<RT_bass::name##_t>(#name)
    TAL_GET(BASS_Init);
    TAL_GET(BASS_Free);
    TAL_GET(BASS_Start);
    TAL_GET(BASS_ErrorGetCode);
    TAL_GET(BASS_GetVersion);
    TAL_GET(BASS_GetInfo);
    TAL_GET(BASS_SetGlobalVolumes);
    TAL_GET(BASS_GetGlobalVolumes);
    TAL_GET(BASS_StreamCreateFile);
    TAL_GET(BASS_StreamCreate);
    TAL_GET(BASS_StreamFree);
    TAL_GET(BASS_StreamGetLength);
    TAL_GET(BASS_StreamPlay);
    TAL_GET(BASS_ChannelGetPosition);
    TAL_GET(BASS_ChannelSetPosition);
    TAL_GET(BASS_ChannelBytes2Seconds);
    TAL_GET(BASS_ChannelSeconds2Bytes);
    TAL_GET(BASS_ChannelGetFlags);
    TAL_GET(BASS_ChannelSetSync);
    TAL_GET(BASS_ChannelIsActive);
    TAL_GET(BASS_ChannelPause);
    TAL_GET(BASS_ChannelResume);
    TAL_GET(BASS_ChannelStop);
    TAL_GET(BASS_ChannelSetAttributes);
    TAL_GET(BASS_ChannelSetDSP);
    TAL_GET(BASS_ChannelRemoveDSP);
    TAL_GET(BASS_ChannelGetData);
    TAL_GET(BASS_ChannelSetFX);
    TAL_GET(BASS_ChannelRemoveFX);
    TAL_GET(BASS_FXGetParameters);
    TAL_GET(BASS_FXSetParameters);
    TAL_GET(BASS_MusicLoad);
    TAL_GET(BASS_MusicPlay);
    TAL_GET(BASS_MusicGetLength);
    TAL_GET(BASS_MusicFree);
    TAL_GET(BASS_ChannelGetAttributes);
#undef TAL_GET
    BASS_WMA_StreamCreateFile =
        lib_.Get<RT_BASSWMA::BASS_WMA_StreamCreateFile_t>("BASS_WMA_StreamCreateFile", lib_.WmaDl);
    BASS_WMA_ChannelSetSync =
        lib_.Get<RT_BASSWMA::BASS_WMA_ChannelSetSync_t>("BASS_WMA_ChannelSetSync", lib_.WmaDl);
  }
  void TearDown() override {
    if (BASS_Free) BASS_Free();
    if (lib_.WmaDl) dlclose(lib_.WmaDl);
    if (lib_.Dl) dlclose(lib_.Dl);
    UninstallHeadlessAudio();
    HeadlessUninstall();
  }
  void StartDevice() {
    HeadlessInstallAudio();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    ASSERT_TRUE(BASS_Start());
  }
  // Moves the clock on; the library hears it when next asked.
  std::vector<int16_t> Advance(uint32_t ms) {
    HeadlessAdvance(ms);
    return TakeHeadlessAudio();
  }
  // The open, play, length and free calls of each kind of channel.
  BASS_DWORD OpenWith(TOpen open, const std::string& path) {
    switch (open) {
      case oStream:
        return BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
      case oWma:
        return BASS_WMA_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
      case oMusic:
        return BASS_MusicLoad(FALSE, path.c_str(), 0, 0, BASS_MUSIC_CALCLEN);
    }
    return 0;
  }
  BASS_BOOL PlayWith(TOpen open, BASS_DWORD h) {
    return open == oMusic ? BASS_MusicPlay(h) : BASS_StreamPlay(h, FALSE, 0);
  }
  BASS_QWORD LengthWith(TOpen open, BASS_DWORD h) {
    return open == oMusic ? BASS_MusicGetLength(h, TRUE) : BASS_StreamGetLength(h);
  }
  BASS_BOOL FreeWith(TOpen open, BASS_DWORD h) {
    return open == oMusic ? BASS_MusicFree(h) : BASS_StreamFree(h);
  }
  // Bytes of one frame in the channel's own layout.
  BASS_QWORD FrameBytes(BASS_DWORD h) {
    const BASS_DWORD flags = BASS_ChannelGetFlags(h);
    return ((flags & BASS_SAMPLE_8BITS) ? 1 : 2) * ((flags & BASS_SAMPLE_MONO) ? 1 : 2);
  }
  // A file's stream from its start to its end, as the stream call plays it.
  std::vector<int16_t> HearFile(const std::string& path) {
    const HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
    EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
    const BASS_QWORD length = BASS_StreamGetLength(h) / FrameBytes(h);
    EXPECT_TRUE(BASS_StreamPlay(h, FALSE, 0));
    std::vector<int16_t> heard = HearToEnd(h);
    heard.resize(length * 2);
    BASS_StreamFree(h);
    return heard;
  }
  // Plays a channel from where it stands until it stops by itself; what was
  // heard, silence after the end included.
  std::vector<int16_t> HearToEnd(BASS_DWORD h) {
    std::vector<int16_t> all;
    for (int i = 0; i < 120 && BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; ++i) {
      const std::vector<int16_t> s = Advance(250);
      all.insert(all.end(), s.begin(), s.end());
    }
    return all;
  }

  TLib lib_;
  RT_bass::BASS_Init_t* BASS_Init;
  RT_bass::BASS_Free_t* BASS_Free = nullptr;
  RT_bass::BASS_Start_t* BASS_Start;
  RT_bass::BASS_ErrorGetCode_t* BASS_ErrorGetCode;
  RT_bass::BASS_GetVersion_t* BASS_GetVersion;
  RT_bass::BASS_GetInfo_t* BASS_GetInfo;
  RT_bass::BASS_SetGlobalVolumes_t* BASS_SetGlobalVolumes;
  RT_bass::BASS_GetGlobalVolumes_t* BASS_GetGlobalVolumes;
  RT_bass::BASS_StreamCreateFile_t* BASS_StreamCreateFile;
  RT_bass::BASS_StreamCreate_t* BASS_StreamCreate;
  RT_bass::BASS_StreamFree_t* BASS_StreamFree;
  RT_bass::BASS_StreamGetLength_t* BASS_StreamGetLength;
  RT_bass::BASS_StreamPlay_t* BASS_StreamPlay;
  RT_bass::BASS_ChannelGetPosition_t* BASS_ChannelGetPosition;
  RT_bass::BASS_ChannelSetPosition_t* BASS_ChannelSetPosition;
  RT_bass::BASS_ChannelBytes2Seconds_t* BASS_ChannelBytes2Seconds;
  RT_bass::BASS_ChannelSeconds2Bytes_t* BASS_ChannelSeconds2Bytes;
  RT_bass::BASS_ChannelGetFlags_t* BASS_ChannelGetFlags;
  RT_bass::BASS_ChannelSetSync_t* BASS_ChannelSetSync;
  RT_bass::BASS_ChannelIsActive_t* BASS_ChannelIsActive;
  RT_bass::BASS_ChannelPause_t* BASS_ChannelPause;
  RT_bass::BASS_ChannelResume_t* BASS_ChannelResume;
  RT_bass::BASS_ChannelStop_t* BASS_ChannelStop;
  RT_bass::BASS_ChannelSetAttributes_t* BASS_ChannelSetAttributes;
  RT_bass::BASS_ChannelSetDSP_t* BASS_ChannelSetDSP;
  RT_bass::BASS_ChannelRemoveDSP_t* BASS_ChannelRemoveDSP;
  RT_bass::BASS_ChannelGetData_t* BASS_ChannelGetData;
  RT_bass::BASS_ChannelSetFX_t* BASS_ChannelSetFX;
  RT_bass::BASS_ChannelRemoveFX_t* BASS_ChannelRemoveFX;
  RT_bass::BASS_FXGetParameters_t* BASS_FXGetParameters;
  RT_bass::BASS_FXSetParameters_t* BASS_FXSetParameters;
  RT_bass::BASS_MusicLoad_t* BASS_MusicLoad;
  RT_bass::BASS_MusicPlay_t* BASS_MusicPlay;
  RT_bass::BASS_MusicGetLength_t* BASS_MusicGetLength;
  RT_bass::BASS_MusicFree_t* BASS_MusicFree;
  RT_bass::BASS_ChannelGetAttributes_t* BASS_ChannelGetAttributes;
  RT_BASSWMA::BASS_WMA_StreamCreateFile_t* BASS_WMA_StreamCreateFile;
  RT_BASSWMA::BASS_WMA_ChannelSetSync_t* BASS_WMA_ChannelSetSync;
};

double Rms(const std::vector<int16_t>& s, int channel) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = static_cast<size_t>(channel); i < s.size(); i += 2, ++n)
    sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / n) : 0;
}

// Interleaved stereo frames of a rising sweep, a different one on each side:
// no stretch of it repeats, so a stretch found in it has one place.
std::vector<int16_t> Sweep(double seconds) {
  const size_t n = static_cast<size_t>(seconds * 44100);
  std::vector<int16_t> s(n * 2);
  double pl = 0, pr = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / n;
    pl += 2 * M_PI * (200 + 3000 * t) / 44100;
    pr += 2 * M_PI * (330 + 1700 * t) / 44100;
    s[2 * i] = static_cast<int16_t>(std::lrint(std::sin(pl) * 12000));
    s[2 * i + 1] = static_cast<int16_t>(std::lrint(std::sin(pr) * 9000));
  }
  return s;
}

// A mono WAV of 8-bit samples: the left side of Stereo.
std::vector<uint8_t> Wav8Mono(const std::vector<int16_t>& stereo) {
  std::vector<uint8_t> v;
  const uint32_t data = static_cast<uint32_t>(stereo.size() / 2);
  v.insert(v.end(), {'R', 'I', 'F', 'F'});
  mf::Put32(v, 36 + data);
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  mf::Put32(v, 16);
  mf::Put16(v, 1);
  mf::Put16(v, 1);
  mf::Put32(v, 44100);
  mf::Put32(v, 44100);
  mf::Put16(v, 1);
  mf::Put16(v, 8);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  mf::Put32(v, data);
  for (size_t i = 0; i < stereo.size(); i += 2)
    v.push_back(static_cast<uint8_t>((stereo[i] >> 8) + 128));
  return v;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<int16_t> Cat16(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Bytes that look like no format: an LCG's.
std::vector<uint8_t> Junk(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return v;
}

// Ogg Vorbis of Seconds of a stereo 440 Hz tone whose first Packets of
// audio share the page of its last header.
std::vector<uint8_t> OggAudioOnTheHeaderPage(double seconds, int packets, int serial = 1) {
  return mf::OggBytes(seconds, {}, 44100, 2, serial, packets);
}
// Where in Whole the frames of Part begin, searched from Near outwards; none
// when they are nowhere within Reach frames of it.
std::optional<int64_t> FindFrames(const std::vector<int16_t>& whole,
                                  const std::vector<int16_t>& part, int64_t near, int64_t reach) {
  const int64_t frames = static_cast<int64_t>(whole.size() / 2);
  const int64_t len = static_cast<int64_t>(part.size() / 2);
  for (int64_t d = 0; d <= reach; ++d) {
    for (const int64_t at : {near + d, near - d}) {
      if (at < 0 || at + len > frames) continue;
      if (std::equal(part.begin(), part.end(), whole.begin() + 2 * at)) return at - near;
    }
  }
  return std::nullopt;
}

TEST_F(LibraryTest, DeviceStartsOnlyWithSomethingBehindTheMixer) {
  EXPECT_EQ(BASS_GetVersion(), 0x00080001u);
  // The default output plays into nothing: no device.
  EXPECT_FALSE(BASS_Init(-1, 44100, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DRIVER);
  EXPECT_FALSE(BASS_StreamCreateFile(FALSE, "x.mp3", 0, 0, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  StartDevice();
  EXPECT_FALSE(BASS_Init(-1, 44100, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  BASS_INFO info{};
  info.size = sizeof info;
  ASSERT_TRUE(BASS_GetInfo(&info));
  EXPECT_EQ(info.dsver, 8u);
  BASS_SetGlobalVolumes(30, -1, 70);
  BASS_DWORD m, s, st;
  BASS_GetGlobalVolumes(&m, &s, &st);
  EXPECT_EQ(m, 30u);
  EXPECT_EQ(s, 100u);
  EXPECT_EQ(st, 70u);
}

TEST_F(LibraryTest, FileStreamsHaveExactLengthsPositionsAndSeeks) {
  StartDevice();
  const std::string mp3 = std::string(TAL_BIN_DIR) + "/data/music/boss.mp3";
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  ASSERT_EQ(mpg123_open(mh, mp3.c_str()), MPG123_OK);
  ASSERT_EQ(mpg123_scan(mh), MPG123_OK);
  const off_t samples = mpg123_length(mh);
  mpg123_close(mh);
  mpg123_delete(mh);

  const struct {
    std::string Path;
    BASS_QWORD Bytes;
  } files[] = {
      {mp3, static_cast<BASS_QWORD>(samples) * 4},
      {mf::WriteOgg("lib.ogg", 1.5, {}), 66150 * 4},
      {mf::WriteBytes("lib.wav", mf::WavBytes(mf::Tone(0.5, 440))), 22050 * 4},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.Path);
    const HSTREAM h = BASS_StreamCreateFile(FALSE, f.Path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_StreamGetLength(h), f.Bytes);
    EXPECT_EQ(BASS_ChannelGetFlags(h), 0u);
    EXPECT_FLOAT_EQ(BASS_ChannelBytes2Seconds(h, 44100 * 4), 1.0f);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 0.25f), 11025u * 4);
    ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
    Advance(200);
    EXPECT_EQ(BASS_ChannelGetPosition(h), 8820u * 4) << "what 200 ms of the clock played";
    ASSERT_TRUE(BASS_ChannelSetPosition(h, 4 * 10001));
    EXPECT_EQ(BASS_ChannelGetPosition(h), 4u * 10001);
    EXPECT_FALSE(BASS_ChannelSetPosition(h, f.Bytes + 4));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    EXPECT_TRUE(BASS_StreamFree(h));
    EXPECT_FALSE(BASS_StreamFree(h));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  }
  // Samples right after a seek are the file's own at that point.
  const HSTREAM a = BASS_StreamCreateFile(FALSE, mp3.c_str(), 0, 0, 0);
  BASS_SetGlobalVolumes(-1, -1, 100);
  ASSERT_TRUE(BASS_ChannelSetPosition(a, 4 * 100000));
  ASSERT_TRUE(BASS_StreamPlay(a, FALSE, 0));
  const std::vector<int16_t> heard = Advance(10);
  const std::vector<int16_t> ref = mf::DecodeMp3(mp3, 100000, 441);
  ASSERT_EQ(heard.size(), ref.size());
  EXPECT_EQ(heard, ref);

  EXPECT_FALSE(BASS_StreamCreateFile(
      FALSE, mf::WriteBytes("junk.mp3", std::vector<uint8_t>(5000, 0x42)).c_str(), 0, 0, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
  EXPECT_FALSE(BASS_StreamCreateFile(FALSE, "/nonexistent/x.mp3", 0, 0, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

// How an APE tag breaks the format's rules, one way at a time: its first
// item's key, and what its footer says of the items and their bytes.
struct TApeFlaw {
  std::string FirstKey = "Title";
  int MoreItems = 0;  // counted by the footer
  int MoreBytes = 0;  // in the footer's size
  bool FooterMarkedHeader = false;
};

// Made further down, with the files of the open calls.
std::vector<uint8_t> Id3v1Tag();
std::vector<uint8_t> ApeTag(uint32_t version, bool header, const std::vector<uint8_t>& binary = {},
                            const TApeFlaw& flaw = {});
std::string JoinedOver(const char* name, const std::vector<uint8_t>& tags);
std::vector<uint8_t> Mp1Bytes(const std::vector<int16_t>& stereo, size_t frames);

// Every kind of file the library opens: its length is the frames it plays,
// and a seek lands on the very frame it reports.
TEST_F(LibraryTest, LengthsAreTheDecodedFramesAndSeeksLandOnTheFrame) {
  StartDevice();
  const std::vector<int16_t> sweep = Sweep(2.5);
  const TMusicTheme theme{"edge.mp3", "edge", 120, 1, 0, false, 0};
  const std::vector<uint8_t> vbr = EncodeMp3(sweep, theme);
  const std::vector<uint8_t> cut(vbr.begin(),
                                 vbr.begin() + static_cast<ptrdiff_t>(vbr.size() * 2 / 5));
  const std::vector<uint8_t> mod = mf::ModBytes();
  const struct {
    const char* Name;
    std::string Path;
    TOpen Open;
  } files[] = {
      {"WAV, 16-bit stereo", mf::WriteBytes("edge.wav", mf::WavBytes(sweep)), oStream},
      {"WAV, 8-bit mono", mf::WriteBytes("edge8.wav", Wav8Mono(sweep)), oStream},
      {"MP3, constant rate", mf::WriteBytes("cbr.mp3", EncodeMp3(sweep, theme, 128)), oStream},
      {"MP3, variable rate", mf::WriteBytes("vbr.mp3", vbr), oStream},
      {"MP3, cut short", mf::WriteBytes("cut.mp3", cut), oStream},
      {"MP3s joined over tags, the first one's padding cut between them",
       JoinedOver("edge_joined.mp3", Cat(ApeTag(2000, true), Id3v1Tag())), oStream},
      {"MPEG Layer I", mf::WriteBytes("edge.mp1", Mp1Bytes(sweep, 280)), oStream},
      {"Ogg Vorbis", mf::WriteOgg("edge.ogg", 2.5, {}), oStream},
      {"Ogg Vorbis, audio on the page of its last header",
       mf::WriteBytes("edge_header.ogg", OggAudioOnTheHeaderPage(2.5, 12)), oStream},
      {"Ogg Vorbis, one packet of audio on the page of its last header",
       mf::WriteBytes("edge_header1.ogg", OggAudioOnTheHeaderPage(2.5, 1)), oStream},
      {"Ogg Vorbis, two packets of audio on the page of its last header",
       mf::WriteBytes("edge_header2.ogg", OggAudioOnTheHeaderPage(2.5, 2)), oStream},
      {"Ogg Vorbis, chained, audio on the pages of the last headers",
       mf::WriteBytes("edge_header_chain.ogg",
                      Cat(OggAudioOnTheHeaderPage(1.5, 5, 1), OggAudioOnTheHeaderPage(1.0, 3, 2))),
       oStream},
      {"WMA", mf::WriteWma("edge.wma", 2.5, "edge"), oWma},
      {"module", mf::WriteBytes("edge.mod", mod), oMusic},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.Name);
    ASSERT_FALSE(f.Path.empty());
    const auto open = [&] { return OpenWith(f.Open, f.Path); };
    const auto play = [&](BASS_DWORD h) { return PlayWith(f.Open, h); };
    const auto release = [&](BASS_DWORD h) { return FreeWith(f.Open, h); };
    BASS_DWORD h = open();
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    const BASS_QWORD frameBytes = FrameBytes(h);
    const BASS_QWORD length = LengthWith(f.Open, h) / frameBytes;

    // Heard from the start to the end.
    ASSERT_TRUE(play(h));
    const std::vector<int16_t> whole = HearToEnd(h);
    ASSERT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    const BASS_QWORD decoded = BASS_ChannelGetPosition(h) / frameBytes;
    EXPECT_EQ(length, decoded);
    ASSERT_GE(whole.size() / 2, decoded);
    ASSERT_TRUE(release(h));
    if (f.Open == oMusic) continue;  // module music is not seekable

    // Heard after seeks into the first packets, the middle and near the end.
    h = open();
    ASSERT_TRUE(play(h));
    for (const BASS_QWORD target : {BASS_QWORD{333}, decoded / 2 + 333, decoded - 6000}) {
      SCOPED_TRACE(target);
      ASSERT_TRUE(BASS_ChannelSetPosition(h, target * frameBytes));
      const BASS_QWORD at = BASS_ChannelGetPosition(h) / frameBytes;
      EXPECT_EQ(at, target);
      const std::vector<int16_t> heard = Advance(100);
      ASSERT_LE(at + heard.size() / 2, decoded);
      const std::optional<int64_t> off = FindFrames(whole, heard, static_cast<int64_t>(at), 30000);
      EXPECT_EQ(off, std::optional<int64_t>(0)) << "frames the seek landed away from its position";
      EXPECT_EQ(BASS_ChannelGetPosition(h) / frameBytes, at + heard.size() / 2);
    }
    HearToEnd(h);
    EXPECT_EQ(BASS_ChannelGetPosition(h) / frameBytes, length) << "never past the length";

    // Past the data there is nowhere to go.
    EXPECT_FALSE(BASS_ChannelSetPosition(h, (length + 1) * frameBytes));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    ASSERT_TRUE(release(h));
  }
}

struct TSyncLog {
  int Count = 0;
  BASS_DWORD Channel = 0;
  static void Proc(HSYNC, BASS_DWORD ch, BASS_DWORD, void* user) {
    auto* self = static_cast<TSyncLog*>(user);
    ++self->Count;
    self->Channel = ch;
  }
};

TEST_F(LibraryTest, EndSyncFiresOnceAndStateFollowsPauseAndResume) {
  StartDevice();
  const std::string wav = mf::WriteBytes("end.wav", mf::WavBytes(mf::Tone(0.3, 440)));
  const HSTREAM h = BASS_StreamCreateFile(FALSE, wav.c_str(), 0, 0, 0);
  TSyncLog log;
  ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &TSyncLog::Proc, &log), 0u);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
  Advance(100);
  ASSERT_TRUE(BASS_ChannelPause(h));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
  const BASS_QWORD paused = BASS_ChannelGetPosition(h);
  Advance(500);
  EXPECT_EQ(BASS_ChannelGetPosition(h), paused);
  ASSERT_TRUE(BASS_ChannelResume(h));
  Advance(150);
  EXPECT_EQ(log.Count, 0);
  Advance(100);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(log.Count, 1);
  EXPECT_EQ(log.Channel, h);
  Advance(1000);
  EXPECT_EQ(log.Count, 1) << "once";
  // Played again, it ends again.
  ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
  Advance(400);
  EXPECT_EQ(log.Count, 2);
}

struct TUser {
  int Calls = 0;
  uint32_t Left = 0;  // bytes it still gives
  static BASS_DWORD Proc(HSTREAM, void* buf, BASS_DWORD len, void* user) {
    auto* self = static_cast<TUser*>(user);
    ++self->Calls;
    const BASS_DWORD n = std::min(len, self->Left);
    auto* s = static_cast<int16_t*>(buf);
    for (BASS_DWORD i = 0; i < n / 2; ++i) s[i] = 8000;
    self->Left -= n;
    return n;
  }
};

TEST_F(LibraryTest, UserStreamsEndOnAShortReturnOnceDrained) {
  StartDevice();
  TUser user;
  user.Left = 44100 * 2 / 10;  // 0.1 s of mono 16-bit
  const HSTREAM h = BASS_StreamCreate(44100, BASS_SAMPLE_MONO, &TUser::Proc, &user);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(BASS_ChannelGetFlags(h), BASS_SAMPLE_MONO);
  TSyncLog log;
  BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &TSyncLog::Proc, &log);
  ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
  const std::vector<int16_t> first = Advance(50);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING) << "queued data is still heard";
  EXPECT_NEAR(Rms(first, 0), 8000, 1);
  Advance(100);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(log.Count, 1);
  EXPECT_EQ(BASS_ChannelGetPosition(h), 44100u * 2 / 10);
  const int calls = user.Calls;
  Advance(500);
  EXPECT_EQ(user.Calls, calls) << "an ended stream is not asked again";
}

struct TZeroRight {
  static void Proc(HDSP, BASS_DWORD, void* buf, BASS_DWORD len, void*) {
    auto* s = static_cast<int16_t*>(buf);
    for (BASS_DWORD i = 1; i < len / 2; i += 2) s[i] = 0;
  }
};

// Keeps what a DSP is handed; with Hush, makes it the 8-bit silence.
struct TDspTap {
  std::vector<uint8_t> Bytes;
  bool Hush = false;
  static void Proc(HDSP, BASS_DWORD, void* buf, BASS_DWORD len, void* user) {
    auto* self = static_cast<TDspTap*>(user);
    auto* p = static_cast<uint8_t*>(buf);
    self->Bytes.insert(self->Bytes.end(), p, p + len);
    if (self->Hush) std::fill(p, p + len, uint8_t{128});
  }
};

TEST_F(LibraryTest, DspsOfAnEightBitWaveGetTheSamplesItsFlagsDescribe) {
  StartDevice();
  const std::vector<uint8_t> wav = Wav8Mono(Sweep(0.5));
  const std::string path = mf::WriteBytes("dsp8.wav", wav);
  const std::vector<uint8_t> samples(wav.begin() + 44, wav.end());
  const HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(BASS_ChannelGetFlags(h), BASS_SAMPLE_8BITS | BASS_SAMPLE_MONO);
  TDspTap tap;
  ASSERT_NE(BASS_ChannelSetDSP(h, &TDspTap::Proc, &tap), 0u);
  ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
  EXPECT_GT(Rms(Advance(100), 0), 1000);
  ASSERT_GE(tap.Bytes.size(), 4410u);
  ASSERT_LE(tap.Bytes.size(), samples.size());
  EXPECT_TRUE(std::equal(tap.Bytes.begin(), tap.Bytes.end(), samples.begin()))
      << "one unsigned byte a frame, as the file holds them";

  // What the DSP leaves is what is heard.
  tap.Hush = true;
  ASSERT_TRUE(BASS_ChannelSetPosition(h, 0));
  const std::vector<int16_t> hushed = Advance(100);
  EXPECT_EQ(Rms(hushed, 0), 0);
  EXPECT_EQ(Rms(hushed, 1), 0);
}

TEST_F(LibraryTest, PanDspFftAndEffectsShapeWhatIsHeard) {
  StartDevice();
  const std::string wav = mf::WriteBytes("fx.wav", mf::WavBytes(mf::Tone(3.0, 1000)));
  const HSTREAM h = BASS_StreamCreateFile(FALSE, wav.c_str(), 0, 0, 0);
  ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
  const double full = Rms(Advance(100), 0);
  ASSERT_GT(full, 10000);

  // Pan hard left: the right side falls silent.
  ASSERT_TRUE(BASS_ChannelSetAttributes(h, -1, -1, -100));
  std::vector<int16_t> s = Advance(100);
  EXPECT_NEAR(Rms(s, 0), full, full * 0.01);
  EXPECT_LT(Rms(s, 1), 1);
  ASSERT_TRUE(BASS_ChannelSetAttributes(h, -1, 50, 0));
  EXPECT_NEAR(Rms(Advance(100), 1), full / 2, full * 0.01);
  ASSERT_TRUE(BASS_ChannelSetAttributes(h, -1, 100, 0));

  // A DSP that clears the right channel, then removed.
  const HDSP dsp = BASS_ChannelSetDSP(h, &TZeroRight::Proc, nullptr);
  ASSERT_NE(dsp, 0u);
  ASSERT_TRUE(BASS_ChannelSetPosition(h, 0));
  s = Advance(100);
  EXPECT_LT(Rms(s, 1), 1);
  EXPECT_GT(Rms(s, 0), 10000);
  ASSERT_TRUE(BASS_ChannelRemoveDSP(h, dsp));
  EXPECT_FALSE(BASS_ChannelRemoveDSP(h, dsp));

  // FFT of a 1 kHz tone peaks in its bin.
  // Its byte count is what it wrote: 256 magnitudes, nothing past them.
  float fft[512];
  std::fill(std::begin(fft), std::end(fft), -1.0f);
  ASSERT_EQ(BASS_ChannelGetData(h, fft, BASS_DATA_FFT512), 256 * sizeof(float));
  EXPECT_TRUE(std::all_of(fft + 256, fft + 512, [](float v) { return v == -1.0f; }));
  const int peak = static_cast<int>(std::max_element(fft, fft + 256) - fft);
  EXPECT_NEAR(peak, 1000.0 * 512 / 44100, 1);

  // Effects: records round-trip; the echo adds to the tone after its delay.
  const HFX eq = BASS_ChannelSetFX(h, BASS_FX_PARAMEQ);
  const HFX echo = BASS_ChannelSetFX(h, BASS_FX_ECHO);
  const HFX rev = BASS_ChannelSetFX(h, BASS_FX_REVERB);
  ASSERT_TRUE(eq && echo && rev);
  EXPECT_EQ(BASS_ChannelSetFX(h, 99), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
  BASS_FXPARAMEQ p{1000.0f, 12.0f, -15.0f};
  ASSERT_TRUE(BASS_FXSetParameters(eq, &p));
  BASS_FXPARAMEQ back{};
  ASSERT_TRUE(BASS_FXGetParameters(eq, &back));
  EXPECT_EQ(back.fGain, -15.0f);
  BASS_FXECHO e{};
  ASSERT_TRUE(BASS_FXGetParameters(echo, &e));
  e.fWetDryMix = 0;
  ASSERT_TRUE(BASS_FXSetParameters(echo, &e));
  BASS_FXREVERB r{};
  ASSERT_TRUE(BASS_FXGetParameters(rev, &r));
  r.fReverbMix = -96;
  ASSERT_TRUE(BASS_FXSetParameters(rev, &r));
  ASSERT_TRUE(BASS_ChannelSetPosition(h, 0));
  Advance(100);
  EXPECT_LT(Rms(Advance(100), 0), full / 3) << "a 15 dB cut at the tone";
  ASSERT_TRUE(BASS_ChannelRemoveFX(h, eq));
  ASSERT_TRUE(BASS_ChannelRemoveFX(h, echo));
  ASSERT_TRUE(BASS_ChannelRemoveFX(h, rev));
  EXPECT_FALSE(BASS_ChannelRemoveFX(h, rev));
}

// ---- Files as people have them ------------------------------------------------

constexpr uint16_t kTagPcm = 1, kTagAdpcm = 2, kTagFloat = 3, kTagMuLaw = 7;

// A WAV of a 440 Hz tone at 44100 Hz. Tag is the format tag, or, with
// Extensible, the sub-format of an extensible header. DataSize, when given,
// is written in the data chunk (and the RIFF size is left 0, as a writer
// that streamed the file leaves it) in place of the true sizes.
std::vector<uint8_t> WavOf(uint16_t tag, uint16_t channels, uint16_t bits, double seconds,
                           bool extensible = false, std::optional<uint32_t> dataSize = {}) {
  const std::vector<int16_t> tone = mf::Tone(seconds, 440);
  const uint32_t frames = static_cast<uint32_t>(tone.size() / 2);
  const uint16_t align = static_cast<uint16_t>(std::max(1, channels * bits / 8));
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < channels; ++c) {
      const int16_t s = tone[2 * i + (c & 1)];
      if (bits == 8) data.push_back(static_cast<uint8_t>((s >> 8) + 128));
      if (bits == 16) mf::Put16(data, static_cast<uint16_t>(s));
      if (bits > 16) data.insert(data.end(), bits / 8, 0);
    }
  }
  if (bits < 8) data.resize(frames / 2 * channels);
  std::vector<uint8_t> fmt;
  mf::Put16(fmt, extensible ? 0xFFFE : tag);
  mf::Put16(fmt, channels);
  mf::Put32(fmt, 44100);
  mf::Put32(fmt, 44100u * align);
  mf::Put16(fmt, align);
  mf::Put16(fmt, bits);
  if (extensible) {
    mf::Put16(fmt, 22);
    mf::Put16(fmt, bits);                   // valid bits
    mf::Put32(fmt, channels == 1 ? 4 : 3);  // speakers
    mf::Put16(fmt, tag);
    fmt.insert(fmt.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
                           0x9B, 0x71});
  }
  std::vector<uint8_t> v{'R', 'I', 'F', 'F'};
  mf::Put32(v, dataSize ? 0 : static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  mf::Put32(v, static_cast<uint32_t>(fmt.size()));
  v.insert(v.end(), fmt.begin(), fmt.end());
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  mf::Put32(v, dataSize.value_or(static_cast<uint32_t>(data.size())));
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

// The fixtures of the table below, each a path.
std::string AFolder() {
  const std::string p = mf::TempDir() + "/a folder.wav";
  std::filesystem::create_directories(p);
  return p;
}
std::string AFifo() {
  return mf::MakeFifo("a fifo.wav");
}
std::string DevNull() {
  return "/dev/null";
}
// A file that every read fails on with EIO: the process's memory read at
// address 0. (A file without read rights would not do: the tests may run
// as root.)
std::string Unreadable() {
  return "/proc/self/mem";
}
std::string Missing() {
  return mf::TempDir() + "/missing.wav";
}
std::string Empty() {
  return mf::WriteBytes("empty.wav", {});
}
std::string Wav16Extensible() {
  return mf::WriteBytes("ext16.wav", WavOf(kTagPcm, 2, 16, 0.5, true));
}
std::string Wav8MonoExtensible() {
  return mf::WriteBytes("ext8.wav", WavOf(kTagPcm, 1, 8, 0.5, true));
}
std::string WavDataSize0() {
  return mf::WriteBytes("size0.wav", WavOf(kTagPcm, 2, 16, 0.25, false, 0));
}
std::string WavDataSizeHuge() {
  return mf::WriteBytes("sizeff.wav", WavOf(kTagPcm, 2, 16, 0.25, false, 0xFFFFFFFF));
}
std::string Wav24() {
  return mf::WriteBytes("24.wav", WavOf(kTagPcm, 2, 24, 0.1));
}
std::string Wav24Extensible() {
  return mf::WriteBytes("ext24.wav", WavOf(kTagPcm, 2, 24, 0.1, true));
}
std::string WavFloat() {
  return mf::WriteBytes("float.wav", WavOf(kTagFloat, 2, 32, 0.1));
}
std::string WavFloatExtensible() {
  return mf::WriteBytes("extfloat.wav", WavOf(kTagFloat, 2, 32, 0.1, true));
}
std::string WavMuLaw() {
  return mf::WriteBytes("ulaw.wav", WavOf(kTagMuLaw, 1, 8, 0.1));
}
std::string WavAdpcm() {
  return mf::WriteBytes("adpcm.wav", WavOf(kTagAdpcm, 1, 4, 0.1));
}
std::string Wav6Channels() {
  return mf::WriteBytes("six.wav", WavOf(kTagPcm, 6, 16, 0.1));
}
std::string Ogg4Channels() {
  return mf::WriteBytes("four.ogg", mf::OggBytes(0.1, {}, 44100, 4));
}
// Chained Ogg: a second stream after the first, with another serial number.
std::string OggChained(uint32_t rate2, int channels2) {
  std::vector<uint8_t> v = mf::OggBytes(1.0, {}, 44100, 2, 1);
  const std::vector<uint8_t> second = mf::OggBytes(0.5, {}, rate2, channels2, 2);
  v.insert(v.end(), second.begin(), second.end());
  return mf::WriteBytes("chain" + std::to_string(rate2) + "_" + std::to_string(channels2) + ".ogg",
                        v);
}
std::string OggChainedSameFormat() {
  return OggChained(44100, 2);
}
std::string OggChainedToMono() {
  return OggChained(22050, 1);
}
std::string OggChainedTo48k() {
  return OggChained(48000, 2);
}

// A looped 8-bit sample whose loop holds the bytes -1, -5, 4, 64: those of a
// free-format MPEG frame header, as the loops of real modules' samples often
// do. To a reader that resynchronises on anything, the header coming back
// every 256 bytes is a stream of free-format frames.
std::vector<uint8_t> LoopedSample() {
  std::vector<uint8_t> loop(256);
  for (size_t i = 0; i < loop.size(); ++i)
    loop[i] = static_cast<uint8_t>(std::lrint(100 * std::sin(2 * M_PI * double(i) / 256)));
  std::copy_n("\xFF\xFB\x04\x40", 4, loop.begin() + 100);
  std::vector<uint8_t> v;
  for (int i = 0; i < 150; ++i) v.insert(v.end(), loop.begin(), loop.end());
  return v;
}

// A module's header of Size bytes with its mark at At, then sample data.
std::vector<uint8_t> ModuleLike(size_t size, size_t at, const std::string& mark) {
  std::vector<uint8_t> v(size, 0);
  std::copy(mark.begin(), mark.end(), v.begin() + static_cast<ptrdiff_t>(at));
  return Cat(v, LoopedSample());
}

// A JFIF picture whose colour profile holds the same bytes.
std::vector<uint8_t> JpegLike() {
  std::vector<uint8_t> v = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F',
                            0,    1,    1,    0,    0, 1,  0,   1,   0,   0};
  std::vector<uint8_t> icc(std::begin("ICC_PROFILE\0\1\1"), std::end("ICC_PROFILE\0\1\1") - 1);
  const std::vector<uint8_t> loop = LoopedSample();
  icc.insert(icc.end(), loop.begin(), loop.begin() + 30000);
  const size_t n = icc.size() + 2;
  v.insert(v.end(), {0xFF, 0xE2, uint8_t(n >> 8), uint8_t(n)});
  v = Cat(v, icc);
  v.insert(v.end(), {0xFF, 0xD9});
  return v;
}

// An ID3v2.4 tag of Body bytes of padding, with or without its footer.
std::vector<uint8_t> Id3v2Tag(uint32_t body, bool footer) {
  const std::vector<uint8_t> size = {uint8_t(body >> 21 & 0x7F), uint8_t(body >> 14 & 0x7F),
                                     uint8_t(body >> 7 & 0x7F), uint8_t(body & 0x7F)};
  std::vector<uint8_t> v = {'I', 'D', '3', 4, 0, uint8_t(footer ? 0x10 : 0)};
  v = Cat(Cat(v, size), std::vector<uint8_t>(body, 0));
  if (footer) v = Cat(Cat(v, {'3', 'D', 'I', 4, 0, 0x10}), size);
  return v;
}

// Frames of digital silence in MPEG 2 Layer III, 22050 Hz mono, 32 kbit/s.
std::vector<uint8_t> SilentMonoFrames(int count) {
  std::vector<uint8_t> v;
  for (int i = 0; i < count; ++i) {
    v.insert(v.end(), {0xFF, 0xF3, 0x40, 0xC0});
    v.resize(v.size() + 72 * 32000 / 22050 - 4, 0);
  }
  return v;
}

// An MP3 of a sweep as the game's music is made: an ID3v2 tag, a LAME header
// with the encoder's delay and padding, the frames and an ID3v1 tag.
const std::vector<uint8_t>& Song() {
  static const std::vector<uint8_t> song =
      EncodeMp3(Sweep(1.5), TMusicTheme{"chain.mp3", "chain", 120, 1, 0, false, 0});
  return song;
}
// The frames of an MP3 as EncodeMp3 writes one, its ID3v2 tag and its ID3v1
// tag cut off.
std::vector<uint8_t> Untagged(const std::vector<uint8_t>& mp3) {
  const size_t tag = 10 + (mp3[6] << 21 | mp3[7] << 14 | mp3[8] << 7 | mp3[9]);
  return std::vector<uint8_t>(mp3.begin() + static_cast<ptrdiff_t>(tag), mp3.end() - 128);
}
// The song's frames alone.
std::vector<uint8_t> SongFrames() {
  return Untagged(Song());
}
// What libmpg123 makes of the song on its own, delay and padding trimmed.
const std::vector<int16_t>& SongSound() {
  static const std::vector<int16_t> sound =
      mf::DecodeMp3(mf::WriteBytes("song.mp3", Song()), 0, 44100 * 2);
  return sound;
}

std::string ModuleMod() {
  return mf::WriteBytes("like.mod", ModuleLike(1084, 1080, "M.K."));
}
std::string ModuleIt() {
  return mf::WriteBytes("like.it", ModuleLike(192, 0, "IMPM"));
}
std::string ModuleXm() {
  return mf::WriteBytes("like.xm", ModuleLike(336, 0, "Extended Module: "));
}
std::string ModuleS3m() {
  return mf::WriteBytes("like.s3m", ModuleLike(96, 44, "SCRM"));
}
std::string Jpeg() {
  return mf::WriteBytes("picture.jpg", JpegLike());
}
std::string Mp3AfterALargeId3v2() {
  return mf::WriteBytes("large_id3.mp3", Cat(Id3v2Tag(256 << 10, false), SongFrames()));
}
std::string Mp3AfterAnId3v2WithAFooter() {
  return mf::WriteBytes("footer.mp3", Cat(Id3v2Tag(3000, true), SongFrames()));
}
std::string Mp3ThenMono() {
  return mf::WriteBytes("then_mono.mp3", Cat(SongFrames(), SilentMonoFrames(60)));
}
std::string Mp3WithJunk() {
  std::vector<uint8_t> damaged = SongFrames();
  damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(damaged.size() / 2), 700, 0x5A);
  return mf::WriteBytes("junk.mp3", damaged);
}
std::string Mp3Cut() {
  const std::vector<uint8_t>& song = Song();
  return mf::WriteBytes(
      "cut.mp3",
      std::vector<uint8_t>(song.begin(), song.begin() + static_cast<ptrdiff_t>(song.size() / 3)));
}
std::string Mp3Joined() {
  return mf::WriteBytes("joined.mp3", Cat(Song(), Song()));
}

// Two MP3s joined end to end (`cat a.mp3 b.mp3`), with a's tags between
// them: a is the song, its ID3v2 tag, LAME header and frames; b is frames of
// another sweep at a constant 128 kbit/s, with no encoder's header of its
// own, so that a reference decoder gives the two joined without tags
// between exactly their parts' lengths.
std::vector<uint8_t> JoinedHead() {
  return std::vector<uint8_t>(Song().begin(), Song().end() - 128);
}
const std::vector<uint8_t>& JoinedTail() {
  static const std::vector<uint8_t> tail =
      Untagged(EncodeMp3(Sweep(0.8), TMusicTheme{"tail.mp3", "tail", 120, 1, 0, false, 0}, 128));
  return tail;
}
// The sum of the parts' lengths, each as libmpg123 alone decodes it.
uint64_t JoinedLength() {
  static const uint64_t tail =
      mf::DecodeMp3(mf::WriteBytes("tail.mp3", JoinedTail()), 0, 44100 * 2).size() / 2;
  return SongSound().size() / 2 + tail;
}
// What libmpg123 makes of the two joined without tags between.
const std::vector<int16_t>& JoinedSound() {
  static const std::vector<int16_t> sound = mf::DecodeMp3(
      mf::WriteBytes("joined_bare.mp3", Cat(JoinedHead(), JoinedTail())), 0, JoinedLength() + 1);
  return sound;
}
std::string JoinedOver(const char* name, const std::vector<uint8_t>& tags) {
  return mf::WriteBytes(name, Cat(Cat(JoinedHead(), tags), JoinedTail()));
}

// The tags that end a file. An ID3v1 tag: "TAG" and 125 bytes of title,
// artist, album, year, comment and genre.
std::vector<uint8_t> Id3v1Tag() {
  std::vector<uint8_t> v(128, 0);
  std::copy_n("TAGa title", 10, v.begin());
  v[127] = 36;
  return v;
}
// An APE tag of version 1000 or 2000 holding a title, an artist and, when
// Binary is not empty, a binary item of it: items (a 32-bit little-endian
// size, flags, a key ended by a zero and the value) and a footer that counts
// them; with Header, a header as well. With a Flaw, it breaks a rule.
std::vector<uint8_t> ApeTag(uint32_t version, bool header, const std::vector<uint8_t>& binary,
                            const TApeFlaw& flaw) {
  std::vector<uint8_t> items;
  uint32_t count = 0;
  const auto item = [&](const std::string& key, const std::vector<uint8_t>& value, uint32_t flags) {
    mf::Put32(items, static_cast<uint32_t>(value.size()));
    mf::Put32(items, flags);
    items.insert(items.end(), key.c_str(), key.c_str() + key.size() + 1);
    items = Cat(items, value);
    ++count;
  };
  item(flaw.FirstKey, {'A', ' ', 't', 'i', 't', 'l', 'e'}, 0);
  if (!binary.empty()) item("Cover Art (Front)", binary, 2);
  item("Artist", {'S', 'o', 'm', 'e', 'o', 'n', 'e'}, 0);
  const auto mark = [&](uint32_t flags, int moreItems, int moreBytes) {
    std::vector<uint8_t> v{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    mf::Put32(v, version);
    mf::Put32(v, static_cast<uint32_t>(static_cast<int>(items.size()) + 32 + moreBytes));
    mf::Put32(v, static_cast<uint32_t>(static_cast<int>(count) + moreItems));
    mf::Put32(v, flags | (header ? 0x80000000u : 0));
    v.resize(32, 0);
    return v;
  };
  constexpr uint32_t kIsHeader = 0x20000000u;
  return Cat(Cat(header ? mark(kIsHeader, 0, 0) : std::vector<uint8_t>{}, items),
             mark(flaw.FooterMarkedHeader ? kIsHeader : 0, flaw.MoreItems, flaw.MoreBytes));
}
// A cover picture of Bytes bytes, as an APE tag holds one: its file name
// and the JPEG.
std::vector<uint8_t> CoverPicture(size_t bytes) {
  std::vector<uint8_t> v = Cat({'c', 'o', 'v', 'e', 'r', '.', 'j', 'p', 'g', 0}, JpegLike());
  return Cat(v, Junk(bytes - v.size(), 11));
}
// Lyrics3 tags: version 1, text up to "LYRICSEND"; version 2, fields (an id,
// a size of five digits, the text) and their size in six digits before
// "LYRICS200".
std::vector<uint8_t> Lyrics3v1() {
  const std::string s = "LYRICSBEGIN[00:01]la la la\r\n[00:02]la la\r\nLYRICSEND";
  return std::vector<uint8_t>(s.begin(), s.end());
}
std::vector<uint8_t> Lyrics3v2() {
  std::string s = "LYRICSBEGININD0000210LYR00017[00:01]la la la\r\nAUT00007Someone";
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", s.size());
  s += std::string(size) + "LYRICS200";
  return std::vector<uint8_t>(s.begin(), s.end());
}
// A Lyrics3 v2 tag whose size before "LYRICS200" is wrong, as a damaged one
// is: it is no tag, and text after it is not searched for the end of one.
std::vector<uint8_t> Lyrics3v2Damaged() {
  std::vector<uint8_t> v = Lyrics3v2();
  v[v.size() - 15] = '9';
  return v;
}

// Ogg Vorbis files whose first packets of audio share the page of the last
// header, as some encoders write them, and the same streams with each header
// on a page of its own (their packets are the same).
std::string OggAudioOnTheHeaderPage() {
  return mf::WriteBytes("header_audio.ogg", OggAudioOnTheHeaderPage(1.5, 12));
}
std::string OggOnePacketOnTheHeaderPage() {
  return mf::WriteBytes("header_audio1.ogg", OggAudioOnTheHeaderPage(1.5, 1));
}
std::string OggTwoPacketsOnTheHeaderPage() {
  return mf::WriteBytes("header_audio2.ogg", OggAudioOnTheHeaderPage(1.5, 2));
}
std::string OggHeadersOnPagesOfTheirOwn() {
  return mf::WriteBytes("header_pages.ogg", OggAudioOnTheHeaderPage(1.5, 0));
}
std::string OggChainedAudioOnTheHeaderPages() {
  return mf::WriteBytes("header_audio_chain.ogg", Cat(OggAudioOnTheHeaderPage(1.0, 5, 1),
                                                      OggAudioOnTheHeaderPage(0.5, 3, 2)));
}
std::string OggChainedOnePacketOnTheSecondHeaderPage() {
  return mf::WriteBytes("header_audio_chain1.ogg", Cat(OggAudioOnTheHeaderPage(1.0, 0, 1),
                                                       OggAudioOnTheHeaderPage(0.5, 1, 2)));
}
std::string OggChainedHeadersOnPagesOfTheirOwn() {
  return mf::WriteBytes("header_pages_chain.ogg", Cat(OggAudioOnTheHeaderPage(1.0, 0, 1),
                                                      OggAudioOnTheHeaderPage(0.5, 0, 2)));
}

// The song's frames, one by one: the first is its LAME header.
std::vector<std::vector<uint8_t>> SongFrameList() {
  const std::vector<uint8_t> frames = SongFrames();
  std::vector<std::vector<uint8_t>> list;
  for (size_t at = 0; at + 4 <= frames.size();) {
    const size_t len = MPEGFrameLength(ParseMPEGFrameHeader(&frames[at]));
    if (len == 0 || at + len > frames.size()) break;
    list.emplace_back(frames.begin() + static_cast<ptrdiff_t>(at),
                      frames.begin() + static_cast<ptrdiff_t>(at + len));
    at += len;
  }
  return list;
}
// The song's first Whole audio frames, and then the first half of the next.
std::vector<uint8_t> SongAudioFrames(size_t whole, bool cut) {
  const std::vector<std::vector<uint8_t>> list = SongFrameList();
  std::vector<uint8_t> v;
  for (size_t i = 1; i <= whole; ++i) v = Cat(v, list.at(i));
  const std::vector<uint8_t>& next = list.at(whole + 1);
  if (cut) v.insert(v.end(), next.begin(), next.begin() + static_cast<ptrdiff_t>(next.size() / 2));
  return v;
}

// The bytes of a 10 s WMA file, its packets given Repeats times.
std::vector<uint8_t> WmaBytes(int Repeats) {
  TWmaSpec spec;
  spec.Seconds = 10;
  const std::string path = mf::TempDir() + "/made.wma";
  EXPECT_TRUE(WriteWmaFile(path, spec, Repeats));
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
}
// Where the data packets of the WMA file Bytes begin: after the header
// object, whose size its bytes 16 to 23 tell, and the data object's own 50.
size_t WmaFirstPacket(const std::vector<uint8_t>& Bytes) {
  uint64_t header = 0;
  for (size_t i = 24; i-- > 16;) header = header << 8 | Bytes.at(i);
  return static_cast<size_t>(header) + 50;
}

// A WAV holding MPEG audio as Windows tools write one: the format, a fact
// chunk (a sample count nothing here reads), the data, and a list of names.
std::vector<uint8_t> WavAroundMpeg(const std::vector<uint8_t>& mpeg, uint16_t tag) {
  return mf::Riff({{"fmt ", mf::MpegFormat(tag)},
                   {"fact", {0, 0, 1, 0}},
                   {"data", mpeg},
                   {"LIST", Cat({'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 6, 0, 0, 0},
                                {'L', 'a', 'v', 'f', '5', 0})}});
}
std::string WavHoldingMp3() {
  return mf::WriteBytes("holds_mp3.wav", WavAroundMpeg(Song(), 0x55));
}
std::string WavHoldingNoMp3() {
  return mf::WriteBytes("holds_nothing.wav", WavAroundMpeg(Junk(20000, 7), 0x55));
}
// A PCM WAV of the tone, with its chunks in another order or its block align
// and byte rate left 0.
std::string WavDataFirst() {
  const std::vector<uint8_t> wav = WavOf(kTagPcm, 2, 16, 0.5);
  const std::vector<uint8_t> fmt(wav.begin() + 20, wav.begin() + 36);
  const std::vector<uint8_t> data(wav.begin() + 44, wav.end());
  return mf::WriteBytes("data_first.wav", mf::Riff({{"data", data}, {"fmt ", fmt}}));
}
std::string WavAlignZero() {
  std::vector<uint8_t> wav = WavOf(kTagPcm, 2, 16, 0.5);
  std::fill(wav.begin() + 28, wav.begin() + 34, 0);  // byte rate, block align
  return mf::WriteBytes("align0.wav", wav);
}
std::string Mp3AfterZeros() {
  return mf::WriteBytes("after_zeros.mp3", Cat(std::vector<uint8_t>(200 << 10, 0), SongFrames()));
}
std::string Mp3AfterJunk() {
  return mf::WriteBytes("after_junk.mp3", Cat(Junk(300 << 10, 1), SongFrames()));
}
std::string Mp3OneFrame() {
  return mf::WriteBytes("one_frame.mp3", SongAudioFrames(1, false));
}
std::string Mp3TwoFramesCut() {
  return mf::WriteBytes("two_frames_cut.mp3", SongAudioFrames(2, true));
}
std::string Mp3ThreeFramesCut() {
  return mf::WriteBytes("three_frames_cut.mp3", SongAudioFrames(3, true));
}
// A file that ends in a hole the size of a disc image: the sparse tail of a
// download written in place, or a mistaken copy.
std::string Mp3ThenSparseZeros() {
  const std::string path = mf::WriteBytes("sparse.mp3", Song());
  std::filesystem::resize_file(path, Song().size() + (uint64_t{4} << 30));
  return path;
}
// A picture or a document as base64 text with no line breaks.
std::string Mp3ThenBase64() {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> text = Junk(8 << 20, 21);
  for (uint8_t& b : text) b = static_cast<uint8_t>(kDigits[b & 63]);
  return mf::WriteBytes("base64.mp3", Cat(Song(), text));
}

// MPEG-1 Layer I frames at 44.1 kHz, stereo, 384 kbit/s: Silent ones of
// nothing but their header, then Sounding ones whose four lowest subbands
// carry a wave, as an encoder lays them out.
std::vector<uint8_t> LayerIFrames(int silent, int sounding) {
  constexpr size_t kBytes = 12 * 384000 / 44100 * 4;
  std::vector<uint8_t> v;
  for (int f = 0; f < silent + sounding; ++f) {
    std::vector<uint8_t> frame{0xFF, 0xFF, 0xC0, 0x00};
    frame.resize(kBytes, 0);
    if (f >= silent) {
      size_t bit = 32;
      const auto put = [&](uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i, ++bit)
          if (value >> i & 1) frame[bit / 8] |= static_cast<uint8_t>(0x80 >> bit % 8);
      };
      for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < 2; ++ch) put(sb < 4 ? 3 : 0, 4);  // 4-bit samples
      for (int i = 0; i < 8; ++i) put(20, 6);                   // scale factors
      for (int s = 0; s < 12; ++s)
        for (int i = 0; i < 8; ++i)
          put(static_cast<uint32_t>(7 + std::lrint(6 * std::sin(s + f + i))), 4);
    }
    v = Cat(v, frame);
  }
  return v;
}
std::string LayerISilentThenSound() {
  return mf::WriteBytes("layer1.mp3", LayerIFrames(20, 40));
}

// MPEG-1 Layer I, 44.1 kHz stereo at 384 kbit/s: Frames frames of Stereo
// (silence past its end), as an encoder without a psychoacoustic model
// writes them. A polyphase analysis splits each channel into 32 subbands
// (a 512-tap prototype, a windowed sinc whose gain at the band edge is
// -3 dB, so that the decoder's synthesis gives the input back); each
// subband gets the smallest scale factor over its 12 samples and bits where
// its signal stands highest above the noise of the bits it has, until the
// frame is full; padding slots hold the bit rate. No encoder of Layer I
// comes with the system's packages, and libmpg123 decodes these frames to
// what they were made of (see LayerIEncoderSnrDb).
constexpr int kMp1Kbps = 384;
std::vector<uint8_t> Mp1Bytes(const std::vector<int16_t>& stereo, size_t frames) {
  static const std::vector<double> window = [] {
    const auto prototype = [](double cutoff) {
      std::vector<double> h(512, 0);
      double sum = 0;
      for (int n = 1; n < 512; ++n) {
        const double t = n - 256;
        const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * t) / (M_PI * t);
        h[n] = sinc *
               (0.42 - 0.5 * std::cos(2 * M_PI * n / 512) + 0.08 * std::cos(4 * M_PI * n / 512));
        sum += h[n];
      }
      for (double& x : h) x *= 2 / sum;  // a full-scale wave gives subband samples of 1
      return h;
    };
    const auto edgeGain = [](const std::vector<double>& h) {
      double re = 0, im = 0;
      for (int n = 0; n < 512; ++n) {
        re += h[n] * std::cos(M_PI * n / 64);
        im += h[n] * std::sin(M_PI * n / 64);
      }
      return std::hypot(re, im) / 2;
    };
    double lo = 1 / 256.0, hi = 1 / 64.0;
    for (int i = 0; i < 40; ++i) {
      const double mid = (lo + hi) / 2;
      (edgeGain(prototype(mid)) < std::sqrt(0.5) ? lo : hi) = mid;
    }
    std::vector<double> h = prototype((lo + hi) / 2);
    // Folded to 64 taps below, every other block of 64 changes sign.
    for (int n = 0; n < 512; ++n)
      if ((n / 64) & 1) h[n] = -h[n];
    return h;
  }();
  static const auto kMatrix = [] {
    std::array<std::array<double, 64>, 32> m{};
    for (int k = 0; k < 32; ++k)
      for (int i = 0; i < 64; ++i) m[k][i] = std::cos((2 * k + 1) * (i - 16) * M_PI / 64);
    return m;
  }();
  const auto scale = [](int index) { return std::pow(2.0, 1 - index / 3.0); };
  std::vector<uint8_t> out;
  std::vector<double> fifo[2] = {std::vector<double>(512, 0), std::vector<double>(512, 0)};
  const uint64_t slotsPerFrame = 12ull * kMp1Kbps * 1000;  // times 44100
  for (size_t f = 0; f < frames; ++f) {
    double sub[2][12][32];
    for (int s = 0; s < 12; ++s) {
      for (int c = 0; c < 2; ++c) {
        std::vector<double>& x = fifo[c];
        std::copy_backward(x.begin(), x.end() - 32, x.end());
        for (int i = 0; i < 32; ++i) {
          const size_t at = 2 * (f * 384 + static_cast<size_t>(s) * 32 + static_cast<size_t>(i)) +
                            static_cast<size_t>(c);
          x[static_cast<size_t>(31 - i)] = at < stereo.size() ? stereo[at] / 32768.0 : 0;
        }
        double y[64] = {};
        for (int i = 0; i < 512; ++i)
          y[i % 64] += window[static_cast<size_t>(i)] * x[static_cast<size_t>(i)];
        for (int k = 0; k < 32; ++k) {
          double v = 0;
          for (int i = 0; i < 64; ++i) v += kMatrix[k][i] * y[i];
          sub[c][s][k] = v;
        }
      }
    }
    const int slots = static_cast<int>((f + 1) * slotsPerFrame / 44100 - f * slotsPerFrame / 44100);
    const int padding = slots - static_cast<int>(slotsPerFrame / 44100);
    int factor[2][32], bits[2][32] = {};
    double level[2][32];
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 32; ++k) {
        double peak = 0;
        for (int s = 0; s < 12; ++s) peak = std::max(peak, std::abs(sub[c][s][k]));
        int i = 62;
        while (i > 0 && scale(i) < peak) --i;
        factor[c][k] = i;
        level[c][k] = peak > 1e-5 ? 20 * std::log10(peak) : -HUGE_VAL;
      }
    }
    // Header and allocations first; a subband's first bits cost its scale
    // factor and 12 samples of 2 bits, each more 12.
    for (int left = slots * 32 - 32 - 256;;) {
      int bc = -1, bk = 0;
      double best = -HUGE_VAL;
      for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 32; ++k) {
          const double above = level[c][k] - 6.02 * bits[c][k];
          if (level[c][k] > -HUGE_VAL && bits[c][k] < 15 && (bits[c][k] ? 12 : 30) <= left &&
              above > best) {
            best = above;
            bc = c;
            bk = k;
          }
        }
      }
      if (bc < 0) break;
      left -= bits[bc][bk] ? 12 : 30;
      bits[bc][bk] = bits[bc][bk] ? bits[bc][bk] + 1 : 2;
    }
    std::vector<uint8_t> frame(static_cast<size_t>(slots) * 4, 0);
    size_t bit = 0;
    const auto put = [&](uint32_t value, int n) {
      for (int i = n - 1; i >= 0; --i, ++bit)
        if (value >> i & 1) frame[bit / 8] |= static_cast<uint8_t>(0x80 >> bit % 8);
    };
    // Sync, MPEG-1, Layer I, no CRC; the bit rate, 44.1 kHz, the padding;
    // stereo, an original.
    put(0xFFF, 12);
    put(0xF, 4);
    put(kMp1Kbps / 32, 4);
    put(0, 2);
    put(static_cast<uint32_t>(padding), 1);
    put(0, 6);
    put(1, 1);
    put(0, 2);
    for (int k = 0; k < 32; ++k)
      for (int c = 0; c < 2; ++c) put(bits[c][k] ? static_cast<uint32_t>(bits[c][k] - 1) : 0, 4);
    for (int k = 0; k < 32; ++k)
      for (int c = 0; c < 2; ++c)
        if (bits[c][k]) put(static_cast<uint32_t>(factor[c][k]), 6);
    for (int s = 0; s < 12; ++s) {
      for (int k = 0; k < 32; ++k) {
        for (int c = 0; c < 2; ++c) {
          if (!bits[c][k]) continue;
          // 2^bits - 1 levels, evenly over -1..1 of the scale factor.
          const long levels = (1L << bits[c][k]) - 1;
          const double v = sub[c][s][k] / scale(factor[c][k]);
          const long q = std::clamp(std::lround((v * levels + levels - 1) / 2), 0L, levels - 1);
          put(static_cast<uint32_t>(q), bits[c][k]);
        }
      }
    }
    out = Cat(out, frame);
  }
  return out;
}
// How near libmpg123's decode of the encoder's frames of a sweep comes to
// the sweep, in dB, past the 481 samples by which a Layer I decode trails
// its input.
double LayerIEncoderSnrDb() {
  const std::vector<int16_t> sweep = Sweep(1.0);
  const std::string path = mf::WriteBytes("snr.mp1", Mp1Bytes(sweep, 100));
  const std::vector<int16_t> decoded = mf::DecodeMp3(path, 0, 100 * 384, true);
  double signal = 0, noise = 0;
  for (size_t i = 2 * 2000; i < 2 * 30000 && i + 2 * 481 < decoded.size(); ++i) {
    const double a = sweep[i], b = decoded[i + 2 * 481];
    signal += a * a;
    noise += (a - b) * (a - b);
  }
  return noise > 0 ? 10 * std::log10(signal / noise) : HUGE_VAL;
}
std::string LayerIFromAnEncoder() {
  return mf::WriteBytes("encoded.mp1", Mp1Bytes(Sweep(1.0), 116));
}
std::string LayerIOfTwoFrames() {
  return mf::WriteBytes("two.mp1", Mp1Bytes(Sweep(1.0), 2));
}
std::string LayerIOfSevenFrames() {
  return mf::WriteBytes("seven.mp1", Mp1Bytes(Sweep(1.0), 7));
}
// 500 frames of digital silence (nothing but their headers), then sound.
std::string LayerIAfterSilence() {
  return mf::WriteBytes("after_silence.mp1",
                        Mp1Bytes(Cat16(std::vector<int16_t>(500 * 384 * 2, 0), Sweep(1.0)), 616));
}
// The encoder's frames inside other data, as a chain that looks like them
// sits inside a program or a library.
std::string LayerIAmidOtherBytes() {
  return mf::WriteBytes("amid.bin",
                        Cat(Cat(Junk(5000, 12), Mp1Bytes(Sweep(1.0), 30)), Junk(5000, 13)));
}
// A static library of Debian's clang runtime (in the project's build
// packages), in whose machine code runs at byte 799,780 what reads as 138
// Layer I frames in a row, each laid out as an encoder's.
std::string LibraryWithALayerIRun() {
  return "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.asan-i386.a";
}

// Files that are no audio but hold runs of what reads as frame headers at
// even steps, as machine code, tables and pictures do: Layer I headers
// (FF FF ...) every 192 bytes of code, Layer I headers over nothing, a table
// of one 4-byte word that reads as MPEG-1 Layer II headers, and the rows of
// a cursor's picture, each a grey pixel and clear ones, that read as MPEG
// 2.5 Layer II.
std::string CodeLikeLayerI() {
  std::vector<uint8_t> v = Junk(5000, 3);
  for (size_t at = 1000; at < 1000 + 12 * 192; at += 192)
    std::copy_n("\xFF\xFF\x48\x89", 4, v.begin() + static_cast<ptrdiff_t>(at));
  return mf::WriteBytes("code.so", v);
}
std::string SilentLayerIRun() {
  return mf::WriteBytes("silent_run.o", Cat(Junk(500, 4), LayerIFrames(100, 0)));
}
std::string TableLikeLayerII() {
  std::vector<uint8_t> v = Junk(1000, 5);
  for (int i = 0; i < 400; ++i) v = Cat(v, {0xFF, 0xFC, 0x18, 0xFF});
  return mf::WriteBytes("table.bin", Cat(v, Junk(1000, 6)));
}
std::string CursorLikeMpeg25() {
  std::vector<uint8_t> v = Junk(1000, 8);
  for (int row = 0; row < 8; ++row) {
    v = Cat(v, {0xFF, 0xE5, 0xE5, 0xE5});  // one grey pixel, then clear ones
    v.resize(v.size() + 1916, 0);
  }
  return mf::WriteBytes("cursor.bin", Cat(v, Junk(1000, 9)));
}

// A compressed file whose last bytes read as one MP3 frame that would take
// its data from frames before it.
std::string EndsLikeAFrame() {
  std::vector<uint8_t> v = Junk(800, 10);
  std::copy_n("\xFF\xFB\x90\x00\xA5", 5, v.end() - 417);
  return mf::WriteBytes("ends_like_a_frame.gz", v);
}

// A short MP3 and the tags that may close a file: Lyrics3 before its
// ID3v1, or an ID3v1 tag written twice by a tagger that adds one rather
// than replace it.
std::string Mp3TwoFramesThenLyrics3v1() {
  return mf::WriteBytes("two_lyrics1.mp3",
                        Cat(Cat(SongAudioFrames(2, false), Lyrics3v1()), Id3v1Tag()));
}
std::string Mp3TwoFramesThenLyrics3v2() {
  return mf::WriteBytes("two_lyrics2.mp3",
                        Cat(Cat(SongAudioFrames(2, false), Lyrics3v2()), Id3v1Tag()));
}
std::string Mp3TwoFramesTaggedTwice() {
  return mf::WriteBytes("two_id3v1.mp3",
                        Cat(Cat(SongAudioFrames(2, false), Id3v1Tag()), Id3v1Tag()));
}
// Layer I behind an ID3v2 tag with a footer: its frames begin the audio.
std::string LayerIAfterAnId3v2WithAFooter() {
  return mf::WriteBytes("id3_footer.mp1", Cat(Id3v2Tag(3000, true), Mp1Bytes(Sweep(1.0), 30)));
}
// The song's LAME header and its first 20 audio frames: the header counts
// more frames than the file holds, so no padding is cut.
std::string Mp3CutAtAFrameShortOfItsCount() {
  return mf::WriteBytes("cut_at_frame.mp3", Cat(SongFrameList().at(0), SongAudioFrames(20, false)));
}
// The song whose LAME header gives a padding shorter than the decoder's
// delay, as no encoder writes but a damaged or made-up header may.
std::string Mp3PaddingShorterThanTheDelay() {
  std::vector<uint8_t> v = Song();
  const std::string xing = "Xing";
  const auto at = std::search(v.begin(), v.end(), xing.begin(), xing.end());
  // After the tag's name and flags (8 bytes), its frame and byte counts (8),
  // table (100) and quality (4), the encoder's name (9), the tag's revision,
  // the low-pass, the replay gain (8), the flags and the bit rate: 12 bits of
  // delay, then 12 of padding.
  const size_t p = static_cast<size_t>(at - v.begin()) + 141;
  v.at(p + 1) = static_cast<uint8_t>(v.at(p + 1) & 0xF0);
  v.at(p + 2) = 100;
  return mf::WriteBytes("short_padding.mp3", v);
}

// What a channel plays: a tone of a given length, the song above, whole, in
// part, or with more after it, or a few frames of MPEG audio.
enum TPlays {
  pTone,         // the tone of the WAV or Ogg, to its end
  pToneLike,     // the same, sample for sample as another file of it plays
  pSong,         // the song, sample for sample
  pSongLength,   // as long as the song
  pSongStart,    // the song's start, and less than the whole
  pSongAndMore,  // the song, then more
  pFrames,       // Frames of MPEG audio, as libmpg123 alone decodes the file
  pJoined        // the two joined MP3s, as if no tags stood between them
};

// One file given to one open call, and what it answers: an error code, or a
// channel whose length is what it plays, and what that is.
struct TOpenCase {
  const char* Name;
  TOpen Open;
  std::string (*Make)();
  int32_t Error;
  TPlays Plays = pTone;
  uint64_t Frames = 0;              // of a tone
  std::string (*Like)() = nullptr;  // what a tone plays like
  int64_t MostRead = 0;             // bytes read to open it, when it is bounded
};

// clang-format off
const TOpenCase kOpenCases[] = {
    {"stream call, a folder", oStream, &AFolder, BASS_ERROR_FILEOPEN},
    {"stream call, a FIFO without a writer", oStream, &AFifo, BASS_ERROR_FILEOPEN},
    {"stream call, /dev/null", oStream, &DevNull, BASS_ERROR_FILEOPEN},
    {"stream call, a file whose reads fail", oStream, &Unreadable, BASS_ERROR_FILEOPEN},
    {"stream call, a missing file", oStream, &Missing, BASS_ERROR_FILEOPEN},
    {"stream call, an empty file", oStream, &Empty, BASS_ERROR_FILEFORM},
    {"WMA call, a folder", oWma, &AFolder, BASS_ERROR_FILEOPEN},
    {"WMA call, a FIFO without a writer", oWma, &AFifo, BASS_ERROR_FILEOPEN},
    {"WMA call, /dev/null", oWma, &DevNull, BASS_ERROR_FILEOPEN},
    {"WMA call, a file whose reads fail", oWma, &Unreadable, BASS_ERROR_FILEOPEN},
    {"WMA call, a missing file", oWma, &Missing, BASS_ERROR_FILEOPEN},
    {"WMA call, an empty file", oWma, &Empty, BASS_ERROR_FILEFORM},
    {"module call, a folder", oMusic, &AFolder, BASS_ERROR_FILEOPEN},
    {"module call, a FIFO without a writer", oMusic, &AFifo, BASS_ERROR_FILEOPEN},
    {"module call, /dev/null", oMusic, &DevNull, BASS_ERROR_FILEOPEN},
    {"module call, a file whose reads fail", oMusic, &Unreadable, BASS_ERROR_FILEOPEN},
    {"module call, a missing file", oMusic, &Missing, BASS_ERROR_FILEOPEN},
    {"module call, an empty file", oMusic, &Empty, BASS_ERROR_FILEFORM},
    {"WAV, 24-bit", oStream, &Wav24, BASS_ERROR_FORMAT},
    {"WAV, extensible, 24-bit", oStream, &Wav24Extensible, BASS_ERROR_FORMAT},
    {"WAV, float", oStream, &WavFloat, BASS_ERROR_FORMAT},
    {"WAV, extensible, float", oStream, &WavFloatExtensible, BASS_ERROR_FORMAT},
    {"WAV, mu-law", oStream, &WavMuLaw, BASS_ERROR_FORMAT},
    {"WAV, ADPCM", oStream, &WavAdpcm, BASS_ERROR_FORMAT},
    {"WAV, six channels", oStream, &Wav6Channels, BASS_ERROR_FORMAT},
    {"Ogg, four channels", oStream, &Ogg4Channels, BASS_ERROR_FORMAT},
    {"stream call, a module (.mod)", oStream, &ModuleMod, BASS_ERROR_FILEFORM},
    {"stream call, a module (.it)", oStream, &ModuleIt, BASS_ERROR_FILEFORM},
    {"stream call, a module (.xm)", oStream, &ModuleXm, BASS_ERROR_FILEFORM},
    {"stream call, a module (.s3m)", oStream, &ModuleS3m, BASS_ERROR_FILEFORM},
    {"stream call, a JPEG picture", oStream, &Jpeg, BASS_ERROR_FILEFORM},
    {"WAV, extensible, 16-bit stereo", oStream, &Wav16Extensible, BASS_OK, pTone, 22050},
    {"WAV, extensible, 8-bit mono", oStream, &Wav8MonoExtensible, BASS_OK, pTone, 22050},
    {"WAV, data size 0", oStream, &WavDataSize0, BASS_OK, pTone, 11025},
    {"WAV, data size past the file", oStream, &WavDataSizeHuge, BASS_OK, pTone, 11025},
    {"Ogg, chained, same format", oStream, &OggChainedSameFormat, BASS_OK, pTone, 66150},
    {"Ogg, chained, then mono at 22050 Hz: ends at the change", oStream, &OggChainedToMono, BASS_OK, pTone, 44100},
    {"Ogg, chained, then 48000 Hz: ends at the change", oStream, &OggChainedTo48k, BASS_OK, pTone, 44100},
    {"MP3, 44.1 kHz stereo, then 22.05 kHz mono: ends at the change", oStream, &Mp3ThenMono, BASS_OK, pSong},
    {"MP3 after an ID3v2 tag of 256 KiB", oStream, &Mp3AfterALargeId3v2, BASS_OK, pSong},
    {"MP3 after an ID3v2 tag with a footer", oStream, &Mp3AfterAnId3v2WithAFooter, BASS_OK, pSong},
    {"MP3 with 700 bytes of junk amid its frames", oStream, &Mp3WithJunk, BASS_OK, pSongLength},
    {"MP3 cut short of its LAME header's count", oStream, &Mp3Cut, BASS_OK, pSongStart},
    {"MP3 cut at a frame short of its LAME header's count", oStream, &Mp3CutAtAFrameShortOfItsCount, BASS_OK, pFrames, 20 * 1152 - 1105},
    {"MP3 whose LAME padding is shorter than the decoder's delay", oStream, &Mp3PaddingShorterThanTheDelay, BASS_OK, pFrames, 66863},
    {"MP3 joined to itself", oStream, &Mp3Joined, BASS_OK, pSongAndMore},
    {"MP3s joined over an ID3v1 tag", oStream, +[] { return JoinedOver("over_id3v1.mp3", Id3v1Tag()); }, BASS_OK, pJoined},
    {"MP3s joined over an ID3v2 tag with a footer", oStream, +[] { return JoinedOver("over_id3v2.mp3", Id3v2Tag(3000, true)); }, BASS_OK, pJoined},
    {"MP3s joined over APEv1 and ID3v1", oStream, +[] { return JoinedOver("over_ape1.mp3", Cat(ApeTag(1000, false), Id3v1Tag())); }, BASS_OK, pJoined},
    {"MP3s joined over APEv2 with its header, holding frames of another stream", oStream, +[] { return JoinedOver("over_ape2.mp3", ApeTag(2000, true, SilentMonoFrames(8))); }, BASS_OK, pJoined},
    {"MP3s joined over APEv2 without a header, holding frames of another stream, and ID3v1", oStream, +[] { return JoinedOver("over_ape2_bare.mp3", Cat(ApeTag(2000, false, SilentMonoFrames(8)), Id3v1Tag())); }, BASS_OK, pJoined},
    // A tag with its header is stepped over by the size the header gives,
    // whatever its items hold. Without one, only what keeps every rule of
    // the format is a tag: items with keys of 2 to 255 printable ASCII
    // characters, up to a footer that counts them and their bytes. Anything
    // else is searched as other bytes are, and frames of another stream in
    // it end the stream.
    {"MP3s joined over APEv2 with its header, a key outside ASCII, holding frames of another stream", oStream, +[] { return JoinedOver("over_ape2_utf8.mp3", ApeTag(2000, true, SilentMonoFrames(8), {.FirstKey = "T\xC3\xADtulo"})); }, BASS_OK, pJoined},
    {"MP3 before APEv2 without a header, a key outside ASCII: frames of another stream in it end the stream", oStream, +[] { return JoinedOver("bare_ape2_utf8.mp3", ApeTag(2000, false, SilentMonoFrames(8), {.FirstKey = "T\xC3\xADtulo"})); }, BASS_OK, pSong},
    {"MP3 before APEv2 without a header, a key of one character: frames of another stream in it end the stream", oStream, +[] { return JoinedOver("bare_ape2_short_key.mp3", ApeTag(2000, false, SilentMonoFrames(8), {.FirstKey = "T"})); }, BASS_OK, pSong},
    {"MP3 before APEv2 without a header, a key of 256 characters: frames of another stream in it end the stream", oStream, +[] { return JoinedOver("bare_ape2_long_key.mp3", ApeTag(2000, false, SilentMonoFrames(8), {.FirstKey = std::string(256, 'K')})); }, BASS_OK, pSong},
    {"MP3 before APEv2 without a header, a footer counting an item too many: frames of another stream in it end the stream", oStream, +[] { return JoinedOver("bare_ape2_count.mp3", ApeTag(2000, false, SilentMonoFrames(8), {.MoreItems = 1})); }, BASS_OK, pSong},
    {"MP3 before APEv2 without a header, a footer's size a byte too large: frames of another stream in it end the stream", oStream, +[] { return JoinedOver("bare_ape2_size.mp3", ApeTag(2000, false, SilentMonoFrames(8), {.MoreBytes = 1})); }, BASS_OK, pSong},
    {"MP3 before APEv2 without a header, its footer marked as a header: frames of another stream in it end the stream", oStream, +[] { return JoinedOver("bare_ape2_marked.mp3", ApeTag(2000, false, SilentMonoFrames(8), {.FooterMarkedHeader = true})); }, BASS_OK, pSong},
    {"MP3s joined over APEv2 with a 1.2 MB cover picture", oStream, +[] { return JoinedOver("over_ape2_cover.mp3", Cat(ApeTag(2000, true, CoverPicture(1200000)), Id3v1Tag())); }, BASS_OK, pJoined},
    {"MP3s joined over APEv2 without a header, with a 1.2 MB cover picture", oStream, +[] { return JoinedOver("over_ape2_bare_cover.mp3", ApeTag(2000, false, CoverPicture(1200000))); }, BASS_OK, pJoined},
    {"MP3s joined over Lyrics3 v1 and ID3v1", oStream, +[] { return JoinedOver("over_lyrics1.mp3", Cat(Lyrics3v1(), Id3v1Tag())); }, BASS_OK, pJoined},
    {"MP3s joined over Lyrics3 v2 and ID3v1", oStream, +[] { return JoinedOver("over_lyrics2.mp3", Cat(Lyrics3v2(), Id3v1Tag())); }, BASS_OK, pJoined},
    {"MP3s joined over APEv2, Lyrics3 v2 and ID3v1", oStream, +[] { return JoinedOver("over_all.mp3", Cat(Cat(ApeTag(2000, true), Lyrics3v2()), Id3v1Tag())); }, BASS_OK, pJoined},
    {"MP3s joined over a damaged Lyrics3 v2, the second closed by Lyrics3 v1 and ID3v1", oStream, +[] { return mf::WriteBytes("over_damaged_lyrics.mp3", Cat(Cat(Cat(Cat(JoinedHead(), Lyrics3v2Damaged()), JoinedTail()), Lyrics3v1()), Id3v1Tag())); }, BASS_OK, pJoined},
    {"MP3 of two frames, then Lyrics3 v1 and ID3v1", oStream, &Mp3TwoFramesThenLyrics3v1, BASS_OK, pFrames, 2304},
    {"MP3 of two frames, then Lyrics3 v2 and ID3v1", oStream, &Mp3TwoFramesThenLyrics3v2, BASS_OK, pFrames, 2304},
    {"MP3 of two frames, tagged twice with ID3v1", oStream, &Mp3TwoFramesTaggedTwice, BASS_OK, pFrames, 2304},
    {"Ogg, audio on the page of its last header", oStream, &OggAudioOnTheHeaderPage, BASS_OK, pToneLike, 66150, &OggHeadersOnPagesOfTheirOwn},
    {"Ogg, one packet of audio on the page of its last header", oStream, &OggOnePacketOnTheHeaderPage, BASS_OK, pToneLike, 66150, &OggHeadersOnPagesOfTheirOwn},
    {"Ogg, two packets of audio on the page of its last header", oStream, &OggTwoPacketsOnTheHeaderPage, BASS_OK, pToneLike, 66150, &OggHeadersOnPagesOfTheirOwn},
    {"Ogg, chained, audio on the pages of the last headers", oStream, &OggChainedAudioOnTheHeaderPages, BASS_OK, pToneLike, 66150, &OggChainedHeadersOnPagesOfTheirOwn},
    {"Ogg, chained, one packet of audio on the second one's last header page", oStream, &OggChainedOnePacketOnTheSecondHeaderPage, BASS_OK, pToneLike, 66150, &OggChainedHeadersOnPagesOfTheirOwn},
    {"WAV holding MP3 (format tag 0x55)", oStream, &WavHoldingMp3, BASS_OK, pSong},
    {"WAV holding MP3 whose data is no MPEG audio", oStream, &WavHoldingNoMp3, BASS_ERROR_FILEFORM},
    {"WAV, data chunk before the format chunk", oStream, &WavDataFirst, BASS_OK, pTone, 22050},
    {"WAV, block align and byte rate 0", oStream, &WavAlignZero, BASS_OK, pTone, 22050},
    {"MP3 after 200 KiB of zeros", oStream, &Mp3AfterZeros, BASS_OK, pSong},
    {"MP3 after 300 KiB of junk", oStream, &Mp3AfterJunk, BASS_OK, pSong},
    {"MP3 of one frame", oStream, &Mp3OneFrame, BASS_OK, pFrames, 1152},
    {"MP3 of two frames and part of the next", oStream, &Mp3TwoFramesCut, BASS_OK, pFrames, 2304},
    {"MP3 of three frames and part of the next", oStream, &Mp3ThreeFramesCut, BASS_OK, pFrames, 3456},
    // What follows the audio costs little to open however large it is:
    // zeros (an APE item with no key) and text without a zero byte (a key
    // that never ends) are refused as a tag within a key's length, not read
    // through.
    {"MP3, then 4 GiB of sparse zeros", oStream, &Mp3ThenSparseZeros, BASS_OK, pSong, 0, nullptr, 4 << 20},
    {"MP3, then 8 MB of base64 text", oStream, &Mp3ThenBase64, BASS_OK, pSong, 0, nullptr, 4 << 20},
    {"MPEG Layer I, silent at first", oStream, &LayerISilentThenSound, BASS_OK, pFrames, 60 * 384},
    {"MPEG Layer I from an encoder", oStream, &LayerIFromAnEncoder, BASS_OK, pFrames, 116 * 384},
    {"MPEG Layer I of two frames", oStream, &LayerIOfTwoFrames, BASS_OK, pFrames, 2 * 384},
    {"MPEG Layer I of seven frames", oStream, &LayerIOfSevenFrames, BASS_OK, pFrames, 7 * 384},
    {"MPEG Layer I after 500 silent frames", oStream, &LayerIAfterSilence, BASS_OK, pFrames, 616 * 384},
    {"MPEG Layer I after an ID3v2 tag with a footer", oStream, &LayerIAfterAnId3v2WithAFooter, BASS_OK, pFrames, 30 * 384},
    {"stream call, code with Layer I headers in step", oStream, &CodeLikeLayerI, BASS_ERROR_FILEFORM},
    {"stream call, Layer I headers over nothing", oStream, &SilentLayerIRun, BASS_ERROR_FILEFORM},
    {"stream call, Layer I frames amid other bytes", oStream, &LayerIAmidOtherBytes, BASS_ERROR_FILEFORM},
    {"stream call, five Layer I frames, then other bytes", oStream, +[] { return mf::WriteBytes("five_then.bin", Cat(Mp1Bytes(Sweep(1.0), 5), Junk(5000, 15))); }, BASS_ERROR_FILEFORM},
    {"stream call, a static library with a Layer I-like run", oStream, &LibraryWithALayerIRun, BASS_ERROR_FILEFORM},
    {"stream call, a file whose end reads as one frame", oStream, &EndsLikeAFrame, BASS_ERROR_FILEFORM},
    {"stream call, a table of Layer II headers", oStream, &TableLikeLayerII, BASS_ERROR_FILEFORM},
    {"stream call, pixels that read as MPEG 2.5 Layer II", oStream, &CursorLikeMpeg25, BASS_ERROR_FILEFORM},
};
// clang-format on

// The last frame of Heard with sound in it (louder than -50 dBFS), or -1.
int64_t LastSound(const std::vector<int16_t>& heard) {
  for (size_t i = heard.size() / 2; i-- > 0;)
    if (std::abs(heard[2 * i]) > 100 || std::abs(heard[2 * i + 1]) > 100)
      return static_cast<int64_t>(i);
  return -1;
}

// Every open call answers what cannot be read with an error and goes on; the
// WAV and Ogg forms people have open, or answer clearly why not; the stream
// call takes a file for MPEG audio only when its frames chain, and then plays
// the frames of its first stream with the encoder's delay trimmed; and a
// channel's length is what it plays, to the end and no further.
TEST_F(LibraryTest, OpenCallsAnswerTheFilesPeopleHave) {
  StartDevice();
  BASS_SetGlobalVolumes(-1, -1, 100);
  ASSERT_GT(SongSound().size(), 44100u * 2) << "the song as libmpg123 decodes it";
  ASSERT_EQ(JoinedSound().size() / 2, JoinedLength())
      << "libmpg123 gives two MP3s joined without tags between their parts' lengths";
  ASSERT_GT(LayerIEncoderSnrDb(), 25)
      << "the Layer I encoder's frames decode to what they were made of";
  mf::TFifoWatch watch({AFifo()});
  for (const TOpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.Name);
    const std::string path = c.Make();
    const int64_t read = mf::ReadCount("rchar:");
    const BASS_DWORD h = OpenWith(c.Open, path);
    const int32_t error = BASS_ErrorGetCode();
    if (c.Error != BASS_OK) {
      EXPECT_EQ(h, 0u);
      EXPECT_EQ(error, c.Error);
      continue;
    }
    ASSERT_NE(h, 0u) << error;
    if (c.MostRead > 0 && read >= 0) {
      EXPECT_LT(mf::ReadCount("rchar:") - read, c.MostRead) << "bytes read to open";
    }
    const BASS_QWORD frameBytes = FrameBytes(h);
    const uint64_t length = LengthWith(c.Open, h) / frameBytes;
    const bool tone = c.Plays == pTone || c.Plays == pToneLike;
    if (tone || c.Plays == pFrames) {
      EXPECT_EQ(length, c.Frames);
    }
    if (!tone) {
      EXPECT_EQ(BASS_ChannelGetFlags(h), 0u) << "the song's 44.1 kHz stereo";
    }
    BASS_DWORD rate = 0;
    ASSERT_TRUE(BASS_ChannelGetAttributes(h, &rate, nullptr, nullptr));
    ASSERT_TRUE(PlayWith(c.Open, h));
    std::vector<int16_t> heard = HearToEnd(h);
    EXPECT_EQ(BASS_ChannelGetPosition(h) / frameBytes, length) << "the length is what plays";
    const std::vector<int16_t>& song = SongSound();
    const uint64_t songLength = song.size() / 2;
    if (tone) {
      // Heard at the device's rate: the tone goes on to the end, and
      // nothing follows it.
      const int64_t end = static_cast<int64_t>(length * HeadlessAudioRate / rate);
      EXPECT_GT(LastSound(heard), end - 200);
      EXPECT_LT(LastSound(heard), end);
    } else {
      // The song's rate is the device's: heard as it was decoded.
      ASSERT_GE(heard.size(), length * 2);
      heard.resize(length * 2);
    }
    switch (c.Plays) {
      case pSong:
        EXPECT_EQ(length, songLength);
        EXPECT_EQ(heard, song);
        break;
      case pSongLength:
        EXPECT_EQ(length, songLength);
        break;
      case pSongStart:
        ASSERT_LT(length, songLength);
        EXPECT_TRUE(std::equal(heard.begin(), heard.end(), song.begin()));
        break;
      case pSongAndMore:
        ASSERT_GT(length, 2 * songLength);
        EXPECT_TRUE(std::equal(song.begin(), song.end(), heard.begin()));
        break;
      case pFrames:
        EXPECT_EQ(heard, mf::DecodeMp3(path, 0, c.Frames, true));
        break;
      case pJoined:
        EXPECT_EQ(length, JoinedLength());
        EXPECT_EQ(heard, JoinedSound());
        break;
      case pToneLike:
        ASSERT_GE(heard.size(), length * 2);
        heard.resize(length * 2);
        EXPECT_EQ(heard, HearFile(c.Like()));
        break;
      case pTone:
        break;
    }
    EXPECT_TRUE(FreeWith(c.Open, h));
  }
  EXPECT_FALSE(watch.Rescued()) << "an open call waited on a FIFO";
}

// MPEG-1 Layer II audio of the samples from libavcodec's encoder, frame
// after frame as an .mp2 file holds them; empty without the encoder.
std::vector<uint8_t> Mp2Bytes(const std::vector<int16_t>& stereo) {
  std::vector<uint8_t> out;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (ctx && frame && pkt) {
    ctx->sample_rate = 44100;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&ctx->ch_layout, 2);
    ctx->bit_rate = 192000;
  }
  if (ctx && frame && pkt && avcodec_open2(ctx, codec, nullptr) >= 0) {
    const auto drain = [&] {
      while (avcodec_receive_packet(ctx, pkt) == 0) {
        out.insert(out.end(), pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
      }
    };
    const auto step = static_cast<size_t>(ctx->frame_size);
    for (size_t at = 0; at + step <= stereo.size() / 2; at += step) {
      frame->nb_samples = ctx->frame_size;
      frame->format = ctx->sample_fmt;
      frame->sample_rate = ctx->sample_rate;
      if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0 ||
          av_frame_get_buffer(frame, 0) < 0)
        break;
      std::memcpy(frame->data[0], &stereo[2 * at], step * 4);
      const int sent = avcodec_send_frame(ctx, frame);
      av_frame_unref(frame);
      if (sent < 0) break;
      drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

// A WAV that holds MPEG audio plays the very frames of the MPEG file inside
// it, for either format tag, and with a data size of 0 (a writer that
// streamed the file) to the end of the file.
TEST_F(LibraryTest, WavsHoldingMpegPlayTheFramesOfTheBareFile) {
  StartDevice();
  BASS_SetGlobalVolumes(-1, -1, 100);
  const std::vector<int16_t> sweep = Sweep(1.5);
  const std::vector<uint8_t> cbr =
      EncodeMp3(sweep, TMusicTheme{"wrap.mp3", "wrap", 120, 1, 0, false, 0}, 128);
  const std::vector<uint8_t> mp2 = Mp2Bytes(sweep);
  ASSERT_GT(mp2.size(), 10000u) << "libavcodec's MP2 encoder";
  std::vector<uint8_t> streamed = mf::Riff({{"fmt ", mf::MpegFormat(0x55)}, {"data", cbr}});
  std::fill(streamed.end() - static_cast<ptrdiff_t>(cbr.size()) - 4,
            streamed.end() - static_cast<ptrdiff_t>(cbr.size()), 0);
  const struct {
    const char* Name;
    std::vector<uint8_t> Bare, Wav;
  } cases[] = {
      {"MP3 with tags and a LAME header, tag 0x55", Song(), WavAroundMpeg(Song(), 0x55)},
      {"MP3 at a constant rate, data size 0", cbr, streamed},
      {"MPEG-1 Layer II, tag 0x50", mp2, WavAroundMpeg(mp2, 0x50)},
      {"MPEG-1 Layer I, tag 0x50", Mp1Bytes(sweep, 200), WavAroundMpeg(Mp1Bytes(sweep, 200), 0x50)},
  };
  // The frames heard from a file, from its start to its end.
  const auto play = [&](const std::string& path) {
    const HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
    EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
    const BASS_QWORD length = BASS_StreamGetLength(h) / 4;
    EXPECT_TRUE(BASS_StreamPlay(h, FALSE, 0));
    std::vector<int16_t> heard = HearToEnd(h);
    EXPECT_EQ(BASS_ChannelGetPosition(h) / 4, length) << "the length is what plays";
    heard.resize(length * 2);
    BASS_StreamFree(h);
    return heard;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<int16_t> bare = play(mf::WriteBytes("bare.mpg", c.Bare));
    const std::vector<int16_t> wrapped = play(mf::WriteBytes("wrapped.wav", c.Wav));
    EXPECT_GT(bare.size(), 44100u * 2);
    EXPECT_EQ(wrapped, bare);
  }
}

// A LAME file lasts exactly what was encoded, at a constant or a variable
// bit rate, with or without a CRC after each frame header (which moves the
// frame's side information, but not where LAME puts its header), and plays
// as libmpg123 alone decodes it.
TEST_F(LibraryTest, LameFilesLastWhatWasEncoded) {
  StartDevice();
  BASS_SetGlobalVolumes(-1, -1, 100);
  const std::vector<int16_t> sweep = Sweep(1.5);
  const uint64_t frames = sweep.size() / 2;
  const TMusicTheme theme{"lame.mp3", "lame", 120, 1, 0, false, 0};
  const struct {
    const char* Name;
    TMp3Form Form;
  } cases[] = {
      {"variable rate", {}},
      {"variable rate, CRC", {0, false, true}},
      {"constant rate, Info frame", {128, true, false}},
      {"constant rate, Info frame, CRC", {128, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = mf::WriteBytes("lame.mp3", EncodeMp3(sweep, theme, c.Form));
    const HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_StreamGetLength(h) / 4, frames);
    ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
    std::vector<int16_t> heard = HearToEnd(h);
    EXPECT_EQ(BASS_ChannelGetPosition(h) / 4, frames);
    heard.resize(frames * 2);
    EXPECT_EQ(heard, mf::DecodeMp3(path, 0, frames));
    BASS_StreamFree(h);
  }
}

// A file overwritten in place (with zeros, or from its start by another
// file), or cut to nothing (a WAV: below the play position, its header kept), under a playing
// channel ends the channel at once, whether it plays on
// or is sought first: what is left of the file is not searched for audio (for a long file, minutes
// inside the library's lock). Each row runs on a short file and on a long one. What the change
// costs, the bytes read from it to the channel's end, must not grow with the file, and what the
// channel is handed after it (a DSP counts it) stays within what the reader's rule allows
// (audiolib/decoder.h): nothing from WAV and Ogg Vorbis, the frame being decoded from MPEG, the
// packet being decoded from WMA; a file overwritten only past what was read plays up to the zeros
// and ends there, and a WAV cut past what was read plays all it has up to the cut.
TEST_F(LibraryTest, AFileOverwrittenUnderAPlayingChannelEndsIt) {
  StartDevice();
  const auto repeat = [](const std::vector<uint8_t>& one, int times) {
    std::vector<uint8_t> all;
    all.reserve(one.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) all.insert(all.end(), one.begin(), one.end());
    return all;
  };
  // Short files, and long ones of a few megabytes more.
  const std::vector<uint8_t> mp3 = repeat(Song(), 12), longMp3 = repeat(Song(), 600);
  const std::vector<uint8_t> wavMp3 = WavAroundMpeg(mp3, 0x55);
  const std::vector<uint8_t> longWavMp3 = WavAroundMpeg(longMp3, 0x55);
  const std::vector<uint8_t> wav = mf::WavBytes(mf::Tone(2, 440));
  const std::vector<uint8_t> longWav = mf::WavBytes(mf::Tone(45, 440));
  const std::vector<uint8_t> ogg = mf::OggBytes(10, {}), longOgg = mf::LongOggBytes(60);
  const std::vector<uint8_t> wma = WmaBytes(1), longWma = WmaBytes(60);
  // One WMA packet of these files: a superframe of 2,048 frames at 44.1 kHz.
  constexpr uint64_t kWmaPacket = 2048;
  constexpr uint64_t kMpegFrame = 1152;
  // What a change may cost more on a long file than on a short one, where
  // what is left may be less than the readers' bounds: a search of all that
  // the long files add would read four times as much.
  constexpr int64_t kSlack = 3 << 19;
  // The same music at another bit rate, whose packets lie elsewhere.
  const std::vector<uint8_t> otherWma = [] {
    TWmaSpec spec;
    spec.Seconds = 10;
    spec.BitRate = 64000;
    const std::string path = mf::TempDir() + "/other.wma";
    EXPECT_TRUE(WriteWmaFile(path, spec, 30));
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
  }();
  // WAVs as tools write them, with a list of names: before the data, or
  // (long, as with a cover) before it so that the data's tag lies past the
  // first KiB.
  const auto named = [](const std::vector<uint8_t>& Plain, size_t Bytes) {
    const std::vector<uint8_t> fmt(Plain.begin() + 20, Plain.begin() + 36);
    const std::vector<uint8_t> samples(Plain.begin() + 44, Plain.end());
    return mf::Riff(
        {{"fmt ", fmt}, {"LIST", Cat({'I', 'N', 'F', 'O'}, Junk(Bytes, 14))}, {"data", samples}});
  };
  const std::vector<uint8_t> namedOver = named(wav, 64);
  const std::vector<uint8_t> namedWav = named(wav, 2048), longNamedWav = named(longWav, 2048);
  const std::vector<uint8_t> mp3Start(Song().begin(), Song().begin() + 1024);
  // Overwritten with zeros, cut to nothing, overwritten past what was read,
  // from the middle of the short file on, with zeros or with the same part
  // of the row's other file (that plays, and the reader must find for
  // itself that what follows is no longer what it opened), or overwritten
  // from its start by the row's other file.
  // A WAV may also be cut short with its header kept: below the play
  // position, or past what was read (it then plays to the cut).
  enum TChange { cZeros, cCut, cLater, cOther, cCutBelow, cCutLater };
  constexpr uint64_t kToTheMiddle = 5 * 44100;
  const struct {
    const char* Name;
    const std::vector<uint8_t>&Short, &Long;
    bool Seek;
    TOpen Open;
    TChange Change;
    uint64_t MostAfter;                           // frames handed on after the change
    const std::vector<uint8_t>* Other = nullptr;  // what cOther and cLater write over it
  } cases[] = {
      {"WAV, cut below the play position, its header kept, playing on", wav, longWav, false,
       oStream, cCutBelow, 0},
      {"WAV, cut past what was read, playing on to the cut", wav, longWav, false, oStream,
       cCutLater, kToTheMiddle},
      {"MP3, sought and played again", mp3, longMp3, true, oStream, cZeros, 0},
      {"MP3, playing on", mp3, longMp3, false, oStream, cZeros, kMpegFrame},
      {"MP3, cut to nothing, playing on", mp3, longMp3, false, oStream, cCut, kMpegFrame},
      {"WAV holding MP3, sought and played again", wavMp3, longWavMp3, true, oStream, cZeros, 0},
      {"WAV, playing on", wav, longWav, false, oStream, cZeros, 0},
      {"WAV, cut to nothing, playing on", wav, longWav, false, oStream, cCut, 0},
      {"Ogg Vorbis, playing on", ogg, longOgg, false, oStream, cZeros, 0},
      {"Ogg Vorbis, sought and played again", ogg, longOgg, true, oStream, cZeros, 0},
      {"Ogg Vorbis, cut to nothing, playing on", ogg, longOgg, false, oStream, cCut, 0},
      {"Ogg Vorbis, overwritten past what was read", ogg, longOgg, false, oStream, cLater,
       kToTheMiddle},
      {"WMA, playing on", wma, longWma, false, oWma, cZeros, kWmaPacket},
      {"WMA, sought and played again", wma, longWma, true, oWma, cZeros, 0},
      {"WMA, cut to nothing, playing on", wma, longWma, false, oWma, cCut, kWmaPacket},
      {"WMA, cut to nothing, sought and played again", wma, longWma, true, oWma, cCut, 0},
      {"WMA, overwritten past what was read", wma, longWma, false, oWma, cLater, kToTheMiddle},
      {"WMA, overwritten past what was read by another whose packets lie elsewhere", wma, longWma,
       false, oWma, cLater, kToTheMiddle, &otherWma},
      {"WMA overwritten by another, playing on", wma, longWma, false, oWma, cOther, kWmaPacket,
       &otherWma},
      {"WAV overwritten by another whose data lies elsewhere, playing on", wav, longWav, false,
       oStream, cOther, 0, &namedOver},
      {"WAV whose first KiB an MP3 being written over it has reached, playing on", namedWav,
       longNamedWav, false, oStream, cOther, 0, &mp3Start},
  };
  // Where a WAV is cut with its header (44 bytes) kept: 100 frames in, or
  // at its second second, on a frame.
  const auto CutAt = [](TChange change) -> uint64_t {
    return 44 + 4 * (change == cCutBelow ? 100 : 44100);
  };
  std::atomic<uint64_t> handed{0};  // bytes, on whichever thread feeds
  const DSPPROC count = [](HDSP, BASS_DWORD, void*, BASS_DWORD length, void* user) {
    *static_cast<std::atomic<uint64_t>*>(user) += length;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_GT(c.Long.size(), c.Short.size() + 4 * kSlack);
    int64_t work[2] = {};
    for (const bool isLong : {false, true}) {
      SCOPED_TRACE(isLong ? "long" : "short");
      const std::vector<uint8_t>& bytes = isLong ? c.Long : c.Short;
      const std::string path = mf::WriteBytes("overwritten", bytes);
      const HSTREAM h = OpenWith(c.Open, path);
      ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
      const BASS_QWORD length = BASS_StreamGetLength(h);
      const uint64_t start = handed;
      TSyncLog log;
      ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &TSyncLog::Proc, &log), 0u);
      ASSERT_NE(BASS_ChannelSetDSP(h, count, &handed), 0u);
      ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
      Advance(500);
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      if (c.Change == cCut) {
        ASSERT_EQ(::ftruncate(fd, 0), 0);
      } else if (c.Change == cCutBelow || c.Change == cCutLater) {
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(CutAt(c.Change))), 0);
      } else if (c.Change == cOther) {
        ASSERT_EQ(::pwrite(fd, c.Other->data(), c.Other->size(), 0),
                  static_cast<ssize_t>(c.Other->size()));
      } else {
        const size_t from = c.Change == cLater ? c.Short.size() / 2 : 0;
        std::vector<uint8_t> over(bytes.size() - from, 0);
        if (c.Other) {
          ASSERT_GT(c.Other->size(), from);
          over.assign(
              c.Other->begin() + static_cast<ptrdiff_t>(from),
              c.Other->begin() + static_cast<ptrdiff_t>(std::min(c.Other->size(), bytes.size())));
        }
        ASSERT_EQ(::pwrite(fd, over.data(), over.size(), static_cast<off_t>(from)),
                  static_cast<ssize_t>(over.size()));
      }
      ::close(fd);

      const uint64_t before = handed;
      const uint64_t fed = (before - start) / FrameBytes(h);
      const int64_t calls = mf::ReadCount("syscr:"), read = mf::ReadCount("rchar:");
      if (c.Seek) {
        BASS_ChannelSetPosition(h, length / 2 / 4 * 4);  // either answer will do
        BASS_StreamPlay(h, FALSE, 0);
      }
      Advance(6000);
      if (calls >= 0) {
        // (A channel that plays on to the change reads as it plays.)
        if (c.Change != cLater) {
          EXPECT_LT(mf::ReadCount("syscr:") - calls, 100) << "reads of what the change left";
        }
        work[isLong] = mf::ReadCount("rchar:") - read;
      }
      EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
      EXPECT_EQ(log.Count, 1);
      EXPECT_LE((handed - before) / FrameBytes(h), c.MostAfter) << "frames handed on after";
      if (c.Change == cCutLater) {
        // What lies before the cut, all of it.
        EXPECT_EQ((handed - before) / FrameBytes(h), (CutAt(c.Change) - 44) / 4 - fed);
      }
      EXPECT_TRUE(BASS_StreamFree(h));
    }
    EXPECT_LT(work[1], work[0] + kSlack)
        << "bytes read: " << work[0] << " from the short file, " << work[1] << " from the long one";
  }
}

// The file check ends a channel only where the bytes it read have changed,
// and the length is what plays. A file touched, renamed, unlinked, replaced
// under its name (another moved over it, or the symlink it was opened by
// turned to another), written again with the same bytes, grown at its end
// or still being recorded plays on to its length; so does an Ogg Vorbis
// file with more than the longest page (65,310 bytes) of other data between
// its links, played through or sought into its second link.
// Beside them, the same files overwritten under the channel end it at once
// (within the reader's rule, audiolib/decoder.h), the chained file whose
// second link is overwritten ends with its first, and other data inside an
// Ogg Vorbis file's one link, where the open never looked, ends it there.
TEST_F(LibraryTest, TheFileCheckEndsAChannelOnlyWhereWhatItReadChanged) {
  StartDevice();
  std::vector<uint8_t> mp3;
  for (int i = 0; i < 6; ++i) mp3.insert(mp3.end(), Song().begin(), Song().end());
  // Two links of 3 s (132,300 frames each) with a tag between them.
  const std::vector<uint8_t> part = mf::OggBytes(3, {}, 44100, 2, 1);
  const std::vector<uint8_t> junk = Junk(100000, 56);
  const std::vector<uint8_t> chained = Cat(Cat(part, junk), mf::OggBytes(3, {}, 44100, 2, 2));
  constexpr uint64_t kPart = 3 * 44100;
  // One link with other data inside it, at a page in its middle, which the
  // open never reads: it plays to that data, what the pages before it hold.
  const std::vector<uint8_t> ogg = mf::OggBytes(10, {});
  const uint8_t capture[] = {'O', 'g', 'g', 'S'};
  const auto tear = std::search(ogg.begin() + static_cast<ptrdiff_t>(ogg.size() / 2), ogg.end(),
                                std::begin(capture), std::end(capture));
  const std::vector<uint8_t> torn = [&] {
    std::vector<uint8_t> v(ogg.begin(), tear);
    v.insert(v.end(), junk.begin(), junk.end());
    v.insert(v.end(), tear, ogg.end());
    return v;
  }();
  const int64_t beforeTheTear = [&] {
    int64_t granule = 0;
    for (auto page = std::search(ogg.begin(), tear, std::begin(capture), std::end(capture));
         page != tear; page = std::search(page + 4, tear, std::begin(capture), std::end(capture))) {
      int64_t g = 0;
      for (int i = 7; i >= 0; --i) g = g << 8 | page[6 + i];
      if (g >= 0) granule = g;
    }
    return granule;
  }();
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    TOpen Open;
    uint64_t MostAfter;  // frames handed on after a change that ends the channel
  } kinds[] = {
      {"Ogg Vorbis", ogg, oStream, 0},
      {"WMA", WmaBytes(1), oWma, 2048},
      {"WAV", mf::WavBytes(mf::Tone(4, 440)), oStream, 0},
      {"MP3", mp3, oStream, 1152},
      {"chained Ogg Vorbis, other data between the links", chained, oStream, 0},
      {"Ogg Vorbis, other data inside its one link", torn, oStream, 0},
  };
  enum TKind { kOgg, kWma, kWav, kMp3, kChained, kTorn };
  enum TChange {
    cNone,
    cTouch,
    cRename,
    cUnlink,
    cMovedOver,
    cRetargeted,
    cSameBytes,
    cAppended,
    cRecording,
    cZeros,
    cCut,
    cSecondLinkZeros
  };
  // What is heard: the whole length, what the reader's rule lets through
  // after the change, or so many frames.
  constexpr int64_t kAll = -1, kEndsAtOnce = -2;
  const struct {
    TKind Kind;
    TChange Change;
    int64_t Heard;
    bool SeekIntoSecond = false;  // to the middle of the chained file's second link first
  } cases[] = {
      {kOgg, cTouch, kAll},
      {kOgg, cRename, kAll},
      {kOgg, cUnlink, kAll},
      {kOgg, cMovedOver, kAll},
      {kOgg, cRetargeted, kAll},
      {kOgg, cSameBytes, kAll},
      {kOgg, cAppended, kAll},
      {kOgg, cRecording, kAll},
      {kOgg, cZeros, kEndsAtOnce},
      {kOgg, cCut, kEndsAtOnce},
      {kWma, cTouch, kAll},
      {kWma, cRename, kAll},
      {kWma, cUnlink, kAll},
      {kWma, cMovedOver, kAll},
      {kWma, cRetargeted, kAll},
      {kWma, cSameBytes, kAll},
      {kWma, cAppended, kAll},
      {kWma, cZeros, kEndsAtOnce},
      {kWma, cCut, kEndsAtOnce},
      {kWav, cTouch, kAll},
      {kWav, cUnlink, kAll},
      {kWav, cMovedOver, kAll},
      {kWav, cSameBytes, kAll},
      {kWav, cAppended, kAll},
      {kWav, cRecording, kAll},
      {kWav, cZeros, kEndsAtOnce},
      {kMp3, cTouch, kAll},
      {kMp3, cUnlink, kAll},
      {kMp3, cMovedOver, kAll},
      {kMp3, cSameBytes, kAll},
      {kMp3, cAppended, kAll},
      {kMp3, cRecording, kAll},
      {kMp3, cZeros, kEndsAtOnce},
      {kChained, cNone, kAll},
      {kChained, cNone, kAll, true},
      {kChained, cTouch, kAll},
      {kChained, cSameBytes, kAll},
      {kChained, cSecondLinkZeros, static_cast<int64_t>(kPart)},
      {kChained, cZeros, kEndsAtOnce},
      {kTorn, cNone, beforeTheTear},
      {kTorn, cZeros, kEndsAtOnce},
  };
  const char* const changes[] = {"left alone",
                                 "touched",
                                 "renamed",
                                 "unlinked",
                                 "another moved over its name",
                                 "its symlink turned to another",
                                 "the same bytes written again",
                                 "grown at its end",
                                 "still being recorded",
                                 "overwritten with zeros",
                                 "cut to nothing",
                                 "its second link overwritten with zeros"};
  std::atomic<uint64_t> handed{0};  // bytes, on whichever thread feeds
  const DSPPROC count = [](HDSP, BASS_DWORD, void*, BASS_DWORD length, void* user) {
    *static_cast<std::atomic<uint64_t>*>(user) += length;
  };
  const std::string dir = mf::TempDir();
  for (const auto& c : cases) {
    const auto& kind = kinds[c.Kind];
    SCOPED_TRACE(std::string(kind.Name) + ", " + changes[c.Change] +
                 (c.SeekIntoSecond ? ", sought into the second link" : ""));
    const std::string path = dir + "/checked", link = dir + "/checked-link";
    std::filesystem::remove(path);
    std::filesystem::remove(link);
    // A file being recorded holds the first part of its bytes when opened.
    const size_t first = c.Change == cRecording ? kind.Bytes.size() * 3 / 5 : kind.Bytes.size();
    mf::WriteBytes("checked", {kind.Bytes.begin(), kind.Bytes.begin() + first});
    std::filesystem::create_symlink(path, link);
    const HSTREAM h = OpenWith(kind.Open, c.Change == cRetargeted ? link : path);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    const BASS_QWORD length = BASS_StreamGetLength(h);
    TSyncLog log;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &TSyncLog::Proc, &log), 0u);
    handed = 0;
    ASSERT_NE(BASS_ChannelSetDSP(h, count, &handed), 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
    Advance(500);
    uint64_t skipped = 0;  // frames a seek passed over
    if (c.SeekIntoSecond) {
      const uint64_t at = kPart + kPart / 2;
      skipped = at - handed / FrameBytes(h);
      ASSERT_TRUE(BASS_ChannelSetPosition(h, at * FrameBytes(h))) << BASS_ErrorGetCode();
      ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
    }
    const auto write = [&](const std::vector<uint8_t>& bytes, off_t at, int flags = 0) {
      const int fd = ::open(path.c_str(), O_WRONLY | flags);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(flags & O_APPEND ? ::write(fd, bytes.data(), bytes.size())
                                 : ::pwrite(fd, bytes.data(), bytes.size(), at),
                static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    };
    switch (c.Change) {
      case cNone:
      case cRecording:
        break;
      case cTouch:
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
        break;
      case cRename:
        std::filesystem::rename(path, path + "-moved");
        break;
      case cUnlink:
        std::filesystem::remove(path);
        break;
      case cMovedOver:
        mf::WriteBytes("checked-other", Junk(kind.Bytes.size(), 7));
        std::filesystem::rename(dir + "/checked-other", path);
        break;
      case cRetargeted:
        mf::WriteBytes("checked-other", Junk(kind.Bytes.size(), 7));
        std::filesystem::remove(link);
        std::filesystem::create_symlink(dir + "/checked-other", link);
        break;
      case cSameBytes:
        write(kind.Bytes, 0);
        break;
      case cAppended:
        write(Junk(300000, 9), 0, O_APPEND);
        break;
      case cZeros:
        write(std::vector<uint8_t>(kind.Bytes.size(), 0), 0);
        break;
      case cCut:
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        break;
      case cSecondLinkZeros:
        write(std::vector<uint8_t>(kind.Bytes.size() - part.size() - junk.size(), 0),
              static_cast<off_t>(part.size() + junk.size()));
        break;
    }
    const uint64_t before = handed;
    // The recording goes on while the channel plays.
    for (size_t at = first; at < kind.Bytes.size();) {
      const size_t n = std::min<size_t>(kind.Bytes.size() - at, 20000);
      write({kind.Bytes.begin() + static_cast<ptrdiff_t>(at),
             kind.Bytes.begin() + static_cast<ptrdiff_t>(at + n)},
            0, O_APPEND);
      at += n;
      Advance(100);
    }
    HearToEnd(h);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(log.Count, 1);
    const uint64_t frames = handed / FrameBytes(h) + skipped;
    if (c.Heard == kAll) {
      EXPECT_EQ(frames * FrameBytes(h), length) << "frames heard";
      EXPECT_EQ(BASS_ChannelGetPosition(h), length);
    } else if (c.Heard == kEndsAtOnce) {
      EXPECT_LE((handed - before) / FrameBytes(h), kind.MostAfter) << "frames handed on after";
    } else {
      EXPECT_EQ(frames, static_cast<uint64_t>(c.Heard)) << "frames heard";
    }
    EXPECT_TRUE(BASS_StreamFree(h));
  }
}

// The file check re-reads at most once for each read of the file, and the
// file is read in blocks: a file whose times have stayed as they are for
// longer than a file system's grain, on the library's clock, is read in few
// calls from the open to its end, not one or two for each decoded block, and
// its bytes about once (WMA twice: its open walks the file's packets), also
// when it is dated ahead of the clock. Beside it, the same files overwritten
// under the channel still end it at once, touched ones still play to the end,
// and a write through a mapping, which leaves the times as they were, ends
// the channel at once when it comes within that grain of a change of the
// times the check saw.
TEST_F(LibraryTest, TheFileCheckReadsAPlayedFileAboutOnce) {
  StartDevice();
  if (mf::ReadCount("syscr:") < 0) GTEST_SKIP() << "the kernel keeps no read counts";
  enum TChange { cNone, cDatedAhead, cTouch, cZeros, cMappedAfterATouch };
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    TOpen Open;
    TChange Change;
    uint64_t MostAfter;  // frames handed on after the change, where it ends the channel
  } cases[] = {
      {"Ogg Vorbis, left alone", mf::LongOggBytes(1, 0.1), oStream, cNone, 0},
      {"Ogg Vorbis, dated a day ahead", mf::LongOggBytes(1, 0.1), oStream, cDatedAhead, 0},
      {"Ogg Vorbis, touched", mf::LongOggBytes(1, 0.1), oStream, cTouch, 0},
      {"Ogg Vorbis, overwritten with zeros", mf::LongOggBytes(1, 0.1), oStream, cZeros, 0},
      {"Ogg Vorbis, touched, then overwritten through a mapping", mf::LongOggBytes(1, 0.1), oStream,
       cMappedAfterATouch, 0},
      {"WMA, left alone", WmaBytes(6), oWma, cNone, 0},
      {"WMA, dated a day ahead", WmaBytes(6), oWma, cDatedAhead, 0},
      {"WMA, touched", WmaBytes(6), oWma, cTouch, 0},
      {"WMA, overwritten with zeros", WmaBytes(6), oWma, cZeros, 2048},
      {"WMA, touched, then overwritten through a mapping", WmaBytes(6), oWma, cMappedAfterATouch,
       2048},
  };
  std::atomic<uint64_t> handed{0};  // bytes, on whichever thread feeds
  const DSPPROC count = [](HDSP, BASS_DWORD, void*, BASS_DWORD length, void* user) {
    *static_cast<std::atomic<uint64_t>*>(user) += length;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.Name);
    const std::string path = mf::WriteBytes("settled-" + std::to_string(i), c.Bytes);
    const size_t size = c.Bytes.size();
    if (c.Change == cDatedAhead) {
      timespec ahead[2] = {};
      ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &ahead[0]), 0);
      ahead[0].tv_sec += 86400;
      ahead[1] = ahead[0];
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ahead, 0), 0);
    }
    const int64_t calls = mf::ReadCount("syscr:"), read = mf::ReadCount("rchar:");
    const HSTREAM h = OpenWith(c.Open, path);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    const BASS_QWORD length = BASS_StreamGetLength(h);
    handed = 0;
    ASSERT_NE(BASS_ChannelSetDSP(h, count, &handed), 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
    Advance(500);
    BASS_ChannelIsActive(h);
    if (c.Change == cTouch) {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    } else if (c.Change == cZeros) {
      const std::vector<uint8_t> zeros(size, 0);
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
      ::close(fd);
    }
    uint64_t before = handed;
    if (c.Change == cMappedAfterATouch) {
      // Pages written through a mapping once are written again without the
      // kernel's knowing: the second write leaves the times as they were.
      const int fd = ::open(path.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      ::close(fd);
      ASSERT_NE(map, MAP_FAILED);
      auto* bytes = static_cast<volatile uint8_t*>(map);
      for (size_t at = 0; at < size; ++at) bytes[at] = c.Bytes[at];
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
      Advance(250);
      BASS_ChannelIsActive(h);
      before = handed;
      for (size_t at = 0; at < size; ++at) bytes[at] = 0;
      ::munmap(map, size);
    }
    for (int step = 0; step < 300 && BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; ++step)
      Advance(250);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    if (c.Change == cZeros || c.Change == cMappedAfterATouch) {
      EXPECT_LE((handed - before) / FrameBytes(h), c.MostAfter) << "frames handed on after";
    } else {
      EXPECT_EQ(handed.load(), length) << "bytes heard";
    }
    EXPECT_TRUE(BASS_StreamFree(h));
    if (c.Change == cNone || c.Change == cDatedAhead) {
      const auto bytes = static_cast<int64_t>(size);
      const int64_t readCalls = mf::ReadCount("syscr:") - calls;
      const int64_t bytesRead = mf::ReadCount("rchar:") - read;
      EXPECT_LE(readCalls, bytes / (16 << 10) + 64) << "read calls for " << bytes << " bytes";
      EXPECT_LE(bytesRead, 2 * bytes + (512 << 10)) << "bytes read of " << bytes;
    }
  }
}

// A disk whose reads fail from some place on (a bad sector) is no file that
// ends there, nor one that holds other bytes: a channel plays what lay before
// it and ends. A reader that reads ahead (Ogg Vorbis, WMA) takes such a file
// for lost, as one changed under it: a seek then fails
// (BASS_ERROR_POSITION) rather than hand on what it kept of another place;
// a WAV, read where its samples lie, plays to the failure again from the
// start. A module whose read fails does not load (BASS_ERROR_FILEOPEN).
// Beside them, the same files read whole play every frame and load.
TEST_F(LibraryTest, AFileWhoseReadsFailPlaysWhatLayBeforeAndEnds) {
  StartDevice();
  struct TFailedReads {
    ~TFailedReads() { FailFileReadsFrom(-1); }
  } failedReads;
  const std::vector<uint8_t> ogg = mf::LongOggBytes(0.5, 0.1);
  const std::vector<uint8_t> wav = mf::WavBytes(mf::Tone(20, 440));
  const std::vector<uint8_t> wma = WmaBytes(2);
  const std::vector<uint8_t> mod = mf::ModBytes();
  // The frames the file's bytes before At hold, at most.
  const auto framesBefore = [&](const std::vector<uint8_t>& bytes, size_t at) -> uint64_t {
    if (&bytes == &wav) return (at - 44) / 4;
    if (&bytes == &wma)
      return static_cast<uint64_t>(static_cast<double>(at) / bytes.size() * 20 * 44100) + 2048;
    const uint8_t capture[] = {'O', 'g', 'g', 'S'};
    int64_t granule = 0;
    const auto end = bytes.begin() + static_cast<ptrdiff_t>(at);
    for (auto p = std::search(bytes.begin(), end, std::begin(capture), std::end(capture));
         p + 27 <= end; p = std::search(p + 4, end, std::begin(capture), std::end(capture))) {
      size_t body = 0;
      for (int i = 0; i < p[26]; ++i) body += p[27 + i];
      int64_t g = 0;
      for (int i = 7; i >= 0; --i) g = g << 8 | p[6 + i];
      if (p + 27 + p[26] + static_cast<ptrdiff_t>(body) <= end && g >= 0) granule = g;
    }
    return static_cast<uint64_t>(granule);
  };
  const struct {
    const char* Name;
    const std::vector<uint8_t>& Bytes;
    TOpen Open;
    double FailFrom;  // share of the file; 0: every read succeeds
  } cases[] = {
      {"Ogg Vorbis, read whole", ogg, oStream, 0},
      {"Ogg Vorbis, reads failing from its middle", ogg, oStream, 0.5},
      {"WAV, read whole", wav, oStream, 0},
      {"WAV, reads failing from its middle", wav, oStream, 0.5},
      {"WMA, read whole", wma, oWma, 0},
      {"WMA, reads failing from its middle", wma, oWma, 0.5},
      {"module, read whole", mod, oMusic, 0},
      {"module, reads failing from its middle", mod, oMusic, 0.5},
  };
  std::atomic<uint64_t> handed{0};  // bytes, on whichever thread feeds
  const DSPPROC count = [](HDSP, BASS_DWORD, void*, BASS_DWORD length, void* user) {
    *static_cast<std::atomic<uint64_t>*>(user) += length;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = mf::WriteBytes("failing", c.Bytes);
    const auto from = static_cast<size_t>(static_cast<double>(c.Bytes.size()) * c.FailFrom);
    if (c.Open == oMusic) {
      if (c.FailFrom > 0) FailFileReadsFrom(static_cast<int64_t>(from));
      const HMUSIC m = OpenWith(oMusic, path);
      FailFileReadsFrom(-1);
      if (c.FailFrom > 0) {
        EXPECT_EQ(m, 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
      } else {
        EXPECT_NE(m, 0u) << BASS_ErrorGetCode();
      }
      if (m) BASS_MusicFree(m);
      continue;
    }
    const HSTREAM h = OpenWith(c.Open, path);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    const uint64_t length = BASS_StreamGetLength(h) / FrameBytes(h);
    handed = 0;
    ASSERT_NE(BASS_ChannelSetDSP(h, count, &handed), 0u);
    if (c.FailFrom > 0) FailFileReadsFrom(static_cast<int64_t>(from));
    ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
    HearToEnd(h);
    // Back to the start, and on to where the reads fail again; or, where
    // the reader took the file for lost, nowhere.
    const uint64_t first = handed;
    const bool lost = c.FailFrom > 0 && &c.Bytes != &wav;
    if (lost) {
      EXPECT_FALSE(BASS_ChannelSetPosition(h, 0)) << "sought back into a file taken for lost";
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    } else {
      ASSERT_TRUE(BASS_ChannelSetPosition(h, 0)) << BASS_ErrorGetCode();
      ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
      HearToEnd(h);
    }
    FailFileReadsFrom(-1);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    const uint64_t frames = first / FrameBytes(h), again = (handed - first) / FrameBytes(h);
    if (c.FailFrom > 0) {
      EXPECT_LE(frames, framesBefore(c.Bytes, from)) << "frames heard";
      EXPECT_LE(again, framesBefore(c.Bytes, from)) << "frames heard from the start again";
    } else {
      EXPECT_EQ(frames, length) << "frames heard";
    }
    EXPECT_TRUE(BASS_StreamFree(h));
  }
}

// What one feeding step or one call reads is bounded by a constant and a
// small multiple of what it hands on, whatever the size of the file, of a
// link or of a stretch without pages: the kernel counts the bytes, each
// step and each seek is checked, on the virtual clock. Rows that must play
// every frame (files left alone, chained files with 1 MB and 20 MB of other
// data between their links, played through the boundary or sought into the
// second link) stand beside rows that must end. An Ogg Vorbis file
// overwritten past the read point with its last pages kept, played on and
// then sought into the stretch: the seek fails with BASS_ERROR_POSITION or
// the channel ends at once. A WMA file cut in half under the channel (its
// times left as the cut made them, or put back) and sought past the cut at
// once, before any feeding round has looked at the file, or one whose later
// packets are overwritten with those of its start and sought into them: the
// seek fails with BASS_ERROR_POSITION; sought short of the change, it plays
// on to it and ends. The play that feeds the channel anew after a seek is
// held to the same bound as the steps. The open reads the file about once,
// whatever stretches it holds.
TEST_F(LibraryTest, NoStepOrSeekReadsMoreThanItHandsOn) {
  StartDevice();
  if (mf::ReadCount("rchar:") < 0) GTEST_SKIP() << "the kernel keeps no read counts";
  const std::vector<uint8_t> ogg = mf::LongOggBytes(10, 0.1);
  const auto chained = [](size_t between) {
    return Cat(Cat(mf::OggBytes(4, {}, 44100, 2, 1), Junk(between, 23)),
               mf::OggBytes(4, {}, 44100, 2, 2));
  };
  const std::vector<uint8_t> mb1 = chained(1 << 20), mb20 = chained(20 << 20);
  const std::vector<uint8_t> wma = WmaBytes(60);
  const auto oggOpenBytes = lib_.Get<TBassOggOpenBytes>("BassOggOpenBytes");
  ASSERT_NE(oggOpenBytes, nullptr);
  constexpr uint64_t kLink = 4 * 44100;
  // The bound: this much, and this many bytes read for each byte handed on.
  constexpr int64_t kConstant = 256 << 10, kPerByteHanded = 2;
  enum TChange {
    cNone,
    cZerosKeepingTheEnd,
    cNoiseKeepingTheEnd,
    cCutInHalf,
    cCutInHalfTimesPutBack,
    cPacketsOfItsStartFromFourFifths,
  };
  enum TOutcome {
    eWhole,      // every frame plays (the ones a seek passes over aside)
    eEnds,       // the channel ends before the file does
    eSeekFails,  // the same, and the seek fails with BASS_ERROR_POSITION
  };
  const struct {
    const char* Name;
    const std::vector<uint8_t>& Bytes;
    TOpen Open;
    TChange Change;
    bool PlayOn;    // after the change, until the channel ends by itself
    double SeekTo;  // then, as a share of the length (0: no seek)
    TOutcome Outcome;
    double ChangeAt;  // the share of the file the change begins at
  } cases[] = {
      {"Ogg Vorbis, left alone, played on and sought", ogg, oStream, cNone, false, 0.95, eWhole, 1},
      {"Ogg Vorbis, overwritten with zeros past the read point, its last pages kept", ogg, oStream,
       cZerosKeepingTheEnd, true, 0.6, eEnds, 0.1},
      {"Ogg Vorbis, overwritten with noise past the read point, its last pages kept", ogg, oStream,
       cNoiseKeepingTheEnd, true, 0.6, eEnds, 0.1},
      {"Ogg Vorbis, overwritten past the read point, sought at once", ogg, oStream,
       cZerosKeepingTheEnd, false, 0.6, eEnds, 0.1},
      {"chained Ogg Vorbis, 1 MB between the links, played through", mb1, oStream, cNone, false, 0,
       eWhole, 1},
      {"chained Ogg Vorbis, 1 MB between the links, sought into the second", mb1, oStream, cNone,
       false, 0.75, eWhole, 1},
      {"chained Ogg Vorbis, 20 MB between the links, played through", mb20, oStream, cNone, false,
       0, eWhole, 1},
      {"chained Ogg Vorbis, 20 MB between the links, sought into the second", mb20, oStream, cNone,
       false, 0.75, eWhole, 1},
      {"WMA, left alone, sought", wma, oWma, cNone, false, 0.95, eWhole, 1},
      {"WMA, cut in half, sought past the cut", wma, oWma, cCutInHalf, false, 0.75, eSeekFails,
       0.5},
      {"WMA, cut in half, its times put back, sought past the cut", wma, oWma,
       cCutInHalfTimesPutBack, false, 0.75, eSeekFails, 0.5},
      {"WMA, cut in half, sought short of the cut", wma, oWma, cCutInHalf, false, 0.4, eEnds, 0.5},
      {"WMA, overwritten from four fifths with the packets of its start, sought short of them", wma,
       oWma, cPacketsOfItsStartFromFourFifths, false, 0.75, eEnds, 0.8},
      {"WMA, overwritten from four fifths with the packets of its start, sought into them", wma,
       oWma, cPacketsOfItsStartFromFourFifths, false, 0.85, eSeekFails, 0.8},
  };
  std::atomic<uint64_t> handed{0};  // bytes, on whichever thread feeds
  const DSPPROC count = [](HDSP, BASS_DWORD, void*, BASS_DWORD length, void* user) {
    *static_cast<std::atomic<uint64_t>*>(user) += length;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = mf::WriteBytes("bounded", c.Bytes);
    const int64_t opening = mf::ReadCount("rchar:");
    const HSTREAM h = OpenWith(c.Open, path);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    // The open reads the file about once, other data between links too,
    // and libvorbisfile's own searches through it cost no more reads.
    const auto size = static_cast<int64_t>(c.Bytes.size());
    EXPECT_LE(mf::ReadCount("rchar:") - opening, 2 * size + kConstant) << "bytes read by the open";
    if (c.Open == oStream) {
      EXPECT_LE(static_cast<int64_t>(oggOpenBytes()), 16 * size + kConstant)
          << "bytes libvorbisfile took in as the file opened";
    }
    const uint64_t length = BASS_StreamGetLength(h) / 4;
    if (&c.Bytes == &mb1 || &c.Bytes == &mb20) {
      ASSERT_EQ(length, 2 * kLink);
    }
    handed = 0;
    ASSERT_NE(BASS_ChannelSetDSP(h, count, &handed), 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
    // A call of the library, which feeds the channel what is due first:
    // what it read, against what it handed on.
    const auto bounded = [&](const char* what, const auto& call) {
      const int64_t read = mf::ReadCount("rchar:");
      const uint64_t before = handed;
      const auto result = call();
      const int64_t spent = mf::ReadCount("rchar:") - read;
      const auto given = static_cast<int64_t>(handed - before);
      EXPECT_LE(spent, kConstant + kPerByteHanded * given)
          << "bytes read by " << what << ", which handed on " << given;
      return result;
    };
    // One step of the clock; false once the channel has stopped.
    const auto step = [&] {
      HeadlessAdvance(250);
      const bool playing =
          bounded("a step", [&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; });
      TakeHeadlessAudio();
      return playing;
    };
    ASSERT_TRUE(step());
    ASSERT_TRUE(step());
    if (c.Change == cCutInHalf || c.Change == cCutInHalfTimesPutBack) {
      struct stat before {};
      ASSERT_EQ(::stat(path.c_str(), &before), 0);
      // Inside a packet, as a cut at any byte may be.
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.Bytes.size() / 2 + 1001)), 0);
      if (c.Change == cCutInHalfTimesPutBack) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      }
    } else if (c.Change == cPacketsOfItsStartFromFourFifths) {
      // Whole packets of the muxer's size, from the first on, over those
      // from about four fifths on: the demuxer finds packets there, of other
      // times than the index has.
      constexpr size_t kPacket = 3200;
      const size_t first = WmaFirstPacket(c.Bytes);
      const size_t at = first + (c.Bytes.size() * 4 / 5 - first) / kPacket * kPacket;
      const size_t n = c.Bytes.size() / 10 / kPacket * kPacket;
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, &c.Bytes[first], n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
      ::close(fd);
    } else if (c.Change != cNone) {
      // From a tenth in to the last pages, which stay as they were.
      const uint8_t capture[] = {'O', 'g', 'g', 'S'};
      auto lastPages = c.Bytes.end();
      for (int i = 0; i < 4; ++i)
        lastPages =
            std::find_end(c.Bytes.begin(), lastPages, std::begin(capture), std::end(capture));
      const size_t from = c.Bytes.size() / 10,
                   to = static_cast<size_t>(lastPages - c.Bytes.begin());
      ASSERT_LT(from, to);
      const std::vector<uint8_t> over = c.Change == cZerosKeepingTheEnd
                                            ? std::vector<uint8_t>(to - from, 0)
                                            : Junk(to - from, 31);
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, over.data(), over.size(), static_cast<off_t>(from)),
                static_cast<ssize_t>(over.size()));
      ::close(fd);
    }
    bool playing = true;
    if (c.PlayOn || c.SeekTo == 0) {
      for (int i = 0; i < 1000 && playing; ++i) playing = step();
      EXPECT_FALSE(playing) << "the channel did not end";
    }
    uint64_t passed = 0;  // frames a seek passed over
    if (c.SeekTo > 0) {
      const auto to = static_cast<uint64_t>(static_cast<double>(length) * c.SeekTo);
      passed = to - handed / 4;
      const BASS_BOOL sought =
          bounded("the seek", [&] { return BASS_ChannelSetPosition(h, to * 4); });
      if (c.Outcome == eWhole) {
        ASSERT_TRUE(sought) << BASS_ErrorGetCode();
      } else if (!sought) {
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
      } else {
        EXPECT_NE(c.Outcome, eSeekFails) << "sought where the file no longer holds the frame";
      }
      const uint64_t before = handed;
      // A seek that failed leaves the channel to play on, at most to the
      // change: a few steps of that are checked.
      playing = bounded("the play after the seek", [&] { return BASS_StreamPlay(h, FALSE, 0); }) &&
                step();
      for (int i = 0; i < (sought ? 1000 : 8) && playing; ++i) playing = step();
      if (sought) {
        EXPECT_FALSE(playing) << "the channel did not end";
      }
      // One that answered TRUE past the change ends the channel at once.
      if (c.Outcome != eWhole && sought && c.SeekTo > c.ChangeAt) {
        EXPECT_EQ(handed - before, 0u) << "bytes handed on after the seek";
      }
    }
    if (c.Outcome == eWhole) {
      EXPECT_EQ(handed / 4 + passed, length) << "frames heard";
    } else {
      EXPECT_LT(handed / 4, length) << "frames heard";
    }
    EXPECT_TRUE(BASS_StreamFree(h));
  }
}

// Programs and shared libraries, as every Debian system has them, are no
// format the stream call knows: none is taken for a run of MPEG frames.
TEST_F(LibraryTest, ProgramsAndLibrariesAreNoAudio) {
  StartDevice();
  std::vector<std::string> opened;
  size_t tried = 0;
  for (const char* dir : {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      if (e.is_symlink(ec) || !e.is_regular_file(ec)) continue;
      ++tried;
      const HSTREAM h = BASS_StreamCreateFile(FALSE, e.path().c_str(), 0, 0, 0);
      if (h) opened.push_back(e.path().string());
      if (h) BASS_StreamFree(h);
    }
  }
  ASSERT_GT(tried, 100u) << "programs and libraries to try";
  EXPECT_EQ(opened, std::vector<std::string>{});
}

// A module plays to the renderer's own end, which lies past the renderer's
// estimate of the song's length, and that is its length, asked while the
// song plays (when it may still be being counted) or after; played again it
// is the same. A long module plays while its length is counted, and goes
// cleanly in the meantime, freed or left to BASS_Free and the unloading of
// the library.
TEST_F(LibraryTest, ModulesPlayToTheRenderersOwnEnd) {
  StartDevice();
  const std::vector<uint8_t> mod = mf::ModBytes();
  openmpt_module* ref = openmpt_module_create_from_memory2(
      mod.data(), mod.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(ref, nullptr);
  const double estimate = openmpt_module_get_duration_seconds(ref);
  std::vector<int16_t> block(4096 * 2);
  uint64_t rendered = 0;
  for (size_t n; (n = openmpt_module_read_interleaved_stereo(ref, 44100, 4096, block.data())) > 0;)
    rendered += n;
  openmpt_module_destroy(ref);
  ASSERT_GT(rendered, std::llround(estimate * 44100)) << "the fixture sounds past the estimate";

  const HMUSIC m =
      BASS_MusicLoad(FALSE, mf::WriteBytes("end.mod", mod).c_str(), 0, 0, BASS_MUSIC_CALCLEN);
  ASSERT_NE(m, 0u) << BASS_ErrorGetCode();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(BASS_MusicPlay(m));
    std::vector<int16_t> heard = Advance(250);
    EXPECT_EQ(BASS_MusicGetLength(m, TRUE), rendered * 4);
    const std::vector<int16_t> rest = HearToEnd(m);
    heard.insert(heard.end(), rest.begin(), rest.end());
    EXPECT_EQ(BASS_ChannelGetPosition(m), rendered * 4);
    // The renderer ramps its last notes down over a few milliseconds.
    EXPECT_GT(LastSound(heard), static_cast<int64_t>(rendered) - 441) << "sound to the end";
    EXPECT_LT(LastSound(heard), static_cast<int64_t>(rendered));
  }
  EXPECT_TRUE(BASS_MusicFree(m));

  const std::string song = mf::WriteBytes("long.mod", mf::ModBytes(128));  // 16 minutes
  const HMUSIC freed = BASS_MusicLoad(FALSE, song.c_str(), 0, 0, BASS_MUSIC_CALCLEN);
  const HMUSIC kept = BASS_MusicLoad(FALSE, song.c_str(), 0, 0, BASS_MUSIC_CALCLEN);
  ASSERT_NE(freed, 0u);
  ASSERT_NE(kept, 0u);
  ASSERT_TRUE(BASS_MusicPlay(freed));
  ASSERT_TRUE(BASS_MusicPlay(kept));
  EXPECT_GT(Rms(Advance(250), 0), 100);
  EXPECT_TRUE(BASS_MusicFree(freed));
  EXPECT_EQ(BASS_MusicGetLength(freed, TRUE), ~BASS_DWORD{0});
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_GT(Rms(Advance(250), 0), 100) << "the one kept plays on";
  // BASS_Free takes the one kept, playing and counted, with it: it falls
  // silent and its handle is gone, and the library starts afresh.
  ASSERT_TRUE(BASS_Free());
  EXPECT_EQ(Rms(Advance(250), 0), 0);
  EXPECT_EQ(BASS_ChannelIsActive(kept), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_EQ(BASS_MusicGetLength(kept, TRUE), ~BASS_DWORD{0});
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
  ASSERT_TRUE(BASS_Start());
  const HMUSIC again = BASS_MusicLoad(FALSE, song.c_str(), 0, 0, BASS_MUSIC_CALCLEN);
  ASSERT_NE(again, 0u);
  ASSERT_TRUE(BASS_MusicPlay(again));
  EXPECT_GT(Rms(Advance(250), 0), 100);
}

// Memory that runs out as a module loads is told as such: the load answers
// BASS_ERROR_MEM, never that the file holds no module. A count of its length
// that runs out leaves the length unknown (BASS_ERROR_MEM), never 0, and the
// song still plays to its end. A large file that is no module is refused
// from its first bytes: its whole, whose reading would run out here, is
// never read.
TEST_F(LibraryTest, ModuleLoadsShortOfMemoryAnswerSo) {
  StartDevice();
  auto* failAt = lib_.Get<TBassFailModuleMemory>("BassFailModuleMemory");
  ASSERT_NE(failAt, nullptr);
  const std::vector<uint8_t> mod = mf::ModBytes();
  const std::string song = mf::WriteBytes("memory.mod", mod);
  const std::string zeros = mf::WriteBytes("zeros.mod", {});
  std::filesystem::resize_file(zeros, 200 << 20);  // sparse
  const auto load = [&](bool inMemory, const std::string& path) {
    return inMemory ? BASS_MusicLoad(TRUE, mod.data(), 0, static_cast<BASS_DWORD>(mod.size()),
                                     BASS_MUSIC_CALCLEN)
                    : BASS_MusicLoad(FALSE, path.c_str(), 0, 0, BASS_MUSIC_CALCLEN);
  };
  const struct {
    const char* Name;
    int32_t Step;
    bool InMemory;
    std::string Path;
    int32_t Error;
  } rows[] = {
      {"a module, read whole", kModuleMemoryRead, false, song, BASS_ERROR_MEM},
      {"a module, its renderer made", kModuleMemoryRenderer, false, song, BASS_ERROR_MEM},
      {"a module in memory, its renderer made", kModuleMemoryRenderer, true, "", BASS_ERROR_MEM},
      {"200 MB of zeros, read whole", kModuleMemoryRead, false, zeros, BASS_ERROR_FILEFORM},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    failAt(r.Step);
    EXPECT_EQ(load(r.InMemory, r.Path), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), r.Error);
    failAt(kModuleMemoryNone);
  }

  const HMUSIC whole = load(false, song);
  ASSERT_NE(whole, 0u);
  const BASS_DWORD length = BASS_MusicGetLength(whole, TRUE);
  ASSERT_TRUE(BASS_MusicFree(whole));
  failAt(kModuleMemoryCount);
  const HMUSIC m = load(false, song);
  ASSERT_NE(m, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_MusicGetLength(m, TRUE), ~BASS_DWORD{0});
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_MEM);
  ASSERT_TRUE(BASS_MusicPlay(m));
  EXPECT_GT(Rms(HearToEnd(m), 0), 100);
  EXPECT_EQ(BASS_ChannelGetPosition(m), length) << "played to its end";
  EXPECT_EQ(BASS_MusicGetLength(m, TRUE), ~BASS_DWORD{0}) << "still unknown";
  failAt(kModuleMemoryNone);
}

// How far ahead of a device the library decodes, however far out of range
// the length asked for.
TEST_F(LibraryTest, BufferLengthsAreClampedBeforeTheyAreRounded) {
  auto* setBuffer = lib_.Get<BASS_DWORD(float)>("BASS_SetBufferLength");
  const struct {
    float Seconds;
    BASS_DWORD Ms;
  } rows[] = {{1e16f, 5000}, {FLT_MAX, 5000}, {-1e16f, 50},  {-FLT_MAX, 50},
              {0.0504f, 50}, {4.9996f, 5000}, {0.1234f, 123}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Seconds);
    EXPECT_EQ(setBuffer(r.Seconds), r.Ms);
  }
  EXPECT_EQ(setBuffer(0.333f), 333u);
}

// A callback that the library's own thread runs, once, and what it answered.
struct TOnTheLibrarysThread {
  std::function<void()> Body;
  std::atomic<bool> Done{false};
  std::atomic<bool> ElsewhereThanTheTest{false};
  std::thread::id Test = std::this_thread::get_id();

  void Run() {
    if (Done) return;
    ElsewhereThanTheTest = std::this_thread::get_id() != Test;
    Body();
    Done = true;
  }
  static void Sync(HSYNC, BASS_DWORD, BASS_DWORD, void* self) {
    static_cast<TOnTheLibrarysThread*>(self)->Run();
  }
  static void Dsp(HDSP, BASS_DWORD, void*, BASS_DWORD, void* self) {
    static_cast<TOnTheLibrarysThread*>(self)->Run();
  }
  // A stream of a tenth of a second of silence, which runs the callback as
  // it is first asked.
  std::atomic<BASS_DWORD> Left{44100 / 10 * 4};
  static BASS_DWORD Stream(HSTREAM, void* buf, BASS_DWORD len, void* self) {
    auto* t = static_cast<TOnTheLibrarysThread*>(self);
    const BASS_DWORD n = std::min(len, t->Left.load());
    std::memset(buf, 0, n);
    t->Left -= n;
    return n;
  }
  static BASS_DWORD StreamThatCalls(HSTREAM h, void* buf, BASS_DWORD len, void* self) {
    static_cast<TOnTheLibrarysThread*>(self)->Run();
    return Stream(h, buf, len, self);
  }
};

// On a device the library's own thread feeds the channels and calls the
// syncs, and a callback there may call any of the library's calls, BASS_Free
// and BASS_Init included: the free is done at once, the thread ends once the
// callback returns to it, and the library plays on after a new BASS_Init.
// Run by the test below in a process of its own, which a call that ended the
// process would end alone.
TEST_F(LibraryTest, DISABLED_CallbacksOnTheLibrarysThreadMayFreeIt) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(SdlInstallAudio());
  ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
  ASSERT_TRUE(BASS_Start());
  // Real time on a loaded machine: only a hang misses the deadline.
  const auto wait = [](const std::atomic<bool>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done.load();
  };
  enum TFrom { fSync, fStream, fDsp };
  BASS_BOOL a = FALSE, b = FALSE, c = FALSE;
  HSTREAM h = 0;
  HDSP dsp = 0, after = 0;
  std::atomic<int> afterCalls{0};
  const struct {
    const char* Name;
    TFrom From;
    std::function<void()> Body;
    bool Freed;  // the library is freed when it is done
  } rows[] = {
      {"an END sync calls BASS_Free", fSync, [&] { a = b = c = BASS_Free(); }, true},
      {"an END sync calls BASS_Free, BASS_Init and BASS_Start", fSync,
       [&] {
         a = BASS_Free();
         b = BASS_Init(-1, 44100, 0, nullptr);
         c = BASS_Start();
       },
       false},
      {"a stream's callback calls BASS_Free", fStream, [&] { a = b = c = BASS_Free(); }, true},
      {"a DSP removes itself and the DSP after it, and frees its channel", fDsp,
       [&] {
         a = BASS_ChannelRemoveDSP(h, dsp);
         b = BASS_ChannelRemoveDSP(h, after);
         c = BASS_StreamFree(h);
       },
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    a = b = c = FALSE;
    TOnTheLibrarysThread call;
    call.Body = r.Body;
    h = BASS_StreamCreate(
        44100, 0,
        r.From == fStream ? &TOnTheLibrarysThread::StreamThatCalls : &TOnTheLibrarysThread::Stream,
        &call);
    ASSERT_NE(h, 0u);
    if (r.From == fSync) {
      ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &TOnTheLibrarysThread::Sync, &call), 0u);
    }
    if (r.From == fDsp) {
      ASSERT_NE(dsp = BASS_ChannelSetDSP(h, &TOnTheLibrarysThread::Dsp, &call), 0u);
      ASSERT_NE(after = BASS_ChannelSetDSP(
                    h,
                    [](HDSP, BASS_DWORD, void*, BASS_DWORD, void* n) {
                      ++*static_cast<std::atomic<int>*>(n);
                    },
                    &afterCalls),
                0u);
    }
    ASSERT_TRUE(BASS_StreamPlay(h, FALSE, 0));
    ASSERT_TRUE(wait(call.Done));
    EXPECT_TRUE(call.ElsewhereThanTheTest);
    EXPECT_TRUE(a && b && c) << a << b << c;
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE) << "the channel is gone";
    EXPECT_EQ(afterCalls, 0) << "a DSP removed before its turn";
    if (r.Freed) {
      ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
      ASSERT_TRUE(BASS_Start());
    }
    // The library plays on, on its thread.
    TOnTheLibrarysThread next;
    next.Body = [] {};
    const HSTREAM more = BASS_StreamCreate(44100, 0, &TOnTheLibrarysThread::Stream, &next);
    ASSERT_NE(more, 0u);
    ASSERT_NE(BASS_ChannelSetSync(more, BASS_SYNC_END, 0, &TOnTheLibrarysThread::Sync, &next), 0u);
    ASSERT_TRUE(BASS_StreamPlay(more, FALSE, 0));
    EXPECT_TRUE(wait(next.Done));
    EXPECT_TRUE(BASS_StreamFree(more));
  }
  EXPECT_TRUE(BASS_Free());
  UninstallSdlAudio();
}

TEST_F(LibraryTest, CallbacksOnTheLibrarysThreadMayFreeIt) {
  const TTestProgramRun run =
      RunThisTestProgram("LibraryTest.DISABLED_CallbacksOnTheLibrarysThreadMayFreeIt", 300);
  ASSERT_TRUE(run.Ended) << run.Output;
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Output;
}

TEST_F(LibraryTest, ModuleMusicAndWmaStreamsPlay) {
  StartDevice();
  const std::vector<uint8_t> mod = mf::ModBytes();
  const HMUSIC m =
      BASS_MusicLoad(TRUE, mod.data(), 0, static_cast<BASS_DWORD>(mod.size()), BASS_MUSIC_CALCLEN);
  ASSERT_NE(m, 0u) << BASS_ErrorGetCode();
  // The song, and what the renderer gives past its end.
  const double secs = BASS_ChannelBytes2Seconds(m, BASS_MusicGetLength(m, TRUE));
  EXPECT_NEAR(secs, 64 * 6 * 0.02, 0.15);
  ASSERT_TRUE(BASS_MusicPlay(m));
  EXPECT_GT(Rms(Advance(100), 0), 100);
  EXPECT_TRUE(BASS_MusicFree(m));
  EXPECT_EQ(BASS_MusicLoad(FALSE, mf::WriteBytes("bad.mod", {1, 2, 3}).c_str(), 0, 0, 0), 0u);

  const std::string wma = mf::WriteWma("lib.wma", 1.0, "t");
  ASSERT_FALSE(wma.empty());
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, wma.c_str(), 0, 0, 0), 0u) << "only the add-on opens WMA";
  const HSTREAM w = BASS_WMA_StreamCreateFile(FALSE, wma.c_str(), 0, 0, 0);
  ASSERT_NE(w, 0u) << BASS_ErrorGetCode();
  EXPECT_NEAR(BASS_ChannelBytes2Seconds(w, BASS_StreamGetLength(w)), 1.0, 0.1);
  TSyncLog log;
  ASSERT_NE(BASS_WMA_ChannelSetSync(w, BASS_SYNC_END, 0, &TSyncLog::Proc, &log), 0u);
  ASSERT_TRUE(BASS_StreamPlay(w, FALSE, 0));
  EXPECT_GT(Rms(Advance(300), 0), 1000);
  Advance(1000);
  EXPECT_EQ(log.Count, 1);
  EXPECT_EQ(BASS_WMA_StreamCreateFile(
                FALSE, mf::WriteBytes("bad.wma", std::vector<uint8_t>(100, 7)).c_str(), 0, 0, 0),
            0u);
}

// Calls an export with zeros in every argument, through a pointer of another
// type: only the error code it leaves is read. (Only clang checks the type of
// a function called through a pointer.)
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
void CallWithZeros(void* p) {
  using TAny = uintptr_t(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                         uintptr_t, uintptr_t);
  reinterpret_cast<TAny*>(p)(0, 0, 0, 0, 0, 0, 0, 0);
}

TEST_F(LibraryTest, NamesWithoutAJobAnswerNotAvailable) {
  StartDevice();
  // Each is called with zeros in every argument; all answer the same way.
  const char* const bass[] = {"BASS_SetLogCurves",
                              "BASS_Set3DAlgorithm",
                              "BASS_SetVolume",
                              "BASS_GetVolume",
                              "BASS_Set3DFactors",
                              "BASS_Get3DFactors",
                              "BASS_Set3DPosition",
                              "BASS_Get3DPosition",
                              "BASS_Apply3D",
                              "BASS_SetEAXParameters",
                              "BASS_GetEAXParameters",
                              "BASS_MusicGetName",
                              "BASS_MusicPlayEx",
                              "BASS_MusicSetAmplify",
                              "BASS_MusicSetPanSep",
                              "BASS_MusicSetPositionScaler",
                              "BASS_MusicSetChannelVol",
                              "BASS_MusicGetChannelVol",
                              "BASS_MusicPreBuf",
                              "BASS_SampleLoad",
                              "BASS_SampleCreate",
                              "BASS_SampleCreateDone",
                              "BASS_SampleFree",
                              "BASS_SampleGetInfo",
                              "BASS_SampleSetInfo",
                              "BASS_SamplePlay",
                              "BASS_SamplePlayEx",
                              "BASS_SamplePlay3D",
                              "BASS_SamplePlay3DEx",
                              "BASS_SampleStop",
                              "BASS_CDInit",
                              "BASS_CDFree",
                              "BASS_CDInDrive",
                              "BASS_CDPlay",
                              "BASS_CDGetTracks",
                              "BASS_CDGetTrackLength",
                              "BASS_CDGetID",
                              "BASS_CDDoor",
                              "BASS_ChannelSet3DAttributes",
                              "BASS_ChannelGet3DAttributes",
                              "BASS_ChannelSet3DPosition",
                              "BASS_ChannelGet3DPosition",
                              "BASS_ChannelSetEAXMix",
                              "BASS_ChannelGetEAXMix",
                              "BASS_StreamCreateURL",
                              "BASS_StreamGetFilePosition",
                              "BASS_ChannelSetLink",
                              "BASS_ChannelRemoveLink",
                              "BASS_StreamPreBuf",
                              "BASS_StreamGetTags",
                              "BASS_SetCLSID",
                              "BASS_GetDSoundObject",
                              "BASS_RecordGetDeviceDescription",
                              "BASS_RecordInit",
                              "BASS_RecordFree",
                              "BASS_RecordGetInfo",
                              "BASS_RecordStart",
                              "BASS_RecordGetInputName",
                              "BASS_RecordSetInput",
                              "BASS_RecordGetInput",
                              "BASS_SetNetConfig",
                              "BASS_ChannelSlideAttributes",
                              "BASS_ChannelIsSliding"};
  const char* const wma[] = {"BASS_WMA_GetIWMReader",     "BASS_WMA_EncodeGetRates",
                             "BASS_WMA_EncodeOpenFile",   "BASS_WMA_EncodeOpenNetwork",
                             "BASS_WMA_EncodeGetPort",    "BASS_WMA_EncodeSetNotify",
                             "BASS_WMA_EncodeGetClients", "BASS_WMA_EncodeSetTag",
                             "BASS_WMA_EncodeWrite",      "BASS_WMA_EncodeClose"};
  for (auto [names, count, dl] :
       {std::tuple{bass, std::size(bass), lib_.Dl}, {wma, std::size(wma), lib_.WmaDl}}) {
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(names[i]);
      void* f = dlsym(dl, names[i]);
      ASSERT_NE(f, nullptr);
      BASS_SetGlobalVolumes(-1, -1, -1);  // clears the error code
      CallWithZeros(f);
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    }
  }
}

}  // namespace
