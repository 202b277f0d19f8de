// Opening (and freeing) a 60-minute MP3, a 60-minute WMA stream, a 60-minute
// module and a 10-second MP3 followed by 4 GB of zeros (a sparse tail, as a
// download written in place leaves) through the audio library's exported
// calls, as the music player does. An open should take less than 50 ms
// whatever the file's length and whatever follows the audio. The files are made once and kept in
// the build tree for the next run. A module's exact length is counted while it plays, so asking for
// it at once waits for the count: that figure is printed beside the load.
//
// Then a 60-minute Ogg Vorbis and a 60-minute WMA file are overwritten with
// zeros, or cut to nothing, under a playing channel, and the library's next
// feeding step is timed: what a change costs should not grow with the file.
// Beside it, the frames that the channel was still handed after the change.
//
// Then the same 60-minute Ogg Vorbis and WMA files, and a 60-minute MP3 and
// WAV, are played to their end, each in a child process of its own: the read
// calls, the bytes they read and the processor time of the whole play, which
// the file check must keep close to what reading the file once costs. With
// TAL_BENCH_AGAINST naming the program folder of another build (its
// libbass.so and libbasswma.so), each is played by that build too, in the
// same rounds, and the run ends with the ratios of the three figures.
//
// Last, the feeding step and the seek that meet a stretch without pages or
// a cut, on 60-minute files, each in a child process, by ours and (with
// TAL_BENCH_AGAINST) by the other build in the same round: an Ogg Vorbis file
// overwritten past the read point with its last pages kept (the step that
// meets the stretch, then a seek into it), chained files of two 30-minute
// links with 1 MB and 20 MB of other data between them (the step at the
// boundary, and a seek into the second link), and a WMA file cut in half
// under play (a seek past the cut at once, before a feeding round, and the
// steps after it, the play that feeds the channel anew among them). Each
// figure is the time on the wall clock, with the bytes read beside it; the
// run ends with ours against the other build's, round by round.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audiolib/wma_fixture.h"
#include "bench/bench_ratios.h"
#include "music/music_fixtures.h"
#include "music/rt_bass.h"
#include "platform/dsound/mixer.h"
#include "platform/win/clock.h"
#include "tools/mkdata/music.h"

