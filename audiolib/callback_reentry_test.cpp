// The library's callbacks calling the library back. Every export that takes
// the library's lock is called from every kind of callback the library runs
// (an end sync on a file stream and on a user stream, a DSP, a stream's own
// source), on the headless clock and on a real output, where rounds run on
// the library's thread and on the program's, which keeps asking a sound
// buffer meanwhile. The rule held (stated at the library's lock in
// audiolib/bass.cpp): a thread inside a feeding round never starts another
// round and never waits for a thread of the library.
//
// Each cell runs in a child process with a deadline, so a cell that crashes
// or hangs fails alone and the cells after it still run. In each, a stream
// of numbered blocks plays through: every block must be heard once, in
// order and whole, no callback may be entered again while it runs, and the
// call must do its work or answer one of the header's error codes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "audiolib/bass.h"
#include "audiolib/bass_seam.h"
#include "music/music_fixtures.h"
#include "music/rt_bass.h"
#include "platform/backend/headless/headless_audio.h"
#include "platform/backend/headless/headless_core.h"
#include "platform/backend/sdl/sdl_audio.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/mixer.h"
#include "tests/main/real_clock.h"
#include "tests/main/test_program.h"

namespace mf = music_fixtures;

namespace {

// Every export that takes the library's lock, and the few more the cells
// need: those the player calls with the types it calls them with, and those
// it only binds with theirs.
// clang-format off
#define TAL_REENTRY_CALLED(X) \
  X(BASS_Init) X(BASS_Free) X(BASS_Start) X(BASS_GetInfo) X(BASS_ErrorGetCode) \
  X(BASS_SetGlobalVolumes) X(BASS_GetGlobalVolumes) X(BASS_StreamCreateFile) \
  X(BASS_StreamCreate) X(BASS_StreamFree) X(BASS_StreamGetLength) \
  X(BASS_StreamPlay) X(BASS_MusicLoad) X(BASS_MusicFree) X(BASS_MusicGetLength) \
  X(BASS_MusicPlay) X(BASS_ChannelGetFlags) X(BASS_ChannelStop) \
  X(BASS_ChannelPause) X(BASS_ChannelResume) X(BASS_ChannelIsActive) \
  X(BASS_ChannelSetAttributes) X(BASS_ChannelGetAttributes) \
  X(BASS_ChannelGetPosition) X(BASS_ChannelSetPosition) \
  X(BASS_ChannelBytes2Seconds) X(BASS_ChannelSeconds2Bytes) X(BASS_ChannelSetSync) \
  X(BASS_ChannelSetDSP) X(BASS_ChannelRemoveDSP) X(BASS_ChannelSetFX) \
  X(BASS_ChannelRemoveFX) X(BASS_FXSetParameters) X(BASS_FXGetParameters) \
  X(BASS_ChannelGetData)
// clang-format on
#define TAL_REENTRY_BOUND(X)                              \
  X(BASS_Stop, BASS_BOOL())                               \
  X(BASS_Pause, BASS_BOOL())                              \
  X(BASS_Update, BASS_BOOL())                             \
  X(BASS_SetBufferLength, BASS_DWORD(float))              \
  X(BASS_ChannelRemoveSync, BASS_BOOL(BASS_DWORD, HSYNC)) \
  X(BASS_ChannelGetLevel, BASS_DWORD(BASS_DWORD))
#define TAL_REENTRY_WMA(X) X(BASS_WMA_StreamCreateFile) X(BASS_WMA_ChannelSetSync)

// The library and its add-on, loaded as a program loads them.
struct TBass {
#define TAL_CALLED(name) RT_bass::name##_t* name = nullptr;
#define TAL_BOUND(name, ...) std::add_pointer_t<__VA_ARGS__> name = nullptr;
#define TAL_WMA(name) RT_BASSWMA::name##_t* name = nullptr;
  TAL_REENTRY_CALLED(TAL_CALLED)
  TAL_REENTRY_BOUND(TAL_BOUND)
  TAL_REENTRY_WMA(TAL_WMA)
#undef TAL_WMA
#undef TAL_BOUND
#undef TAL_CALLED
  TBassHoldModuleCounts* BassHoldModuleCounts = nullptr;  // the library's test hook
  void* Dl = nullptr;
  void* WmaDl = nullptr;

