/*
 * These tests check SDL audio installation. Without a usable driver, a DirectSound buffer still
 * stops on the virtual clock. With SDL's dummy driver, installing twice succeeds, and a buffer
 * still answers after uninstalling. A stream from the loaded libbass.so is fed to its end by the
 * device's own thread. Tests needing the dummy driver skip where SDL lacks it. Each test sets
 * SDL_AUDIODRIVER before installing and unsets it at its end.
 */
#include "platform/backend/sdl/sdl_audio.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/dsound/dsound.h"
#include "platform/win/clock.h"
#include "tests/main/real_clock.h"

namespace {

// A one-second 8-bit mono buffer, playing.
std::unique_ptr<IDirectSoundBuffer> PlayingBuffer(IDirectSound& ds) {
  // At 8000 samples a second and one byte per sample, the 8000-byte buffer lasts one second;
  // Play's flags of 0 play it once, without looping.
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.wBitsPerSample = 8;
  f.nBlockAlign = 1;
  f.nAvgBytesPerSec = 8000;
  DSBUFFERDESC d;
  d.dwBufferBytes = 8000;
  d.lpwfxFormat = &f;
  std::unique_ptr<IDirectSoundBuffer> b;
  EXPECT_EQ(ds.CreateSoundBuffer(&d, &b), DS_OK);
  // If creation failed, b is null; the failed expectation is already recorded and null is
  // returned.
  if (b) {
    EXPECT_EQ(b->Play(0, 0, 0), DS_OK);
  }
  return b;
}

TEST(SdlAudioTest, WithoutADeviceSoundStillRunsOnTheClock) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  TVirtualClock clock(5000);
  SetClockSource(&clock);
  // Without a mixer output, the buffer's progress can come only from the clock source set above.
  TSoundMixer::Instance().SetOutput(nullptr);
  EXPECT_FALSE(SdlInstallAudio());
  std::unique_ptr<IDirectSound> ds;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  auto b = PlayingBuffer(*ds);
  DWORD status = 0;
  // Advancing 900 ms leaves the buffer playing. After a further 200 ms, 1100 of its 1000 ms have
  // passed, so its status is 0.
  clock.Advance(900);
  b->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING);
  clock.Advance(200);
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  b.reset();
  SetClockSource(nullptr);
  unsetenv("SDL_AUDIODRIVER");
}

TEST(SdlAudioTest, ADeviceTakesOverTheMixerAndGivesItBack) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!SdlInstallAudio()) GTEST_SKIP() << "SDL has no dummy audio driver here";
  EXPECT_TRUE(SdlInstallAudio());  // once is enough
  std::unique_ptr<IDirectSound> ds;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  auto b = PlayingBuffer(*ds);
  // Uninstalling while a buffer is alive; its GetStatus must still return DS_OK.
  UninstallSdlAudio();
  DWORD status = 0;
  EXPECT_EQ(b->GetStatus(&status), DS_OK);
  unsetenv("SDL_AUDIODRIVER");
}

// The audio library on a device: its own thread keeps the music fed and
// reports the end, with nobody asking.
TEST(SdlAudioTest, MusicIsFedAndEndsOnADeviceThread) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!SdlInstallAudio()) GTEST_SKIP() << "SDL has no dummy audio driver here";
  // TAL_BIN_DIR is fixed at build time; RTLD_LOCAL keeps the library's symbols from resolving
  // anything else.
  void* dl = dlopen(TAL_BIN_DIR "/libbass.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dl, nullptr) << dlerror();
  using TProc = uint32_t (*)(uint32_t, void*, uint32_t, void*);
  using TSync = void (*)(uint32_t, uint32_t, uint32_t, void*);
  auto init =
      reinterpret_cast<int32_t (*)(int32_t, uint32_t, uint32_t, void*)>(dlsym(dl, "BASS_Init"));
  auto start = reinterpret_cast<int32_t (*)()>(dlsym(dl, "BASS_Start"));
  auto create = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, TProc, void*)>(
      dlsym(dl, "BASS_StreamCreate"));
  auto play =
      reinterpret_cast<int32_t (*)(uint32_t, int32_t, uint32_t)>(dlsym(dl, "BASS_StreamPlay"));
  auto setSync = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, uint64_t, TSync, void*)>(
      dlsym(dl, "BASS_ChannelSetSync"));
  auto freeLib = reinterpret_cast<int32_t (*)()>(dlsym(dl, "BASS_Free"));
  ASSERT_TRUE(init(-1, 44100, 0, nullptr));
  ASSERT_TRUE(start());
  struct TState {
    // 16-bit stereo at 44100 Hz is 176400 bytes a second, so 35280 bytes is 0.2 s.
    std::atomic<uint32_t> Left{44100 * 4 / 5};  // 0.2 s of 16-bit stereo
    std::atomic<bool> Ended{false};
  } st;
  const uint32_t h = create(
      44100, 0,
      [](uint32_t, void* buf, uint32_t len, void* user) -> uint32_t {
        auto* s = static_cast<TState*>(user);
        // This callback runs on the device's thread, hence the atomics; it gives at most what is
        // left, and 0 once drained.
        const uint32_t n = std::min(len, s->Left.load());
        std::memset(buf, 0x11, n);
        s->Left -= n;
        return n;
      },
      &st);
  ASSERT_NE(h, 0u);
  // The callback marks the end from the library's thread; the test thread polls Ended below.
  setSync(
      h, 2, 0,
      [](uint32_t, uint32_t, uint32_t, void* user) { static_cast<TState*>(user)->Ended = true; },
      &st);
  ASSERT_TRUE(play(h, 0, 0));
  // The device's thread runs on the real clock.
  WaitOnRealClock([&] { return st.Ended.load(); });
  // Every byte was taken before the end was reported.
  EXPECT_EQ(st.Left.load(), 0u);
  EXPECT_TRUE(st.Ended);
  // BASS_Free runs before dlclose, while the library's code is still mapped.
  freeLib();
  dlclose(dl);
  UninstallSdlAudio();
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