namespace {

constexpr int kMinutes = 60;

std::string CachePath(const char* name) {
  std::filesystem::create_directories(TAL_BENCH_CACHE_DIR);
  return std::string(TAL_BENCH_CACHE_DIR) + "/" + name;
}

// Writes the file through Make into a scratch name and moves it into place,
// so that a run stopped halfway leaves no half file for the next.
template <typename F>
std::string Cached(const char* name, F make) {
  const std::string path = CachePath(name);
  if (std::filesystem::exists(path)) return path;
  const std::string part = path + ".part";
  if (!make(part)) return "";
  std::filesystem::rename(part, path);
  return path;
}

// A constant bit rate MP3 without a Xing frame, so that its length can only
// be had from the frames themselves: the ID3v2 tag, a minute's frames
// sixty times, the ID3v1 tag.
const std::string& LongMp3() {
  static const std::string path = Cached("sixty-minutes.mp3", [](const std::string& to) {
    const TMusicTheme theme{"bench.mp3", "Bench", 120.0, 30, 0, true, 2};  // 30 bars of 2 s
    const std::vector<uint8_t> mp3 = EncodeMp3(SynthesizeTheme(theme), theme, 128);
    if (mp3.size() < 10 + 128 || mp3[0] != 'I' || mp3[1] != 'D' || mp3[2] != '3') return false;
    const size_t id3v2 = 10 + ((mp3[6] & 0x7F) << 21 | (mp3[7] & 0x7F) << 14 |
                               (mp3[8] & 0x7F) << 7 | (mp3[9] & 0x7F));
    const size_t end = mp3.size() - 128;  // the ID3v1 tag
    if (id3v2 >= end) return false;
    std::FILE* f = std::fopen(to.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(mp3.data(), 1, id3v2, f) == id3v2;
    for (int m = 0; m < kMinutes; ++m)
      ok = ok && std::fwrite(mp3.data() + id3v2, 1, end - id3v2, f) == end - id3v2;
    ok = ok && std::fwrite(mp3.data() + end, 1, 128, f) == 128;
    return std::fclose(f) == 0 && ok;
  });
  return path;
}

// Ten seconds of constant bit rate MP3 and then a hole of 4 GB: the file
// takes no room on a disc that keeps holes.
const std::string& Mp3WithSparseTail() {
  static const std::string path = Cached("ten-seconds-and-4gb.mp3", [](const std::string& to) {
    const TMusicTheme theme{"bench.mp3", "Bench", 120.0, 5, 0, true, 2};  // 5 bars of 2 s
    const std::vector<uint8_t> mp3 = EncodeMp3(SynthesizeTheme(theme), theme, 128);
    std::FILE* f = std::fopen(to.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(mp3.data(), 1, mp3.size(), f) == mp3.size();
    if (std::fclose(f) != 0 || !ok) return false;
    std::error_code ec;
    std::filesystem::resize_file(to, mp3.size() + (uint64_t{4} << 30), ec);
    return !ec;
  });
  return path;
}

const std::string& LongWma() {
  static const std::string path = Cached("sixty-minutes.wma", [](const std::string& to) {
    TWmaSpec spec;
    spec.Seconds = 60;
    return WriteWmaFile(to, spec, kMinutes);
  });
  return path;
}

// A module of about Minutes minutes as long songs are made: eight patterns,
// four channels struck on every row, played in order as many times as it
// takes (at most 128 orders, slowed by the speed on the first row).
bool WriteLongModule(const std::string& to, int minutes) {
  constexpr double kTickSeconds = 0.02;  // 125 BPM
  const double seconds = minutes * 60.0;
  const int speed =
      std::clamp(static_cast<int>(std::ceil(seconds / (128 * 64 * kTickSeconds))), 1, 31);
  const int orders =
      std::clamp(static_cast<int>(std::lround(seconds / (64 * speed * kTickSeconds))), 1, 128);
  std::vector<uint8_t> v(20, 0);
  std::memcpy(v.data(), "bench", 5);
  for (int s = 0; s < 31; ++s) {
    std::vector<uint8_t> h(30, 0);
    if (s < 4) {
      h[23] = 128;  // 256 bytes, as words, big-endian
      h[25] = 64;   // volume
      h[29] = 128;  // looped whole
    }
    v.insert(v.end(), h.begin(), h.end());
  }
  v.push_back(static_cast<uint8_t>(orders));
  v.push_back(127);
  for (int i = 0; i < 128; ++i) v.push_back(static_cast<uint8_t>(i < orders ? i % 8 : 0));
  v.insert(v.end(), {'M', '.', 'K', '.'});
  const int periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
  for (int p = 0; p < 8; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < 4; ++ch) {
        const int period = periods[(row + ch + p) % 8], sample = ch + 1;
        const bool speedHere = row == 0 && ch == 0;
        v.insert(v.end(), {static_cast<uint8_t>(period >> 8), static_cast<uint8_t>(period),
                           static_cast<uint8_t>(sample << 4 | (speedHere ? 0xF : 0)),
                           static_cast<uint8_t>(speedHere ? speed : 0)});
      }
    }
  }
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 256; ++i)
      v.push_back(static_cast<uint8_t>(std::lrint(100 * std::sin(2 * M_PI * i * (s + 1) / 256))));
  std::FILE* f = std::fopen(to.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(v.data(), 1, v.size(), f) == v.size();
  return std::fclose(f) == 0 && ok;
}

const std::string& LongModule() {
  static const std::string path = Cached(
      "sixty-minutes.mod", [](const std::string& to) { return WriteLongModule(to, kMinutes); });
  return path;
}

// The library on a clock output, loaded once for every benchmark.
struct TLibrary {
  TVirtualClock Clock;
  void* Bass = nullptr;
  void* Wma = nullptr;
  RT_bass::BASS_StreamCreateFile_t* CreateFile = nullptr;
  RT_bass::BASS_StreamFree_t* Free = nullptr;
  RT_bass::BASS_StreamGetLength_t* GetLength = nullptr;
  RT_BASSWMA::BASS_WMA_StreamCreateFile_t* CreateWma = nullptr;
  RT_bass::BASS_MusicLoad_t* LoadMusic = nullptr;
  RT_bass::BASS_MusicGetLength_t* MusicLength = nullptr;
  RT_bass::BASS_MusicFree_t* FreeMusic = nullptr;
  RT_bass::BASS_StreamPlay_t* Play = nullptr;
  RT_bass::BASS_ChannelIsActive_t* IsActive = nullptr;
  RT_bass::BASS_ChannelSetDSP_t* SetDsp = nullptr;
  RT_bass::BASS_ChannelSetPosition_t* SetPosition = nullptr;