  // False, with the reason, when a library or a name is missing.
  bool Load(std::string& Why) {
    Dl = dlopen(TAL_BIN_DIR "/libbass.so", RTLD_NOW | RTLD_LOCAL);
    WmaDl = dlopen(TAL_BIN_DIR "/libbasswma.so", RTLD_NOW | RTLD_LOCAL);
    if (!Dl || !WmaDl) {
      Why = dlerror();
      return false;
    }
    bool all = true;
#define TAL_LOOK(dl, name)                                   \
  name = reinterpret_cast<decltype(name)>(dlsym(dl, #name)); \
  if (!name) {                                               \
    Why += #name " ";                                        \
    all = false;                                             \
  }
#define TAL_LOOK_BASS(name, ...) TAL_LOOK(Dl, name)
#define TAL_LOOK_WMA(name) TAL_LOOK(WmaDl, name)
    TAL_REENTRY_CALLED(TAL_LOOK_BASS)
    TAL_REENTRY_BOUND(TAL_LOOK_BASS)
    TAL_REENTRY_WMA(TAL_LOOK_WMA)
    TAL_LOOK_BASS(BassHoldModuleCounts)
#undef TAL_LOOK_WMA
#undef TAL_LOOK_BASS
#undef TAL_LOOK
    return all;
  }
  void Unload() {
    if (WmaDl) dlclose(WmaDl);
    if (Dl) dlclose(Dl);
    Dl = WmaDl = nullptr;
  }
};

enum TDevice { dHeadless, dOutput };
// The callback that calls: an end sync on a short file stream, an end sync
// on a short user stream, a DSP on the numbered stream, and the numbered
// stream's own source.
enum TRow { rFileSync, rUserSync, rDsp, rStreamProc };

const char* const kDeviceNames[] = {"Headless", "Output"};
const char* const kRowNames[] = {"FileEndSync", "UserEndSync", "Dsp", "StreamProc"};

constexpr int kBlocks = 4;  // of the numbered stream

struct TCell;

// A column: one export (or a few that belong together) called from the
// callback on every call of it. Own is the callback's channel.
struct TColumn {
  const char* Name;
  std::function<bool(TCell& C, BASS_DWORD Own)> Call;
  // What the first call answers: BASS_OK for its work done, else the error
  // code it must give; a second code it may give instead.
  int32_t First = BASS_OK;
  int32_t OrFirst = BASS_OK;
  // The numbered stream stops early: it, or the whole library, is freed
  // (whenever the callback's channel is the numbered stream, for OwnStops).
  bool Stops = false;
  bool OwnStops = false;
  // The library is freed or made again: it must play on afterwards.
  bool Library = false;
  // The module's length is still being counted while the callback calls:
  // the count is held back until the numbered stream has played.
  bool HoldsCount = false;
};

// Where a callback counts how deep it is entered.
struct TDepth {
  std::atomic<int> Now{0}, Max{0};
};
struct TEnter {
  TDepth& d;
  explicit TEnter(TDepth& D) : d(D) {
    const int now = ++d.Now;
    int max = d.Max;
    while (now > max && !d.Max.compare_exchange_weak(max, now)) {
    }
  }
  ~TEnter() { --d.Now; }
};

// One cell as it runs in its child.
struct TCell {
  TBass B;
  TDevice Device = dHeadless;
  TRow Row = rDsp;
  const TColumn* Column = nullptr;
  std::string Wav, ShortWav, Mod, Wma;

  HSTREAM Numbered = 0, Victim = 0, Ender = 0;
  HMUSIC Music = 0;
  HSYNC VictimSync = 0;
  HDSP VictimDsp = 0;
  HFX VictimFx = 0;

  TDepth Proc, Dsp, Sync;
  std::atomic<bool> Fired{false};
  std::mutex M;                 // guards what follows
  std::vector<uint32_t> Given;  // frames of each numbered block given
  int Calls = 0;
  bool FirstOk = false;
  int32_t FirstError = BASS_OK;
  std::thread Freer;
  std::atomic<BASS_BOOL> FreerOk{FALSE};
  // Bytes left of the short user streams.
  std::atomic<BASS_DWORD> EnderLeft{2205 * 4}, AfterLeft{2205 * 4};

  // Calls the column; the first answer is kept. On the output the first
  // call waits a little before, so that the library's thread, back for its
  // next round, is waiting for the round that calls: a call that waited for
  // that thread would never return.
  void Act(BASS_DWORD own) {
    bool first;
    {
      std::lock_guard l(M);
      first = Calls == 0;
    }
    if (first && Device == dOutput) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const bool ok = Column->Call(*this, own);
    const int32_t error = ok ? BASS_OK : B.BASS_ErrorGetCode();
    std::lock_guard l(M);
    if (Calls++ == 0) {
      FirstOk = ok;
      FirstError = error;
    }
  }

  static BASS_DWORD NumberedProc(HSTREAM h, void* buf, BASS_DWORD len, void* self) {
    TCell& c = *static_cast<TCell*>(self);
    const TEnter in(c.Proc);
    if (c.Row == rStreamProc) c.Act(h);
    std::lock_guard l(c.M);
    if (c.Given.size() >= kBlocks) return 0;
    const auto number = static_cast<int16_t>(c.Given.size() + 1);
    auto* s = static_cast<int16_t*>(buf);
    std::fill(s, s + len / 2, number);
    c.Given.push_back(len / 4);
    return len;
  }
  static void NumberedDsp(HDSP, BASS_DWORD ch, void*, BASS_DWORD, void* self) {
    TCell& c = *static_cast<TCell*>(self);
    const TEnter in(c.Dsp);
    c.Act(ch);
  }
  static void EndSync(HSYNC, BASS_DWORD ch, BASS_DWORD, void* self) {
    TCell& c = *static_cast<TCell*>(self);
    const TEnter in(c.Sync);
    c.Act(ch);
    c.Fired = true;
  }
  // A user stream of one short block of silence.
  static BASS_DWORD ShortSilence(HSTREAM, void* buf, BASS_DWORD len, void* self) {
    auto& left = *static_cast<std::atomic<BASS_DWORD>*>(self);
    const BASS_DWORD n = std::min(len, left.load());
    std::memset(buf, 0, n);
    left -= n;
    return n;
  }
  static BASS_DWORD EndlessSilence(HSTREAM, void* buf, BASS_DWORD len, void*) {
    std::memset(buf, 0, len);
    return len;
  }
  static void NoSync(HSYNC, BASS_DWORD, BASS_DWORD, void*) {}
  static void NoDsp(HDSP, BASS_DWORD, void*, BASS_DWORD, void*) {}
};

// The columns. The channels a call changes are a silent file stream that
// plays beside the numbered one (the victim) and a module loaded at volume
// 0; what it only reads is the callback's own channel.
const std::vector<TColumn>& Columns() {
  static const std::vector<TColumn> columns = [] {
    std::vector<TColumn> c;
    const auto add = [&](const char* name, std::function<bool(TCell&, BASS_DWORD)> call) {
      c.push_back({name, std::move(call)});
      return &c.back();
    };
    add("BASS_Init", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_Init(-1, 44100, 0, nullptr);
    })->First = BASS_ERROR_ALREADY;
    TColumn* col = add("BASS_Free", [](TCell& t, BASS_DWORD) { return t.B.BASS_Free(); });
    col->Stops = col->Library = true;
    col = add("BASS_Free_Init_Start", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_Free() && t.B.BASS_Init(-1, 44100, 0, nullptr) && t.B.BASS_Start();
    });
    col->Stops = col->Library = true;
    col = add("BASS_Free_Init_Free", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_Free() && t.B.BASS_Init(-1, 44100, 0, nullptr) && t.B.BASS_Free();
    });
    col->Stops = col->Library = true;
    // Another of the program's threads frees the library while the callback
    // runs.
    col = add("BASS_Free_elsewhere_meanwhile", [](TCell& t, BASS_DWORD) {
      if (!t.Freer.joinable()) {
        t.Freer = std::thread([&t] { t.FreerOk = t.B.BASS_Free(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      return true;
    });
    col->Stops = col->Library = true;
    add("BASS_Start", [](TCell& t, BASS_DWORD) { return t.B.BASS_Start(); });
    add("BASS_Stop_Start_StreamPlay", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_Stop() && t.B.BASS_Start() && t.B.BASS_StreamPlay(t.Numbered, FALSE, 0);
    });
    add("BASS_Pause_Start",
        [](TCell& t, BASS_DWORD) { return t.B.BASS_Pause() && t.B.BASS_Start(); });
    add("BASS_GetInfo", [](TCell& t, BASS_DWORD) {
      BASS_INFO info{};
      info.size = sizeof info;
      return t.B.BASS_GetInfo(&info) && info.dsver >= 8;
    });
    add("BASS_Update", [](TCell& t, BASS_DWORD) { return t.B.BASS_Update(); });
    add("BASS_SetGlobalVolumes", [](TCell& t, BASS_DWORD) {
      t.B.BASS_SetGlobalVolumes(100, 100, 100);
      return t.B.BASS_ErrorGetCode() == BASS_OK;
    });
    add("BASS_GetGlobalVolumes", [](TCell& t, BASS_DWORD) {
      BASS_DWORD m = 0, s = 0, st = 0;
      t.B.BASS_GetGlobalVolumes(&m, &s, &st);
      return m == 100 && st == 100;
    });
    add("BASS_StreamCreateFile", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_StreamCreateFile(FALSE, t.Wav.c_str(), 0, 0, 0) != 0;
    });
    add("BASS_StreamCreate", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_StreamCreate(44100, 0, &TCell::EndlessSilence, nullptr) != 0;
    });
    add("BASS_StreamFree", [](TCell& t, BASS_DWORD) { return t.B.BASS_StreamFree(t.Victim); });
    col = add("BASS_StreamFree_own",
              [](TCell& t, BASS_DWORD own) { return t.B.BASS_StreamFree(own); });
    col->OwnStops = true;
    add("BASS_StreamGetLength",
        [](TCell& t, BASS_DWORD) { return t.B.BASS_StreamGetLength(t.Victim) != ~BASS_QWORD{0}; });
    add("BASS_StreamPlay",
        [](TCell& t, BASS_DWORD) { return t.B.BASS_StreamPlay(t.Victim, FALSE, 0); });
    add("BASS_MusicLoad", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_MusicLoad(FALSE, t.Mod.c_str(), 0, 0, BASS_MUSIC_CALCLEN) != 0;
    });
    add("BASS_MusicFree", [](TCell& t, BASS_DWORD) { return t.B.BASS_MusicFree(t.Music); });
    // Its length may still be being counted: a callback does not wait.
    add("BASS_MusicGetLength", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_MusicGetLength(t.Music, TRUE) != ~BASS_DWORD{0};
    })->OrFirst = BASS_ERROR_NOTAVAIL;
    // It is, and the callback is told so at once.
    col = add("BASS_MusicGetLength_still_counted", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_MusicGetLength(t.Music, TRUE) != ~BASS_DWORD{0};
    });
    col->First = col->OrFirst = BASS_ERROR_NOTAVAIL;
    col->HoldsCount = true;
    add("BASS_MusicPlay", [](TCell& t, BASS_DWORD) { return t.B.BASS_MusicPlay(t.Music); });
    add("BASS_ChannelGetFlags",
        [](TCell& t, BASS_DWORD own) { return t.B.BASS_ChannelGetFlags(own) != ~BASS_DWORD{0}; });
    add("BASS_ChannelStop", [](TCell& t, BASS_DWORD) { return t.B.BASS_ChannelStop(t.Victim); });
    add("BASS_ChannelPause_Resume", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_ChannelPause(t.Victim) && t.B.BASS_ChannelResume(t.Victim);
    });
    add("BASS_ChannelIsActive", [](TCell& t, BASS_DWORD own) {
      t.B.BASS_ChannelIsActive(own);
      return t.B.BASS_ErrorGetCode() == BASS_OK;
    });
    add("BASS_ChannelSetAttributes", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_ChannelSetAttributes(t.Victim, 22050, 50, 10);
    });
    add("BASS_ChannelGetAttributes", [](TCell& t, BASS_DWORD own) {
      BASS_DWORD f = 0, v = 0;
      int32_t p = 0;
      return t.B.BASS_ChannelGetAttributes(own, &f, &v, &p);
    });
    add("BASS_ChannelGetPosition", [](TCell& t, BASS_DWORD own) {
      return t.B.BASS_ChannelGetPosition(own) != ~BASS_QWORD{0};
    });
    add("BASS_ChannelSetPosition",
        [](TCell& t, BASS_DWORD) { return t.B.BASS_ChannelSetPosition(t.Victim, 4000); });
    add("BASS_ChannelBytes2Seconds", [](TCell& t, BASS_DWORD own) {
      return t.B.BASS_ChannelBytes2Seconds(own, 44100 * 4) > 0.0f;
    });
    add("BASS_ChannelSeconds2Bytes", [](TCell& t, BASS_DWORD own) {
      return t.B.BASS_ChannelSeconds2Bytes(own, 0.5f) != ~BASS_QWORD{0};
    });
    add("BASS_ChannelSetSync", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_ChannelSetSync(t.Victim, BASS_SYNC_END, 0, &TCell::NoSync, nullptr) != 0;
    });
    add("BASS_ChannelRemoveSync",
        [](TCell& t, BASS_DWORD) { return t.B.BASS_ChannelRemoveSync(t.Victim, t.VictimSync); });
    add("BASS_ChannelSetDSP", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_ChannelSetDSP(t.Victim, &TCell::NoDsp, nullptr) != 0;
    });
    add("BASS_ChannelRemoveDSP",
        [](TCell& t, BASS_DWORD) { return t.B.BASS_ChannelRemoveDSP(t.Victim, t.VictimDsp); });
    add("BASS_ChannelSetFX",
        [](TCell& t, BASS_DWORD) { return t.B.BASS_ChannelSetFX(t.Victim, BASS_FX_PARAMEQ) != 0; });
    add("BASS_ChannelRemoveFX",
        [](TCell& t, BASS_DWORD) { return t.B.BASS_ChannelRemoveFX(t.Victim, t.VictimFx); });
    add("BASS_FXSetParameters", [](TCell& t, BASS_DWORD) {
      const BASS_FXPARAMEQ eq{1000.0f, 12.0f, -6.0f};
      return t.B.BASS_FXSetParameters(t.VictimFx, &eq);
    });
    add("BASS_FXGetParameters", [](TCell& t, BASS_DWORD) {
      BASS_FXPARAMEQ eq{};
      return t.B.BASS_FXGetParameters(t.VictimFx, &eq) && eq.fCenter > 0.0f;
    });
    add("BASS_ChannelGetData", [](TCell& t, BASS_DWORD own) {
      std::vector<int16_t> data(2048);
      return t.B.BASS_ChannelGetData(own, data.data(), 4096) != BASS_DATA_FAILED;
    });
    add("BASS_ChannelGetData_FFT", [](TCell& t, BASS_DWORD own) {
      std::vector<float> fft(256);
      return t.B.BASS_ChannelGetData(own, fft.data(), BASS_DATA_FFT512) != BASS_DATA_FAILED;
    });
    add("BASS_ChannelGetLevel",
        [](TCell& t, BASS_DWORD own) { return t.B.BASS_ChannelGetLevel(own) != ~BASS_DWORD{0}; });
    add("BASS_WMA_StreamCreateFile", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_WMA_StreamCreateFile(FALSE, t.Wma.c_str(), 0, 0, 0) != 0;
    });
    add("BASS_WMA_ChannelSetSync", [](TCell& t, BASS_DWORD) {
      return t.B.BASS_WMA_ChannelSetSync(t.Victim, BASS_SYNC_END, 0, &TCell::NoSync, nullptr) != 0;
    });
    return c;
  }();
  return columns;
}