  explicit TLibrary(const std::string& dir = TAL_BIN_DIR) {
    SetClockSource(&Clock);
    TSoundMixer::Instance().SetOutput(std::make_unique<TClockAudioOutput>(
        [] { return timeGetTime(); }, [](const int16_t*, uint32_t) {}));
    Bass = dlopen((dir + "/libbass.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    Wma = dlopen((dir + "/libbasswma.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Bass || !Wma) return;
    CreateFile =
        reinterpret_cast<RT_bass::BASS_StreamCreateFile_t*>(dlsym(Bass, "BASS_StreamCreateFile"));
    Free = reinterpret_cast<RT_bass::BASS_StreamFree_t*>(dlsym(Bass, "BASS_StreamFree"));
    GetLength =
        reinterpret_cast<RT_bass::BASS_StreamGetLength_t*>(dlsym(Bass, "BASS_StreamGetLength"));
    CreateWma = reinterpret_cast<RT_BASSWMA::BASS_WMA_StreamCreateFile_t*>(
        dlsym(Wma, "BASS_WMA_StreamCreateFile"));
    LoadMusic = reinterpret_cast<RT_bass::BASS_MusicLoad_t*>(dlsym(Bass, "BASS_MusicLoad"));
    MusicLength =
        reinterpret_cast<RT_bass::BASS_MusicGetLength_t*>(dlsym(Bass, "BASS_MusicGetLength"));
    FreeMusic = reinterpret_cast<RT_bass::BASS_MusicFree_t*>(dlsym(Bass, "BASS_MusicFree"));
    Play = reinterpret_cast<RT_bass::BASS_StreamPlay_t*>(dlsym(Bass, "BASS_StreamPlay"));
    IsActive =
        reinterpret_cast<RT_bass::BASS_ChannelIsActive_t*>(dlsym(Bass, "BASS_ChannelIsActive"));
    SetDsp = reinterpret_cast<RT_bass::BASS_ChannelSetDSP_t*>(dlsym(Bass, "BASS_ChannelSetDSP"));
    SetPosition = reinterpret_cast<RT_bass::BASS_ChannelSetPosition_t*>(
        dlsym(Bass, "BASS_ChannelSetPosition"));
    reinterpret_cast<RT_bass::BASS_Init_t*>(dlsym(Bass, "BASS_Init"))(-1, 44100, 0, nullptr);
    reinterpret_cast<RT_bass::BASS_Start_t*>(dlsym(Bass, "BASS_Start"))();
  }
  bool Ready() const {
    return CreateFile && Free && GetLength && CreateWma && LoadMusic && MusicLength && FreeMusic &&
           Play && IsActive && SetDsp && SetPosition;
  }
};

TLibrary& Library() {
  static TLibrary lib;
  return lib;
}

template <typename Open>
void OpenAndFree(benchmark::State& state, const std::string& path, Open open) {
  TLibrary& lib = Library();
  if (!lib.Ready() || path.empty()) {
    state.SkipWithError(path.empty() ? "the file could not be made" : "the library did not load");
    return;
  }
  BASS_QWORD bytes = 0;
  for (auto _ : state) {
    const HSTREAM h = open(path);
    if (!h) {
      state.SkipWithError("the stream did not open");
      return;
    }
    bytes = lib.GetLength(h);
    lib.Free(h);
  }
  // The length found, as a check that the whole file was taken in.
  state.counters["seconds"] = static_cast<double>(bytes) / (44100 * 4);
}

void OpenMp3SixtyMinutes(benchmark::State& state) {
  OpenAndFree(state, LongMp3(),
              [](const std::string& p) { return Library().CreateFile(FALSE, p.c_str(), 0, 0, 0); });
}
BENCHMARK(OpenMp3SixtyMinutes)->Unit(benchmark::kMillisecond);

// The open walks the frames and stops a bounded stretch past the last: the
// hole after them is not read. (Reading it would be time of the system's
// copying zeros, which the processor time counts too.)
void OpenMp3BeforeFourGigabytesOfZeros(benchmark::State& state) {
  OpenAndFree(state, Mp3WithSparseTail(),
              [](const std::string& p) { return Library().CreateFile(FALSE, p.c_str(), 0, 0, 0); });
}
BENCHMARK(OpenMp3BeforeFourGigabytesOfZeros)->Unit(benchmark::kMillisecond);

void OpenWmaSixtyMinutes(benchmark::State& state) {
  OpenAndFree(state, LongWma(),
              [](const std::string& p) { return Library().CreateWma(FALSE, p.c_str(), 0, 0, 0); });
}
BENCHMARK(OpenWmaSixtyMinutes)->Unit(benchmark::kMillisecond);

// The module's load alone, then the load with its length asked at once: the
// second waits on the count's thread, so only its real time tells.
void LoadModule(benchmark::State& state, bool length) {
  TLibrary& lib = Library();
  const std::string& path = LongModule();
  if (!lib.Ready() || path.empty()) {
    state.SkipWithError(path.empty() ? "the file could not be made" : "the library did not load");
    return;
  }
  for (auto _ : state) {
    const HMUSIC m = lib.LoadMusic(FALSE, path.c_str(), 0, 0, BASS_MUSIC_CALCLEN);
    if (!m) {
      state.SkipWithError("the module did not load");
      return;
    }
    if (length) benchmark::DoNotOptimize(lib.MusicLength(m, TRUE));
    lib.FreeMusic(m);
  }
}
void LoadModuleSixtyMinutes(benchmark::State& state) {
  LoadModule(state, false);
}
BENCHMARK(LoadModuleSixtyMinutes)->Unit(benchmark::kMillisecond);
void LoadModuleSixtyMinutesAndAskItsLength(benchmark::State& state) {
  LoadModule(state, true);
}
BENCHMARK(LoadModuleSixtyMinutesAndAskItsLength)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- MPEG audio in an ASF file ----------------------------------------------
// A .wma file that holds an MP3 stream opens through the WMA add-on, which
// counts its length from the frames' headers as the file's data packets hold
// them, as it counts a WMA stream's from its superframes; the whole file was
// once decoded to count it (0.41-0.45 s for ten minutes).

const std::string& LongMp3InAsf() {
  static const std::string path = Cached("sixty-minutes-mp3.wma", [](const std::string& to) {
    TWmaSpec spec;
    spec.Codec = AV_CODEC_ID_MP3;
    spec.Seconds = 60;
    spec.Music = true;
    return WriteWmaFile(to, spec, kMinutes);
  });
  return path;
}

void OpenMp3InAsfSixtyMinutes(benchmark::State& state) {
  OpenAndFree(state, LongMp3InAsf(),
              [](const std::string& p) { return Library().CreateWma(FALSE, p.c_str(), 0, 0, 0); });
}
BENCHMARK(OpenMp3InAsfSixtyMinutes)->Unit(benchmark::kMillisecond);

// ---- A file changed under a playing channel ---------------------------------
// After the change the clock moves on in steps of 20 ms until the channel
// ends, and the longest step is the figure: the one that meets the change,
// which may come after what the decoder had read ahead. Each step is timed
// on the wall clock, as the library's own thread may be the one that feeds.
// Each round copies the file afresh.

const std::string& LongOgg() {
  static const std::string path = Cached("sixty-minutes.ogg", [](const std::string& to) {
    const std::vector<uint8_t> ogg = music_fixtures::LongOggBytes(kMinutes, 0.1);
    std::FILE* f = std::fopen(to.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(ogg.data(), 1, ogg.size(), f) == ogg.size();
    return std::fclose(f) == 0 && ok;
  });
  return path;
}

// Ten seconds of a tone and noise, 8-bit mono at 22,050 Hz, sixty times a
// minute's worth: 79 MB.
const std::string& LongWav() {
  static const std::string path = Cached("sixty-minutes.wav", [](const std::string& to) {
    constexpr uint32_t kRate = 22050;
    std::vector<uint8_t> second(kRate);
    uint32_t seed = 1;
    for (size_t i = 0; i < second.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      second[i] = static_cast<uint8_t>(128 + 60 * std::sin(2 * M_PI * 440 * i / kRate) +
                                       ((seed >> 24) & 15));
    }
    const uint32_t data = kRate * 60 * kMinutes;
    std::vector<uint8_t> head = music_fixtures::WavBytes({}, kRate, 1);
    head.resize(44);
    const auto le32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) head[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    le32(4, 36 + data);
    head[32] = 1;  // block align
    head[34] = 8;  // bits
    le32(28, kRate);
    le32(40, data);
    std::FILE* f = std::fopen(to.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    for (uint32_t i = 0; i < 60 * kMinutes; ++i)
      ok = ok && std::fwrite(second.data(), 1, second.size(), f) == second.size();
    return std::fclose(f) == 0 && ok;
  });
  return path;
}

// Two links of 30 minutes with Between bytes of other data between them.
constexpr int kLinkMinutes = kMinutes / 2;
bool WriteChainedOgg(const std::string& to, size_t between) {
  std::FILE* f = std::fopen(to.c_str(), "wb");
  if (!f) return false;
  std::vector<uint8_t> other(between);
  uint32_t seed = 5;
  for (uint8_t& b : other) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  bool ok = true;
  for (const int serial : {1, 2}) {
    const std::vector<uint8_t> link = music_fixtures::LongOggBytes(kLinkMinutes, 0.1, serial);
    ok = ok && std::fwrite(link.data(), 1, link.size(), f) == link.size();
    if (serial == 1) ok = ok && std::fwrite(other.data(), 1, other.size(), f) == other.size();
  }
  return std::fclose(f) == 0 && ok;
}
const std::string& ChainedOgg1Mb() {
  static const std::string path =
      Cached("sixty-minutes-chained-1mb.ogg",
             [](const std::string& to) { return WriteChainedOgg(to, 1 << 20); });
  return path;
}
const std::string& ChainedOgg20Mb() {
  static const std::string path =
      Cached("sixty-minutes-chained-20mb.ogg",
             [](const std::string& to) { return WriteChainedOgg(to, 20 << 20); });
  return path;
}

enum class TChange { Zeros, Cut };

// Source makes the file on first use, so that only a run that asks for its
// figure makes it.
void FeedStepAfterChange(benchmark::State& state, const std::string& (*Source)(), bool wma,
                         TChange change) {
  TLibrary& lib = Library();
  const std::string& source = Source();
  std::vector<uint8_t> bytes;
  if (std::FILE* f = source.empty() ? nullptr : std::fopen(source.c_str(), "rb")) {
    bytes.resize(std::filesystem::file_size(source));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
  if (!lib.Ready() || bytes.empty()) {
    state.SkipWithError(bytes.empty() ? "the file could not be made" : "the library did not load");
    return;
  }
  const std::string path = CachePath(wma ? "changing.wma" : "changing.ogg");
  const std::vector<uint8_t> zeros(bytes.size(), 0);
  // The frames a DSP is handed, on whichever thread feeds.
  std::atomic<uint64_t> bytesHanded{0};
  const DSPPROC count = [](HDSP, BASS_DWORD, void*, BASS_DWORD length, void* user) {
    *static_cast<std::atomic<uint64_t>*>(user) += length;
  };
  uint64_t after = 0;
  for (auto _ : state) {
    {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const bool written =
          fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      if (fd >= 0) ::close(fd);
      if (!written) {
        state.SkipWithError("the file could not be copied");
        return;
      }
    }
    const HSTREAM h = wma ? lib.CreateWma(FALSE, path.c_str(), 0, 0, 0)
                          : lib.CreateFile(FALSE, path.c_str(), 0, 0, 0);
    if (!h || !lib.SetDsp(h, count, &bytesHanded) || !lib.Play(h, FALSE, 0)) {
      state.SkipWithError("the stream did not play");
      return;
    }
    lib.Clock.Advance(500);
    lib.IsActive(h);
    const int fd = ::open(path.c_str(), O_WRONLY);
    const bool changed =
        fd >= 0 && (change == TChange::Cut ? ::ftruncate(fd, 0) == 0
                                           : ::pwrite(fd, zeros.data(), zeros.size(), 0) ==
                                                 static_cast<ssize_t>(zeros.size()));
    if (fd >= 0) ::close(fd);
    if (!changed) {
      state.SkipWithError("the file could not be changed");
      return;
    }
    const uint64_t before = bytesHanded;
    // Steps of 20 ms until the channel ends; the longest is the figure.
    double longest = 0;
    for (int i = 0; i < 500; ++i) {
      const auto start = std::chrono::steady_clock::now();
      lib.Clock.Advance(20);
      const BASS_DWORD active = lib.IsActive(h);
      longest = std::max(
          longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (active != BASS_ACTIVE_PLAYING) break;
    }
    state.SetIterationTime(longest);
    after = (bytesHanded - before) / 4;
    lib.Free(h);
  }
  state.counters["frames_after"] = static_cast<double>(after);
}

// Each change's longest step, timed by hand over a few rounds: every round
// copies a 60-minute file.
void ChangeFigure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
}
BENCHMARK_CAPTURE(FeedStepAfterChange, OggOverwrittenSixtyMinutes, &LongOgg, false, TChange::Zeros)
    ->Apply(ChangeFigure);
BENCHMARK_CAPTURE(FeedStepAfterChange, OggCutSixtyMinutes, &LongOgg, false, TChange::Cut)
    ->Apply(ChangeFigure);
BENCHMARK_CAPTURE(FeedStepAfterChange, WmaOverwrittenSixtyMinutes, &LongWma, true, TChange::Zeros)
    ->Apply(ChangeFigure);
BENCHMARK_CAPTURE(FeedStepAfterChange, WmaCutSixtyMinutes, &LongWma, true, TChange::Cut)
    ->Apply(ChangeFigure);

// ---- A whole file played ------------------------------------------------------

// What one play to the end cost, as the child that played it tells it.
struct TPlayCost {
  double Calls = 0, Bytes = 0, Cpu = 0, Frames = 0;
};

// In the child: plays the file at Path to its end with the library of Dir,
// and prints its cost. From the open to the end, so the open's reads count.
int PlayToTheEnd(const std::string& dir, bool wma, const std::string& path) {
  TLibrary lib(dir);
  if (!lib.Ready()) return 2;
  timespec start{}, end{};
  const int64_t calls = music_fixtures::ReadCount("syscr:"),
                bytes = music_fixtures::ReadCount("rchar:");
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  const HSTREAM h = wma ? lib.CreateWma(FALSE, path.c_str(), 0, 0, 0)
                        : lib.CreateFile(FALSE, path.c_str(), 0, 0, 0);
  if (!h || !lib.Play(h, FALSE, 0)) return 3;
  const double frames = static_cast<double>(lib.GetLength(h)) / 4;
  // An hour and a little more, a minute at a time.
  for (int i = 0; i < 2 * kMinutes && lib.IsActive(h) == BASS_ACTIVE_PLAYING; ++i)
    lib.Clock.Advance(60000);
  if (lib.IsActive(h) == BASS_ACTIVE_PLAYING) return 4;
  lib.Free(h);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  std::printf(
      "%lld %lld %.6f %.0f\n", static_cast<long long>(music_fixtures::ReadCount("syscr:") - calls),
      static_cast<long long>(music_fixtures::ReadCount("rchar:") - bytes),
      static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9, frames);
  return 0;
}

// Runs this program as the child that plays the file; false when it failed.
bool PlayInAChild(const std::string& dir, const char* kind, const std::string& path,
                  TPlayCost& cost) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string(), flag = "--play",
              k = kind, d = dir, p = path;
  char* args[] = {self.data(), flag.data(), d.data(), k.data(), p.data(), nullptr};
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string said;
  char buf[256];
  for (ssize_t r; spawned && (r = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, r);
  ::close(out[0]);
  int status = 0;
  if (!spawned || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return false;
  return std::sscanf(said.c_str(), "%lf %lf %lf %lf", &cost.Calls, &cost.Bytes, &cost.Cpu,
                     &cost.Frames) == 4;
}

// Each round's cost, by benchmark, for the ratios at the end.
std::map<std::string, std::vector<TPlayCost>>& Costs() {
  static std::map<std::string, std::vector<TPlayCost>> costs;
  return costs;
}

// The play's processor time is the figure; the reads are counters. Kind:
// ogg, wma, mp3 or wav.
void PlaySixtyMinutes(benchmark::State& state, const std::string& (*Source)(), const char* kind,
                      bool against) {
  const char* other = std::getenv("TAL_BENCH_AGAINST");
  if (against && !other) {
    state.SkipWithError("TAL_BENCH_AGAINST names no other build");
    return;
  }
  const std::string& path = Source();
  if (path.empty()) {
    state.SkipWithError("the file could not be made");
    return;
  }
  TPlayCost cost;
  for (auto _ : state) {
    if (!PlayInAChild(against ? other : TAL_BIN_DIR, kind, path, cost)) {
      state.SkipWithError("the child did not play the file to its end");
      return;
    }
    state.SetIterationTime(cost.Cpu);
    Costs()[std::string(kind) + (against ? "Against" : "")].push_back(cost);
  }
  state.counters["read_calls"] = cost.Calls;
  state.counters["MB_read"] = cost.Bytes / 1e6;
  state.counters["seconds"] = cost.Frames / 44100;
}
void Played(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
}
BENCHMARK_CAPTURE(PlaySixtyMinutes, Ogg, &LongOgg, "ogg", false)->Apply(Played);
BENCHMARK_CAPTURE(PlaySixtyMinutes, OggAgainst, &LongOgg, "ogg", true)->Apply(Played);
BENCHMARK_CAPTURE(PlaySixtyMinutes, Wma, &LongWma, "wma", false)->Apply(Played);
BENCHMARK_CAPTURE(PlaySixtyMinutes, WmaAgainst, &LongWma, "wma", true)->Apply(Played);
BENCHMARK_CAPTURE(PlaySixtyMinutes, Mp3, &LongMp3, "mp3", false)->Apply(Played);
BENCHMARK_CAPTURE(PlaySixtyMinutes, Mp3Against, &LongMp3, "mp3", true)->Apply(Played);
BENCHMARK_CAPTURE(PlaySixtyMinutes, Wav, &LongWav, "wav", false)->Apply(Played);
BENCHMARK_CAPTURE(PlaySixtyMinutes, WavAgainst, &LongWav, "wav", true)->Apply(Played);

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Ours against the other build, round by round: the medians' ratios.
void PrintPlayRatios() {
  for (const char* kind : {"ogg", "wma", "mp3", "wav"}) {
    const std::string ours = kind;
    const auto a = Costs().find(ours), b = Costs().find(ours + "Against");
    if (a == Costs().end() || b == Costs().end()) continue;
    const auto median = [](const std::vector<TPlayCost>& v, double TPlayCost::*f) {
      std::vector<double> x;
      for (const TPlayCost& c : v) x.push_back(c.*f);
      return Median(x);
    };
    std::printf(
        "%s, 60 minutes played: read calls %.0f / %.0f = %.2f, MB read %.1f / %.1f = "
        "%.2f, CPU s %.2f / %.2f = %.3f (ours / against, medians of %zu and %zu)\n",
        kind, median(a->second, &TPlayCost::Calls), median(b->second, &TPlayCost::Calls),
        median(a->second, &TPlayCost::Calls) / median(b->second, &TPlayCost::Calls),
        median(a->second, &TPlayCost::Bytes) / 1e6, median(b->second, &TPlayCost::Bytes) / 1e6,
        median(a->second, &TPlayCost::Bytes) / median(b->second, &TPlayCost::Bytes),
        median(a->second, &TPlayCost::Cpu), median(b->second, &TPlayCost::Cpu),
        median(a->second, &TPlayCost::Cpu) / median(b->second, &TPlayCost::Cpu), a->second.size(),
        b->second.size());
  }
}

// ---- The step and the seek that meet a stretch or a cut ---------------------

// What one round of a case cost, as the child tells it: the longest feeding
// step and the seek, each in seconds on the wall clock and in bytes read.
struct TStepAndSeek {
  double Step = 0, StepBytes = 0, Seek = 0, SeekBytes = 0;
};

enum class TCase { OggOverwritten, Chained, WmaCut };

// The clock moves on 20 ms at a time; the longest step and its bytes.
struct TSteps {
  double Longest = 0, Bytes = 0;
  // One call that feeds the channel what is due, as a step is; its result.
  template <typename F>
  auto Step(F call) {
    const int64_t read = music_fixtures::ReadCount("rchar:");
    const auto start = std::chrono::steady_clock::now();
    const auto result = call();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (took > Longest) {
      Longest = took;
      Bytes = static_cast<double>(music_fixtures::ReadCount("rchar:") - read);
    }
    return result;
  }
  // Steps until the channel stops, at most Most of them.
  void Run(TLibrary& lib, HSTREAM h, int most) {
    for (int i = 0; i < most; ++i) {
      const BASS_DWORD active = Step([&] {
        lib.Clock.Advance(20);
        return lib.IsActive(h);
      });
      if (active != BASS_ACTIVE_PLAYING) break;
    }
  }
};

// A seek to Frame, timed, with its bytes.
void TimedSeek(TLibrary& lib, HSTREAM h, uint64_t frame, TStepAndSeek& out) {
  const int64_t read = music_fixtures::ReadCount("rchar:");
  const auto start = std::chrono::steady_clock::now();
  lib.SetPosition(h, frame * 4);
  out.Seek = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.SeekBytes = static_cast<double>(music_fixtures::ReadCount("rchar:") - read);
}

// In the child: one round of the case on the file at Path (a copy of its
// own where the case changes it) with the library of Dir; prints its cost.
int StepAndSeekRound(const std::string& dir, TCase which, const std::string& path) {
  TLibrary lib(dir);
  if (!lib.Ready()) return 2;
  const bool wma = which == TCase::WmaCut;
  const HSTREAM h = wma ? lib.CreateWma(FALSE, path.c_str(), 0, 0, 0)
                        : lib.CreateFile(FALSE, path.c_str(), 0, 0, 0);
  if (!h) return 3;
  const uint64_t length = lib.GetLength(h) / 4;
  const uint64_t size = std::filesystem::file_size(path);
  TStepAndSeek cost;
  TSteps steps;
  if (which == TCase::OggOverwritten) {
    // Three seconds before the twentieth of the file; then overwritten from
    // there to its last pages, which are kept.
    lib.SetPosition(h, (length / 20 - 3 * 44100) * 4);
    if (!lib.Play(h, FALSE, 0)) return 4;
    lib.Clock.Advance(500);
    lib.IsActive(h);
    std::vector<uint8_t> tail(std::min<uint64_t>(size, 256 << 10));
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) !=
                      static_cast<ssize_t>(tail.size()))
      return 5;
    const uint8_t capture[] = {'O', 'g', 'g', 'S'};
    auto last = tail.end();
    for (int i = 0; i < 4; ++i)
      last = std::find_end(tail.begin(), last, std::begin(capture), std::end(capture));
    // Past what the reader has read ahead.
    const uint64_t from = size / 20 + (256 << 10), to = size - tail.size() + (last - tail.begin());
    const std::vector<uint8_t> zeros(to - from, 0);
    const bool written = ::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(from)) ==
                         static_cast<ssize_t>(zeros.size());
    ::close(fd);
    if (!written) return 5;
    steps.Run(lib, h, 2000);
    TimedSeek(lib, h, length / 2, cost);
  } else if (which == TCase::Chained) {
    // From two seconds before the boundary on across it; then a seek into
    // the middle of the second link.
    const uint64_t boundary = length / 2;
    lib.SetPosition(h, (boundary - 2 * 44100) * 4);
    if (!lib.Play(h, FALSE, 0)) return 4;
    steps.Run(lib, h, 250);
    TimedSeek(lib, h, boundary + boundary / 2, cost);
  } else {
    // Cut in half under play; at once, before a feeding round, a seek to
    // three quarters, and the steps after: the play that feeds the channel
    // anew is one.
    if (!lib.Play(h, FALSE, 0)) return 4;
    lib.Clock.Advance(500);
    lib.IsActive(h);
    if (::truncate(path.c_str(), static_cast<off_t>(size / 2 + 1001)) != 0) return 5;
    TimedSeek(lib, h, length * 3 / 4, cost);
    steps.Step([&] { return lib.Play(h, FALSE, 0); });
    steps.Run(lib, h, 250);
  }
  cost.Step = steps.Longest;
  cost.StepBytes = steps.Bytes;
  lib.Free(h);
  std::printf("%.6f %.0f %.6f %.0f\n", cost.Step, cost.StepBytes, cost.Seek, cost.SeekBytes);
  return 0;
}

// Runs this program as the child of one round; false when it failed.
bool StepAndSeekInAChild(const std::string& dir, TCase which, const std::string& path,
                         TStepAndSeek& cost) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string(), flag = "--round",
              d = dir, k = std::to_string(static_cast<int>(which)), p = path;
  char* args[] = {self.data(), flag.data(), d.data(), k.data(), p.data(), nullptr};
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string said;
  char buf[256];
  for (ssize_t r; spawned && (r = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, r);
  ::close(out[0]);
  int status = 0;
  if (!spawned || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return false;
  return std::sscanf(said.c_str(), "%lf %lf %lf %lf", &cost.Step, &cost.StepBytes, &cost.Seek,
                     &cost.SeekBytes) == 4;
}

// Each round's cost, ours and the other build's, by case.
std::map<std::string, std::vector<std::pair<TStepAndSeek, TStepAndSeek>>>& Rounds() {
  static std::map<std::string, std::vector<std::pair<TStepAndSeek, TStepAndSeek>>> rounds;
  return rounds;
}

// Ours and the other build's in each round, on a fresh copy of the file
// where the case changes it. The figure is ours: the step and the seek.
void StepAndSeek(benchmark::State& state, const char* name, const std::string& (*Source)(),
                 TCase which) {
  const char* other = std::getenv("TAL_BENCH_AGAINST");
  const std::string& source = Source();
  if (source.empty()) {
    state.SkipWithError("the file could not be made");
    return;
  }
  const bool copied = which != TCase::Chained;
  const std::string path =
      copied ? CachePath(which == TCase::WmaCut ? "cut.wma" : "over.ogg") : source;
  TStepAndSeek ours, theirs;
  for (auto _ : state) {
    for (const bool peer : {false, true}) {
      if (peer && !other) continue;
      if (copied) {
        std::error_code ec;
        std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing,
                                   ec);
        if (ec) {
          state.SkipWithError("the file could not be copied");
          return;
        }
      }
      if (!StepAndSeekInAChild(peer ? other : TAL_BIN_DIR, which, path, peer ? theirs : ours)) {
        state.SkipWithError("the child did not play the case through");
        return;
      }
    }
    state.SetIterationTime(ours.Step + ours.Seek);
    Rounds()[name].push_back({ours, theirs});
  }
  state.counters["step_ms"] = ours.Step * 1e3;
  state.counters["seek_ms"] = ours.Seek * 1e3;
  state.counters["step_kB"] = ours.StepBytes / 1e3;
  state.counters["seek_kB"] = ours.SeekBytes / 1e3;
}
void Rounded(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}
BENCHMARK_CAPTURE(StepAndSeek, OggOverwrittenLastPagesKept, "Ogg overwritten, last pages kept",
                  &LongOgg, TCase::OggOverwritten)
    ->Apply(Rounded);
BENCHMARK_CAPTURE(StepAndSeek, ChainedOneMegabyteBetween, "Chained, 1 MB between", &ChainedOgg1Mb,
                  TCase::Chained)
    ->Apply(Rounded);
BENCHMARK_CAPTURE(StepAndSeek, ChainedTwentyMegabytesBetween, "Chained, 20 MB between",
                  &ChainedOgg20Mb, TCase::Chained)
    ->Apply(Rounded);
BENCHMARK_CAPTURE(StepAndSeek, WmaCutInHalf, "WMA cut in half", &LongWma, TCase::WmaCut)
    ->Apply(Rounded);

// Ours against the other build, by case: the medians of the rounds.
void PrintStepAndSeek() {
  for (const auto& entry : Rounds()) {
    const std::string& name = entry.first;
    const auto& rounds = entry.second;
    const auto median = [&](bool peer, double TStepAndSeek::*f) {
      std::vector<double> x;
      for (const auto& [a, b] : rounds) x.push_back((peer ? b : a).*f);
      return Median(x);
    };
    std::printf(
        "%s: step %.1f / %.1f ms (%.0f / %.0f kB), seek %.1f / %.1f ms (%.0f / %.0f kB) "
        "(ours / against, medians of %zu)\n",
        name.c_str(), 1e3 * median(false, &TStepAndSeek::Step),
        1e3 * median(true, &TStepAndSeek::Step), median(false, &TStepAndSeek::StepBytes) / 1e3,
        median(true, &TStepAndSeek::StepBytes) / 1e3, 1e3 * median(false, &TStepAndSeek::Seek),
        1e3 * median(true, &TStepAndSeek::Seek), median(false, &TStepAndSeek::SeekBytes) / 1e3,
        median(true, &TStepAndSeek::SeekBytes) / 1e3, rounds.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The child that plays a file: --play DIR ogg|wma|mp3|wav PATH.
  if (argc == 5 && std::strcmp(argv[1], "--play") == 0)
    return PlayToTheEnd(argv[2], std::strcmp(argv[3], "wma") == 0, argv[4]);
  // The child of one round of a step-and-seek case: --round DIR CASE PATH.
  if (argc == 5 && std::strcmp(argv[1], "--round") == 0)
    return StepAndSeekRound(argv[2], static_cast<TCase>(std::atoi(argv[3])), argv[4]);
  const int status = RunWithRatios(argc, argv, {},
                                   {{"OpenMp3SixtyMinutes", 50},
                                    {"OpenMp3BeforeFourGigabytesOfZeros", 50},
                                    {"OpenWmaSixtyMinutes", 50},
                                    {"LoadModuleSixtyMinutes", 50},
                                    {"OpenMp3InAsfSixtyMinutes", 50}});
  PrintPlayRatios();
  PrintStepAndSeek();
  return status;
}