struct TCellId {
  TDevice Device;
  TRow Row;
  size_t Column;
};

std::string CellName(const TCellId& id) {
  return std::string(kDeviceNames[id.Device]) + "_" + kRowNames[id.Row] + "_" +
         Columns()[id.Column].Name;
}

std::vector<TCellId> AllCells() {
  std::vector<TCellId> all;
  for (TDevice d : {dHeadless, dOutput})
    for (TRow r : {rFileSync, rUserSync, rDsp, rStreamProc})
      for (size_t c = 0; c < Columns().size(); ++c) all.push_back({d, r, c});
  return all;
}

// The numbered blocks in what was heard: silence dropped, each run of one
// number with its length in frames. Left and right always agree.
struct TRun {
  int Number;
  uint32_t Frames;
};
std::vector<TRun> HeardBlocks(const std::vector<int16_t>& stereo, bool& agree) {
  std::vector<TRun> runs;
  agree = true;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    if (stereo[i] != stereo[i + 1]) agree = false;
    if (stereo[i] == 0) continue;
    if (runs.empty() || runs.back().Number != stereo[i]) runs.push_back({stereo[i], 0});
    ++runs.back().Frames;
  }
  return runs;
}

// "" when each block given was heard once, in order and whole; the last
// heard may be cut short, and blocks after it missing, only when the stream
// was stopped early.
std::string BlocksProblem(const std::vector<TRun>& heard, const std::vector<uint32_t>& given,
                          bool stopsEarly) {
  std::ostringstream out;
  for (size_t i = 0; i < heard.size(); ++i) {
    const bool last = i + 1 == heard.size();
    if (i >= given.size() || heard[i].Number != static_cast<int>(i + 1)) {
      out << "heard block " << heard[i].Number << " in place " << i + 1;
      break;
    }
    if (heard[i].Frames > given[i] || (heard[i].Frames < given[i] && !(last && stopsEarly))) {
      out << "block " << i + 1 << " heard for " << heard[i].Frames << " frames of " << given[i];
      break;
    }
  }
  if (out.tellp() == 0 && !stopsEarly && heard.size() != given.size())
    out << heard.size() << " blocks heard of " << given.size() << " given";
  if (out.tellp() == 0) return "";
  out << " (heard:";
  for (const TRun& r : heard) out << ' ' << r.Number << 'x' << r.Frames;
  out << "; given:";
  for (uint32_t g : given) out << ' ' << g;
  out << ')';
  return out.str();
}

// Ends the child when its cell outlives the deadline that only a hang
// misses, so the parent hears of it at once and goes on with the next.
class TCellDeadline {
 public:
  explicit TCellDeadline(std::string Name)
      : thread_([this, name = std::move(Name)] {
          std::unique_lock l(m_);
          if (!cv_.wait_for(l, kOnlyAHangMisses, [this] { return done_; })) {
            std::fprintf(stderr, "\nHANG: %s did not end within %lld s\n", name.c_str(),
                         static_cast<long long>(kOnlyAHangMisses.count()));
            std::fflush(stderr);
            ::_exit(124);
          }
        }) {}
  ~TCellDeadline() {
    {
      std::lock_guard l(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The files the cells open, made once per child.
struct TFiles {
  std::string Wav, ShortWav, Mod, Wma;
  TFiles() {
    Wav = mf::WriteBytes("silence.wav", mf::WavBytes(std::vector<int16_t>(44100 * 2 * 5, 0)));
    ShortWav = mf::WriteBytes("short.wav", mf::WavBytes(std::vector<int16_t>(2205 * 2, 0)));
    Mod = mf::WriteBytes("song.mod", mf::ModBytes());
    Wma = mf::WriteWma("song.wma", 0.2, "t");
  }
};

class CallbackCell : public ::testing::TestWithParam<TCellId> {
 protected:
  void SetUp() override {
    deadline_ = std::make_unique<TCellDeadline>(CellName(GetParam()));
    static const TFiles files;
    c_.Wav = files.Wav;
    c_.ShortWav = files.ShortWav;
    c_.Mod = files.Mod;
    c_.Wma = files.Wma;
    c_.Device = GetParam().Device;
    c_.Row = GetParam().Row;
    c_.Column = &Columns()[GetParam().Column];
    HeadlessInstall(1000);
    if (c_.Device == dHeadless) {
      HeadlessInstallAudio();
    } else {
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      ASSERT_TRUE(SdlInstallAudio());
      TSoundMixer::Instance().SetMixObserver([this](const int16_t* frames, uint32_t count) {
        heard_.insert(heard_.end(), frames, frames + size_t{count} * 2);
      });
    }
    std::string why;
    ASSERT_TRUE(c_.B.Load(why)) << why;
    // A short lead, so that blocks are made as the output plays.
    c_.B.BASS_SetBufferLength(0.05f);
    ASSERT_TRUE(c_.B.BASS_Init(-1, 44100, 0, nullptr));
    ASSERT_TRUE(c_.B.BASS_Start());
  }
  void TearDown() override {
    if (c_.Freer.joinable()) c_.Freer.join();
    if (c_.B.BassHoldModuleCounts) c_.B.BassHoldModuleCounts(0);
    if (c_.B.BASS_Free) {
      c_.B.BASS_Free();
      c_.B.BASS_SetBufferLength(0.333f);
    }
    if (c_.Device == dHeadless) {
      UninstallHeadlessAudio();
    } else {
      TSoundMixer::Instance().SetMixObserver(nullptr);
      // Each cell runs in a child of its own: its output goes with it, and
      // its device thread with that.
      UninstallSdlAudio();
    }
    c_.B.Unload();
    HeadlessUninstall();
    deadline_.reset();
  }

  // What was heard so far. The headless clock moves on by Ms; on the output
  // the program's thread asks a sound buffer, which runs a feeding round on
  // it, and the library's thread feeds meanwhile.
  void Listen(uint32_t Ms) {
    if (c_.Device == dHeadless) {
      HeadlessAdvance(Ms);
      const std::vector<int16_t> s = TakeHeadlessAudio();
      heard_.insert(heard_.end(), s.begin(), s.end());
      return;
    }
    DWORD status = 0;
    if (poll_) poll_->GetStatus(&status);
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
  }
  std::vector<int16_t> Heard() {
    std::lock_guard g(TSoundMixer::Instance().Mutex());
    return heard_;
  }
  bool Playing(HSTREAM h) { return c_.B.BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; }
  // A buffer of the program's (the primary one) that it asks about.
  void MakePollBuffer() {
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds_, nullptr), DS_OK);
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &poll_), DS_OK);
  }

  TCell c_;
  std::vector<int16_t> heard_;  // under the mixer's lock on the output
  std::unique_ptr<IDirectSound> ds_;
  std::unique_ptr<IDirectSoundBuffer> poll_;
  std::unique_ptr<TCellDeadline> deadline_;
};

// One cell. Disabled: the parent test below runs each in a child.
TEST_P(CallbackCell, Runs) {
  TBass& b = c_.B;
  MakePollBuffer();
  c_.Victim = b.BASS_StreamCreateFile(FALSE, c_.Wav.c_str(), 0, 0, 0);
  ASSERT_NE(c_.Victim, 0u) << b.BASS_ErrorGetCode();
  ASSERT_NE(
      c_.VictimSync = b.BASS_ChannelSetSync(c_.Victim, BASS_SYNC_END, 0, &TCell::NoSync, nullptr),
      0u);
  ASSERT_NE(c_.VictimDsp = b.BASS_ChannelSetDSP(c_.Victim, &TCell::NoDsp, nullptr), 0u);
  ASSERT_NE(c_.VictimFx = b.BASS_ChannelSetFX(c_.Victim, BASS_FX_PARAMEQ), 0u);
  if (c_.Column->HoldsCount) b.BassHoldModuleCounts(1);
  c_.Music = b.BASS_MusicLoad(FALSE, c_.Mod.c_str(), 0, 0, BASS_MUSIC_CALCLEN);
  ASSERT_NE(c_.Music, 0u) << b.BASS_ErrorGetCode();
  ASSERT_TRUE(b.BASS_ChannelSetAttributes(c_.Music, -1, 0, 0));
  c_.Numbered = b.BASS_StreamCreate(44100, 0, &TCell::NumberedProc, &c_);
  ASSERT_NE(c_.Numbered, 0u);
  switch (c_.Row) {
    case rFileSync:
      c_.Ender = b.BASS_StreamCreateFile(FALSE, c_.ShortWav.c_str(), 0, 0, 0);
      break;
    case rUserSync:
      c_.Ender = b.BASS_StreamCreate(44100, 0, &TCell::ShortSilence, &c_.EnderLeft);
      break;
    case rDsp:
      ASSERT_NE(b.BASS_ChannelSetDSP(c_.Numbered, &TCell::NumberedDsp, &c_), 0u);
      break;
    case rStreamProc:
      break;
  }
  if (c_.Ender) {
    ASSERT_NE(b.BASS_ChannelSetSync(c_.Ender, BASS_SYNC_END, 0, &TCell::EndSync, &c_), 0u);
    ASSERT_TRUE(b.BASS_StreamPlay(c_.Ender, FALSE, 0));
  }
  ASSERT_TRUE(b.BASS_StreamPlay(c_.Victim, FALSE, 0));
  ASSERT_TRUE(b.BASS_StreamPlay(c_.Numbered, FALSE, 0));

  // Until the numbered stream has been heard to its end or stopped, and the
  // sync has come; the cell's deadline ends a run that never gets there.
  const bool sync = c_.Ender != 0;
  for (;;) {
    Listen(c_.Device == dHeadless ? 10 : 1);
    if (!Playing(c_.Numbered) && (!sync || c_.Fired)) break;
  }
  Listen(c_.Device == dHeadless ? 100 : 20);
  if (c_.Freer.joinable()) {
    c_.Freer.join();
    EXPECT_TRUE(c_.FreerOk) << "BASS_Free elsewhere";
  }

  const TColumn& col = *c_.Column;
  if (col.HoldsCount) {
    // Let go, the count ends, and the program's thread, which waits for it,
    // is told the length.
    b.BassHoldModuleCounts(0);
    EXPECT_NE(b.BASS_MusicGetLength(c_.Music, TRUE), ~BASS_DWORD{0}) << b.BASS_ErrorGetCode();
  }
  {
    std::lock_guard l(c_.M);
    ASSERT_GT(c_.Calls, 0) << "the callback was never called";
    if (c_.FirstOk)
      EXPECT_TRUE(col.First == BASS_OK || col.OrFirst == BASS_OK) << "its first call succeeded";
    else
      EXPECT_TRUE(c_.FirstError == col.First || c_.FirstError == col.OrFirst)
          << "its first call answered error " << c_.FirstError;
  }
  EXPECT_EQ(c_.Proc.Max, 1) << "the stream's source entered again";
  EXPECT_LE(c_.Dsp.Max, 1) << "the DSP entered again";
  EXPECT_LE(c_.Sync.Max, 1) << "the sync entered again";
  const bool ownIsNumbered = c_.Row == rDsp || c_.Row == rStreamProc;
  const bool stops = col.Stops || (col.OwnStops && ownIsNumbered);
  bool agree = true;
  const std::vector<TRun> runs = HeardBlocks(Heard(), agree);
  std::vector<uint32_t> given;
  {
    std::lock_guard l(c_.M);
    given = c_.Given;
  }
  EXPECT_TRUE(agree) << "left and right differ";
  EXPECT_EQ(BlocksProblem(runs, given, stops), "");
  if (!stops) {
    EXPECT_EQ(static_cast<int>(given.size()), kBlocks);
  }

  if (col.Library) {
    // The library plays on: made anew if it is not there.
    if (!b.BASS_Start()) {
      EXPECT_EQ(b.BASS_ErrorGetCode(), BASS_ERROR_INIT);
      ASSERT_TRUE(b.BASS_Init(-1, 44100, 0, nullptr));
      ASSERT_TRUE(b.BASS_Start());
    }
    const HSTREAM more = b.BASS_StreamCreate(44100, 0, &TCell::ShortSilence, &c_.AfterLeft);
    ASSERT_NE(more, 0u);
    ASSERT_TRUE(b.BASS_StreamPlay(more, FALSE, 0));
    for (int i = 0; i < 10000 && Playing(more); ++i) Listen(10);
    EXPECT_FALSE(Playing(more)) << "heard to its end";
    EXPECT_EQ(c_.AfterLeft, 0u);
    EXPECT_TRUE(b.BASS_StreamFree(more));
  }
}

INSTANTIATE_TEST_SUITE_P(DISABLED_Cells, CallbackCell, ::testing::ValuesIn(AllCells()),
                         [](const ::testing::TestParamInfo<TCellId>& info) {
                           return CellName(info.param);
                         });

// What became of one cell in its child.
struct TCellResult {
  enum { Passed, Failed, Ended, NotRun } State = NotRun;
  std::string Output;
};

// What became of a set of cells: each cell's result, and what each child
// that passed all the cells it ran and then did not end cleanly said at its
// end (a leak found there, say): that is the cells' doing too.
struct TCellRuns {
  std::map<std::string, TCellResult> Cells;
  std::vector<std::string> BadEnds;
};

// Runs the cells of Names (tests Prefix + name) in children, one after
// another in each, until every one has an answer: a child that crashes or
// hangs on a cell answers for that cell, and the cells after it run in a new
// child.
TCellRuns RunCells(const std::string& Prefix, const std::vector<std::string>& Names) {
  TCellRuns runs;
  std::map<std::string, TCellResult>& results = runs.Cells;
  std::vector<std::string> left = Names;
  while (!left.empty()) {
    std::string filter;
    for (const std::string& n : left) filter += (filter.empty() ? "" : ":") + Prefix + n;
    // Each cell has a deadline of its own in the child; this one is only
    // for a child that could not keep it.
    const int deadline =
        2 * static_cast<int>(kOnlyAHangMisses.count()) + 10 * static_cast<int>(left.size());
    const TTestProgramRun run = RunThisTestProgram(filter, deadline);
    const std::string& out = run.Output;
    std::vector<std::string> next;
    bool progress = false, allPassed = true;
    for (const std::string& n : left) {
      const std::string full = Prefix + n;
      const size_t start = out.find("[ RUN      ] " + full + "\n");
      if (start == std::string::npos) {
        next.push_back(n);
        continue;
      }
      progress = true;
      TCellResult& r = results[n];
      const size_t ok = out.find("[       OK ] " + full + " (", start);
      // A failed cell's line names its parameter after a comma.
      const size_t failed = std::min(out.find("[  FAILED  ] " + full + " (", start),
                                     out.find("[  FAILED  ] " + full + ", ", start));
      const size_t end = std::min(ok, failed);
      if (end == std::string::npos) {
        r.State = TCellResult::Ended;
        r.Output = out.substr(start) + "\n(the child ended here: " +
                   (run.Ended ? "exit status " + std::to_string(run.ExitCode)
                              : std::string("killed at its deadline")) +
                   ")";
      } else {
        r.State = ok < failed ? TCellResult::Passed : TCellResult::Failed;
        if (r.State == TCellResult::Failed) r.Output = out.substr(start, end - start);
      }
      allPassed = allPassed && r.State == TCellResult::Passed;
    }
    if (progress && allPassed && !(run.Ended && run.ExitCode == 0)) {
      const size_t last = out.rfind("[       OK ] " + Prefix);
      runs.BadEnds.push_back(
          "the child that ran " + filter + " passed them and then " +
          (!run.Ended           ? std::string("was killed at its deadline")
           : run.ExitCode >= 0 ? "ended with exit status " + std::to_string(run.ExitCode)
                               : std::string("was ended by a signal")) +
          ":\n" + out.substr(out.find('\n', last) + 1));
    }
    if (!progress) {
      for (const std::string& n : next) results[n] = {TCellResult::Ended, out};
      break;
    }
    left = std::move(next);
  }
  return runs;
}

// Run on their own by the test below, as cells are: one passes and leaves
// nothing, one passes and leaks.
void* volatile gPlanted;
__attribute__((noinline)) void PlantALeakInACell() {
  gPlanted = std::malloc(100);
  gPlanted = nullptr;
}
TEST(DISABLED_PlantedCells, Pass) {}
TEST(DISABLED_PlantedCells, PassAndLeak) {
  PlantALeakInACell();
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAL_LEAK_CHECKED 1
#endif
#endif

// The cells of a child that leaks are failed by it, though each passed:
// the leak check at the child's end is theirs.
TEST(LibraryCallbacks, ALeakInACellFailsItsChild) {
#ifndef TAL_LEAK_CHECKED
  GTEST_SKIP() << "no leak check in this build";
#endif
  const struct {
    std::vector<std::string> Cells;
    bool Leaks;
  } rows[] = {
      {{"Pass"}, false},
      {{"PassAndLeak"}, true},
      {{"Pass", "PassAndLeak"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.Cells));
    const TCellRuns runs = RunCells("DISABLED_PlantedCells.", row.Cells);
    for (const std::string& cell : row.Cells)
      EXPECT_EQ(runs.Cells.at(cell).State, TCellResult::Passed) << runs.Cells.at(cell).Output;
    ASSERT_EQ(runs.BadEnds.size(), row.Leaks ? 1u : 0u) << testing::PrintToString(runs.BadEnds);
    if (row.Leaks) {
      EXPECT_NE(runs.BadEnds[0].find("LeakSanitizer: detected memory leaks"), std::string::npos)
          << runs.BadEnds[0];
      EXPECT_NE(runs.BadEnds[0].find("PlantALeakInACell"), std::string::npos) << runs.BadEnds[0];
    }
  }
}

// The table: rows are the callbacks, columns the exports, on both devices.
TEST(LibraryCallbacks, EveryExportFromEveryCallbackOnBothDevices) {
  const auto start = std::chrono::steady_clock::now();
  // A child for each half of a device's callback row, those of the output
  // first; six at a time, as most of their time is the output playing.
  std::vector<std::vector<std::string>> batches(4 * std::size(kRowNames));
  for (const TCellId& id : AllCells()) {
    const size_t half = id.Column * 2 / Columns().size();
    batches[((1 - id.Device) * std::size(kRowNames) + id.Row) * 2 + half].push_back(CellName(id));
  }
  std::map<std::string, TCellResult> results;
  std::vector<std::string> badEnds;
  std::mutex m;
  std::atomic<size_t> nextBatch{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = nextBatch++) < batches.size();) {
        TCellRuns got = RunCells("DISABLED_Cells/CallbackCell.Runs/", batches[i]);
        std::lock_guard l(m);
        results.merge(got.Cells);
        badEnds.insert(badEnds.end(), got.BadEnds.begin(), got.BadEnds.end());
      }
    });
  }
  for (std::thread& t : workers) t.join();

  // The table, one line per device and callback and one mark per export:
  // "." passed, "x" failed, "!" crashed or hung, "?" never ran.
  std::ostringstream table;
  for (size_t c = 0; c < Columns().size(); ++c)
    table << (c % 10 == 0 ? "\n  " : "") << c << '=' << Columns()[c].Name << ' ';
  table << '\n';
  for (const TCellId& id : AllCells()) {
    const TCellResult& r = results[CellName(id)];
    if (id.Column == 0) {
      const std::string row = std::string(kDeviceNames[id.Device]) + ' ' + kRowNames[id.Row];
      table << row << std::string(24 - row.size(), ' ');
    }
    table << (r.State == TCellResult::Passed   ? '.'
              : r.State == TCellResult::Failed ? 'x'
              : r.State == TCellResult::Ended  ? '!'
                                               : '?');
    if (id.Column + 1 == Columns().size()) table << '\n';
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s%zu cells in %.1f s\n", table.str().c_str(), AllCells().size(), secs);
  for (const TCellId& id : AllCells()) {
    const TCellResult& r = results[CellName(id)];
    EXPECT_TRUE(r.State == TCellResult::Passed) << CellName(id) << "\n" << r.Output;
  }
  for (const std::string& end : badEnds) ADD_FAILURE() << end;
}

// For the tests that run in a process of their own: the library loaded as a
// program loads it and started on SDL's dummy output, with a short lead;
// then freed, with the output.
void StartOnTheDummyOutput(TBass& b) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  HeadlessInstall(1000);
  ASSERT_TRUE(SdlInstallAudio());
  std::string why;
  ASSERT_TRUE(b.Load(why)) << why;
  b.BASS_SetBufferLength(0.05f);
  ASSERT_TRUE(b.BASS_Init(-1, 44100, 0, nullptr));
  ASSERT_TRUE(b.BASS_Start());
}
void StopTheDummyOutput(TBass& b) {
  EXPECT_TRUE(b.BASS_Free());
  b.Unload();
  UninstallSdlAudio();
  HeadlessUninstall();
}

// Runs the disabled test Name in a child, which must pass it; what it wrote.
std::string PassesInAProcessOfItsOwn(const std::string& Name, int DeadlineSeconds) {
  const TTestProgramRun run = RunThisTestProgram(Name, DeadlineSeconds);
  EXPECT_TRUE(run.Ended) << run.Output;
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Output;
  return run.Output;
}

// A DSP that makes a stream and frees it again on each block: the library's
// thread changing the table of channels.
void MakesAndFrees(HDSP, BASS_DWORD, void*, BASS_DWORD, void* bass) {
  TBass& b = *static_cast<TBass*>(bass);
  b.BASS_StreamFree(b.BASS_StreamCreate(44100, 0, &TCell::EndlessSilence, nullptr));
}

// The program's own thread reads positions, levels and data while a real
// output plays, its device thread mixing and the library's thread feeding
// and changing the table of channels: the answers hold together (positions
// only move on, up to the length), and, under ThreadSanitizer, every read is
// seen to be locked against them. Run by the test below in a process of its
// own, as the real output's threads are.
TEST(LibraryThreads, DISABLED_TheProgramsThreadReadsWhileARealOutputPlays) {
  TBass b;
  ASSERT_NO_FATAL_FAILURE(StartOnTheDummyOutput(b));
  const std::string tone = mf::WriteBytes("tone.wav", mf::WavBytes(mf::Tone(0.4, 440.0)));
  const HSTREAM file = b.BASS_StreamCreateFile(FALSE, tone.c_str(), 0, 0, 0);
  ASSERT_NE(file, 0u) << b.BASS_ErrorGetCode();
  std::atomic<BASS_DWORD> left{44100 * 2 / 5 * 4};
  const HSTREAM user = b.BASS_StreamCreate(44100, 0, &TCell::ShortSilence, &left);
  ASSERT_NE(user, 0u);
  ASSERT_NE(b.BASS_ChannelSetDSP(user, &MakesAndFrees, &b), 0u);
  const BASS_QWORD length = b.BASS_StreamGetLength(file);
  ASSERT_TRUE(b.BASS_StreamPlay(file, FALSE, 0));
  ASSERT_TRUE(b.BASS_StreamPlay(user, FALSE, 0));
  BASS_QWORD last = 0;
  int reads = 0;
  std::vector<int16_t> data(1024);
  std::vector<float> fft(256);
  // One kind of read at a time, as fast as it goes, for longer than the
  // device's thread takes between two blocks: no other call's lock comes
  // between what that thread writes and the read that follows it, so a read
  // left unlocked is seen at once.
  enum { kPositions, kLevels, kData, kKinds };
  int kind = kPositions;
  const bool ended = WaitOnRealClock(
      [&] {
        const auto burst = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
        do {
          for (HSTREAM h : {file, user}) {
            if (kind == kPositions) {
              const BASS_QWORD pos = b.BASS_ChannelGetPosition(h);
              EXPECT_NE(pos, ~BASS_QWORD{0});
              if (h == file) {
                EXPECT_GE(pos, last) << "a position moved back";
                EXPECT_LE(pos, length);
                last = pos;
              }
            } else if (kind == kLevels) {
              EXPECT_NE(b.BASS_ChannelGetLevel(h), ~BASS_DWORD{0});
            } else {
              EXPECT_LE(b.BASS_ChannelGetData(h, data.data(), 2048), 2048u);
              EXPECT_NE(b.BASS_ChannelGetData(h, fft.data(), BASS_DATA_FFT512), BASS_DATA_FAILED);
            }
          }
          ++reads;
        } while (std::chrono::steady_clock::now() < burst);
        kind = (kind + 1) % kKinds;
        return b.BASS_ChannelIsActive(file) == BASS_ACTIVE_STOPPED &&
               b.BASS_ChannelIsActive(user) == BASS_ACTIVE_STOPPED;
      },
      std::chrono::milliseconds(0));
  EXPECT_TRUE(ended);
  EXPECT_EQ(b.BASS_ChannelGetPosition(file), length) << "heard to its end";
  std::printf("%d reads while it played\n", reads);
  StopTheDummyOutput(b);
}

TEST(LibraryThreads, TheProgramsThreadReadsWhileARealOutputPlays) {
  PassesInAProcessOfItsOwn("LibraryThreads.DISABLED_TheProgramsThreadReadsWhileARealOutputPlays",
                           static_cast<int>(kOnlyAHangMisses.count()));
}

// The size of this process's address space (VmSize), in kB: a thread that
// has ended but was never joined keeps its stack mapped.
uint64_t AddressSpaceKb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7));
  return 0;
}

// A program that, as each short stream ends, makes the library anew from the
// stream's END sync and plays the next one there, while its own thread only
// waits: every sync runs on a service thread that the sync before started.
struct TRestarts {
  static constexpr int kSettled = 20;  // the cycle from which the size is watched
  static constexpr int kCycles = 320;

  TBass& B;
  std::atomic<BASS_DWORD> Left{0};  // bytes left of the stream playing
  std::atomic<bool> Failed{false};
  std::atomic<int> Done{0};  // cycles whose sync has come
  std::atomic<uint64_t> SettledKb{0}, EndKb{0};

  explicit TRestarts(TBass& b) : B(b) {}
  // The next stream: 20 ms of silence.
  bool Play() {
    Left = 882 * 4;
    const HSTREAM h = B.BASS_StreamCreate(44100, 0, &TCell::ShortSilence, &Left);
    return h && B.BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &Ended, this) &&
           B.BASS_StreamPlay(h, FALSE, 0);
  }
  static void Ended(HSYNC, BASS_DWORD, BASS_DWORD, void* self) {
    TRestarts& r = *static_cast<TRestarts*>(self);
    const int cycle = ++r.Done;
    if (cycle == kSettled) r.SettledKb = AddressSpaceKb();
    if (cycle == kCycles) r.EndKb = AddressSpaceKb();
    if (cycle < kCycles &&
        !(r.B.BASS_Free() && r.B.BASS_Init(-1, 44100, 0, nullptr) && r.B.BASS_Start() && r.Play()))
      r.Failed = true;
  }
};

// Run by the test below in a process of its own, on SDL's dummy output.
TEST(LibraryThreads, DISABLED_AnEndSyncThatMakesTheLibraryAnewLeavesNoThreadBehind) {
  TBass b;
  ASSERT_NO_FATAL_FAILURE(StartOnTheDummyOutput(b));
  TRestarts r(b);
  ASSERT_TRUE(r.Play());
  // Only a cycle that never ends misses the deadline, however long they all
  // take together.
  for (int seen = 0; seen < TRestarts::kCycles && !r.Failed;) {
    ASSERT_TRUE(WaitOnRealClock([&] { return r.Done != seen || r.Failed; }))
        << "cycle " << seen + 1 << " never ended";
    seen = r.Done;
  }
  EXPECT_FALSE(r.Failed) << "a free, init, start or play from the sync failed";
  // The free joins the thread of the last sync.
  StopTheDummyOutput(b);

  // What one thread's stack takes. Each stopped service thread left unjoined
  // would keep one mapped: the cycles watched would add that many.
  pthread_attr_t attr;
  size_t stack = 0;
  ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_destroy(&attr);
  const int cycles = TRestarts::kCycles - TRestarts::kSettled;
  const uint64_t from = r.SettledKb, to = r.EndKb;
  const auto grown = static_cast<int64_t>(to) - static_cast<int64_t>(from);
  std::printf(
      "address space over %d cycles: %llu kB -> %llu kB (%+lld kB, %.1f kB a cycle; "
      "a thread's stack is %zu kB)\n",
      cycles, static_cast<unsigned long long>(from), static_cast<unsigned long long>(to),
      static_cast<long long>(grown), static_cast<double>(grown) / cycles, stack / 1024);
  EXPECT_LT(grown, static_cast<int64_t>(4 * stack / 1024))
      << "the process grew with the cycles: stopped service threads were left unjoined";
}

TEST(LibraryThreads, AnEndSyncThatMakesTheLibraryAnewLeavesNoThreadBehind) {
  const std::string out = PassesInAProcessOfItsOwn(
      "LibraryThreads.DISABLED_AnEndSyncThatMakesTheLibraryAnewLeavesNoThreadBehind",
      10 * static_cast<int>(kOnlyAHangMisses.count()));
  const size_t figure = out.find("address space over");
  if (figure != std::string::npos)
    std::printf("%s\n", out.substr(figure, out.find('\n', figure) - figure).c_str());
}

// An END sync that makes the library anew and then ends the program: the
// library goes (with the program's statics) on the thread of the round,
// while the service thread it has just started waits to join that very
// thread.
void MakeAnewAndEnd(HSYNC, BASS_DWORD, BASS_DWORD, void* bass) {
  TBass& b = *static_cast<TBass*>(bass);
  const bool made = b.BASS_Free() && b.BASS_Init(-1, 44100, 0, nullptr);
  std::printf("made anew: %s\n", made ? "yes" : "no");
  std::fflush(stdout);
  std::exit(made ? 0 : 3);
}

// Run by the test below in a process of its own, which it ends.
TEST(LibraryThreads, DISABLED_AProgramEndsFromTheSyncThatMadeTheLibraryAnew) {
  TBass b;
  ASSERT_NO_FATAL_FAILURE(StartOnTheDummyOutput(b));
  std::atomic<BASS_DWORD> left{882 * 4};
  const HSTREAM h = b.BASS_StreamCreate(44100, 0, &TCell::ShortSilence, &left);
  ASSERT_NE(h, 0u);
  ASSERT_NE(b.BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &MakeAnewAndEnd, &b), 0u);
  ASSERT_TRUE(b.BASS_StreamPlay(h, FALSE, 0));
  WaitOnRealClock([] { return false; });
  ADD_FAILURE() << "the program did not end from the sync";
}

TEST(LibraryThreads, AProgramEndsFromTheSyncThatMadeTheLibraryAnew) {
  const TTestProgramRun run =
      RunThisTestProgram("LibraryThreads.DISABLED_AProgramEndsFromTheSyncThatMadeTheLibraryAnew",
                         2 * static_cast<int>(kOnlyAHangMisses.count()));
  ASSERT_TRUE(run.Ended) << "it never ended\n" << run.Output;
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("made anew: yes"), std::string::npos) << run.Output;
}

}  // namespace
