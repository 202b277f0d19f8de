/*
 * Exercises the wave list on the headless sound fixture: how an item picks, reuses and rebuilds
 * voices, how looping, waiting, volume, pan and frequency reach the buffers and the mixed output,
 * and how archives are saved, read back and rejected. Most tests build their list through
 * MakeItem, which puts one tone named "shot" on a fresh sound component and loads its buffer
 * before returning it. Time moves only through HeadlessAdvance or the clock source, so whether
 * sounds overlap or have ended is set by tone lengths against those advances.
 */
#include "engine/sound/wavelist.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/sound/sound_fixture.h"
#include "framework/filer.h"

namespace {

class WaveListTest : public SoundTest {
 protected:
  // A list on an initialised sound component holding one item.
  TWaveCollectionItem* MakeItem(int Ms, bool InitSound = true) {
    // With InitSound false the component stays down, so archive tests can build and save items
    // without any buffers being made; the form owns the list, and list_ and sound_ keep the latest
    // pair for the test body.
    sound_ = MakeSound(InitSound);
    list_ = new TDXWaveList(form_.get());
    list_->SetDXSound(sound_);
    auto* item = static_cast<TWaveCollectionItem*>(list_->Items().Add());
    item->SetName("shot");
    MakeTone(item->Wave(), Ms);
    // The tone is written into the wave after Add, so this Restore is what loads it into the
    // item's buffer before a test plays it.
    list_->Items().Restore();
    return item;
  }

  TDXSound* sound_ = nullptr;
  TDXWaveList* list_ = nullptr;
};

// Each case plays four times 100 ms apart on a 2000 ms tone, so every earlier voice is still
// sounding at each play. With max 2 the third play finds two busy voices and restarts the older
// one, which moves to the end ({1, 0}); with max 0 every play adds a voice; with max 1 the single
// voice is restarted each time.
TEST_F(WaveListTest, VoicePolicySequence) {
  // Each row: the voices after the play, named by when they were made, and
  // the one that sounded.
  struct Step {
    std::vector<int> voices;
    int played;
  };
  struct Case {
    int max;
    std::vector<Step> steps;
  } cases[] = {
      {2, {{{0}, 0}, {{0, 1}, 1}, {{1, 0}, 0}, {{0, 1}, 1}}},
      {0, {{{0}, 0}, {{0, 1}, 1}, {{0, 1, 2}, 2}, {{0, 1, 2, 3}, 3}}},
      {1, {{{0}, 0}, {{0}, 0}, {{0}, 0}, {{0}, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    TWaveCollectionItem* item = MakeItem(2000);
    item->SetMaxPlayingCount(c.max);
    // Buffers are recorded in order of first appearance, so a voice's name is its index here, not
    // its current slot in the item's list.
    std::vector<TDirectSoundBuffer*> made;
    for (const Step& s : c.steps) {
      item->Play();
      for (int i = 0; i < item->VoiceCount(); ++i)
        if (std::find(made.begin(), made.end(), item->Voices(i)) == made.end())
          made.push_back(item->Voices(i));
      std::vector<int> names;
      for (int i = 0; i < item->VoiceCount(); ++i)
        names.push_back(
            static_cast<int>(std::find(made.begin(), made.end(), item->Voices(i)) - made.begin()));
      EXPECT_EQ(names, s.voices);
      // Starting at 1 keeps a call that leaves pos untouched from passing as position 0.
      DWORD pos = 1;
      made[static_cast<size_t>(s.played)]->IDSBuffer()->GetCurrentPosition(&pos, nullptr);
      EXPECT_EQ(pos, 0u);  // restarted just now
      HeadlessAdvance(100);
    }
    // Deleting the list detaches it from the form before the next case builds another.
    delete list_;
  }
}

TEST_F(WaveListTest, FinishedVoicesAreReused) {
  // A 50 ms tone has ended well within the 200 ms advance, so the second play must restart the
  // finished voice rather than add one.
  TWaveCollectionItem* item = MakeItem(50);
  item->Play();
  HeadlessAdvance(200);
  item->Play();
  EXPECT_EQ(item->VoiceCount(), 1);
  EXPECT_TRUE(item->Voices(0)->Playing());
}

TEST_F(WaveListTest, LoopedItemRestartsItsMainBuffer) {
  // A looped play runs on the main buffer and makes no voice; playing again rewinds it to 0, and
  // clearing Looped stops it.
  TWaveCollectionItem* item = MakeItem(100);
  item->SetLooped(true);
  item->Play();
  HeadlessAdvance(250);  // past its end: still going round
  TDirectSoundBuffer* main = item->Buffer();
  EXPECT_EQ(main->GetStatus(), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  item->Play();
  DWORD pos = 1;
  main->IDSBuffer()->GetCurrentPosition(&pos, nullptr);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(item->VoiceCount(), 0);
  item->SetLooped(false);  // stops it
  EXPECT_FALSE(main->Playing());
}

TEST_F(WaveListTest, WaitingPlayReturnsWhenTheSoundEnds) {
  TWaveCollectionItem* item = MakeItem(300);
  const DWORD start = timeGetTime();
  item->Play(true);
  const DWORD waited = timeGetTime() - start;
  EXPECT_GE(waited, 300u);
  EXPECT_LE(waited, 320u);
  EXPECT_FALSE(item->Voices(0)->Playing());

  // With time standing still the sound never ends; the wait still does.
  struct TFrozenClock : TClockSource {
    uint64_t us;
    int sleeps = 0;
    explicit TFrozenClock(uint64_t Us) : us(Us) {}
    uint64_t Microseconds() override { return us; }
    void Sleep(uint32_t) override { ++sleeps; }
  } frozen(HeadlessClock().Microseconds());
  SetClockSource(&frozen);
  // The frozen clock never moves and only counts sleeps, so these checks hold only if the wait
  // gives up after 30 to 80 sleeps and returns with the voice still playing.
  item->Play(true);
  EXPECT_TRUE(item->Voices(0)->Playing());
  SetClockSource(&HeadlessClock());
  EXPECT_GE(frozen.sleeps, 30);
  EXPECT_LE(frozen.sleeps, 80);
}

TEST_F(WaveListTest, SettersReachTheMainBufferAndPlaysTheVoice) {
  // Volume and pan set after the buffer exists reach it at once; the voice made by Play carries
  // both the volume and the Frequency field.
  TWaveCollectionItem* item = MakeItem(500);
  item->SetVolume(-1200);
  item->SetPan(300);
  LONG v = 0, p = 0;
  item->Buffer()->IDSBuffer()->GetVolume(&v);
  item->Buffer()->IDSBuffer()->GetPan(&p);
  EXPECT_EQ(v, -1200);
  EXPECT_EQ(p, 300);
  item->Frequency = 44100;
  item->Play();
  DWORD hz = 0;
  item->Voices(0)->IDSBuffer()->GetVolume(&v);
  item->Voices(0)->IDSBuffer()->GetFrequency(&hz);
  EXPECT_EQ(v, -1200);
  EXPECT_EQ(hz, 44100u);
  item->Stop();
  EXPECT_FALSE(item->Voices(0)->Playing());
}

TEST_F(WaveListTest, PlayedWaveReachesTheOutputWithItsVolumeAndPan) {
  TWaveCollectionItem* item = MakeItem(500);
  item->SetVolume(-600);
  item->SetPan(10000);  // right only
  // Discards whatever was mixed before, so only the played tone is measured.
  TakeHeadlessAudio();
  item->Play();
  HeadlessAdvance(100);
  std::vector<int16_t> out = TakeHeadlessAudio();
  int left = 0, right = 0;
  // Output samples interleave left and right, so even indexes are the left channel and odd ones
  // the right.
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    left = std::max(left, std::abs(int{out[i]}));
    right = std::max(right, std::abs(int{out[i + 1]}));
  }
  EXPECT_EQ(left, 0);
  // Volume is in hundredths of a decibel, so -600 scales amplitude by 10^(-600/2000); 20000 ×
  // 0.501 ≈ 10024, with ±60 allowed.
  EXPECT_NEAR(right, 20000 * std::pow(10.0, -0.3), 60);  // the tone's peak, 6 dB down
}

TEST_F(WaveListTest, EmptyWaveDoesNothing) {
  TWaveCollectionItem* item = MakeItem(100);
  item->Wave().Clear();
  // Finalize and Initialize re-read the now empty wave, leaving an initialised item that has no
  // buffer.
  item->Finalize();
  item->Initialize();
  EXPECT_TRUE(item->Initialized());
  EXPECT_EQ(item->Buffer(), nullptr);
  for (bool looped : {false, true}) {
    item->SetLooped(looped);
    EXPECT_NO_THROW(item->Play());
    EXPECT_NO_THROW(item->Stop());
    EXPECT_NO_THROW(item->SetPan(100));
    EXPECT_NO_THROW(item->SetVolume(-100));
  }
  EXPECT_EQ(item->VoiceCount(), 0);
}

TEST_F(WaveListTest, RefusedVoiceIsNotKept) {
  TWaveCollectionItem* item = MakeItem(500);
  // The injected error refuses the duplicate; Play raises nothing and keeps no voice, so a later
  // play tries again.
  DSoundFaults().Duplicate = DSERR_OUTOFMEMORY;
  EXPECT_NO_THROW(item->Play());
  EXPECT_EQ(item->VoiceCount(), 0);
  item->Play();  // the device takes it this time
  EXPECT_EQ(item->VoiceCount(), 1);
  EXPECT_TRUE(item->Voices(0)->Playing());
}

TEST_F(WaveListTest, LostBuffersAreRebuiltOnPlay) {
  TWaveCollectionItem* item = MakeItem(500);
  item->Play();
  // By 600 ms the 500 ms voice has ended, so the play after the loss reuses its slot instead of
  // adding one, and the main buffer is rebuilt as well.
  HeadlessAdvance(600);
  sound_->DSound()->IDSound()->ForceAllLost();
  item->Play();
  ASSERT_EQ(item->VoiceCount(), 1);
  EXPECT_EQ(item->Voices(0)->GetStatus(), DSBSTATUS_PLAYING);
  EXPECT_FALSE(item->Buffer()->Lost());
  // And a voice lost on its own while the main buffer is fine.
  HeadlessAdvance(600);
  item->Voices(0)->IDSBuffer()->ForceLost();
  item->Play();
  EXPECT_EQ(item->Voices(0)->GetStatus(), DSBSTATUS_PLAYING);
}

TEST_F(WaveListTest, SilentWithoutAnInitialisedSoundComponent) {
  // The creation fault keeps the component from initialising, so the item never initialises and
  // every call on it does nothing.
  DSoundFaults().Create = DSERR_NODRIVER;
  TWaveCollectionItem* item = MakeItem(100);
  EXPECT_FALSE(item->Initialized());
  EXPECT_NO_THROW(item->Play());
  EXPECT_NO_THROW(item->Stop());
  EXPECT_EQ(item->Buffer(), nullptr);
}

TEST_F(WaveListTest, FindRaisesForUnknownNames) {
  TWaveCollectionItem* item = MakeItem(10);
  // "SHOT" finds the item named "shot", so lookup ignores case.
  EXPECT_EQ(list_->Items().Find("SHOT"), item);
  try {
    list_->Items().Find("boom");
    ADD_FAILURE();
  } catch (const EWaveCollectionError& e) {
    EXPECT_EQ(e.Message(), "Wave 'boom' not found");
  }
}

// A program plays on without the sounds of an archive that did not load,
// whose failure it has told once; a name missing from an archive that loaded
// whole is still the archive's fault, raised at every play.
TEST_F(WaveListTest, PlayLookupSkipsOnlyWhatAFailedLoadLost) {
  // The component is left down so the archive can be saved without buffers.
  MakeItem(10, false);
  auto* second = static_cast<TWaveCollectionItem*>(list_->Items().Add());
  second->SetName("boom");
  MakeTone(second->Wave(), 10);
  TMemoryStream m;
  list_->Items().SaveToStream(m);
  const std::vector<uint8_t> whole = m.Bytes();
  // Cut at the second wave's name: the first is read, then the archive fails.
  const std::string boom = "boom";
  // The first "boom" in the bytes is taken as the second item's name; everything before it holds
  // the whole first item.
  const auto at = std::search(whole.begin(), whole.end(), boom.begin(), boom.end());
  ASSERT_NE(at, whole.end());
  const std::vector<uint8_t> cut(whole.begin(), at);

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tal_wavelist_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // A directory under an archive's name, so one load meets a folder where a file is expected.
  std::filesystem::create_directories(dir / "folder.tor");
  auto write = [&](const char* Name, const std::vector<uint8_t>& Bytes) {
    const std::string path = (dir / Name).string();
    TFileStream f(path, fmCreate);
    f.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    return path;
  };
  const std::string good = write("whole.tor", whole), damaged = write("cut.tor", cut),
                    empty = write("empty.tor", {});
  const std::string missing = (dir / "none.tor").string(), folder = (dir / "folder.tor").string();

  enum TAnswer { anItem, anNothing, anRaise };
  const struct {
    const char* What;
    std::string File;
    bool LoadFails;
    const char* Name;
    TAnswer Answer;
  } cases[] = {
      {"whole archive, its wave", good, false, "boom", anItem},
      {"whole archive, a name it lacks", good, false, "bang", anRaise},
      {"no file", missing, true, "bang", anNothing},
      {"a folder in its place", folder, true, "bang", anNothing},
      {"an empty file", empty, true, "bang", anNothing},
      {"damaged, a wave read before the damage", damaged, true, "shot", anItem},
      {"damaged, a wave lost to it", damaged, true, "boom", anNothing},
      {"damaged, a name it never had", damaged, true, "bang", anNothing},
  };
  // The "a wave lost to it" case gives nil for "boom" although the good load before had it, so a
  // load drops the earlier items before reading.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TWaveCollection waves(nullptr);
    // A good load first: a failed one after it must not leave it "whole".
    waves.LoadFromFile(good);
    bool failed = false;
    try {
      waves.LoadFromFile(c.File);
    } catch (const Exception&) {
      failed = true;
    }
    EXPECT_EQ(failed, c.LoadFails);
    EXPECT_EQ(waves.LoadFailed(), c.LoadFails);
    switch (c.Answer) {
      case anItem:
        ASSERT_NE(waves.FindToPlay(c.Name), nullptr);
        EXPECT_EQ(waves.FindToPlay(c.Name)->Name(), c.Name);
        break;
      case anNothing: {
        TWaveCollectionItem* got = nullptr;
        EXPECT_NO_THROW(got = waves.FindToPlay(c.Name));
        EXPECT_EQ(got, nullptr);
        break;
      }
      case anRaise:
        try {
          waves.FindToPlay(c.Name);
          ADD_FAILURE() << "no error";
        } catch (const EWaveCollectionError& e) {
          EXPECT_EQ(e.Message(), std::string("Wave '") + c.Name + "' not found");
        }
        break;
    }
    // A whole archive read again makes every lack a fault again.
    waves.LoadFromFile(good);
    EXPECT_THROW(waves.FindToPlay("bang"), EWaveCollectionError);
  }
  std::filesystem::remove_all(dir);
}

// Pan, volume and Frequency come back as 0 while Looped and the max playing count survive; that is
// why the second save matches the first byte for byte.
TEST_F(WaveListTest, ArchiveKeepsStoredFieldsAndResetsTheRest) {
  TWaveCollectionItem* item = MakeItem(20, false);
  item->SetLooped(true);
  item->SetMaxPlayingCount(300);
  item->Frequency = 11025;
  item->SetPan(500);
  item->SetVolume(-700);
  auto* empty = static_cast<TWaveCollectionItem*>(list_->Items().Add());
  empty->SetName("silence");
  TMemoryStream m;
  list_->Items().SaveToStream(m);

  // Read into a list whose component is up: buffers are made at once.
  TDXSound* up = MakeSound();
  TDXWaveList other(nullptr);
  other.SetDXSound(up);
  m.SetPosition(0);
  other.Items().LoadFromStream(m);
  ASSERT_EQ(other.Items().Count(), 2);
  TWaveCollectionItem* back = other.Items().Find("shot");
  EXPECT_TRUE(back->Looped());
  EXPECT_EQ(back->MaxPlayingCount(), 300);
  EXPECT_EQ(back->Frequency, 0);
  EXPECT_EQ(back->Pan(), 0);
  EXPECT_EQ(back->Volume(), 0);
  ASSERT_EQ(back->Wave().Size(), item->Wave().Size());
  EXPECT_EQ(std::memcmp(back->Wave().Data(), item->Wave().Data(),
                        static_cast<size_t>(item->Wave().Size())),
            0);
  EXPECT_TRUE(back->Initialized());
  EXPECT_EQ(up->DSound()->BufferCount(), 2);  // the primary and "shot"
  // The empty wave is kept in the archive but gets no buffer.
  EXPECT_EQ(other.Items().Find("silence")->Wave().Size(), 0);

  // Saved again, the bytes are the same.
  TMemoryStream again;
  other.Items().SaveToStream(again);
  // Frequency, pan and volume are not stored, so they cannot differ.
  EXPECT_EQ(again.Bytes(), m.Bytes());
  // Detaching the sound component finalises the items.
  other.SetDXSound(nullptr);
  EXPECT_FALSE(back->Initialized());

  // Read into a list whose component is not up yet: buffers come with it.
  TDXSound* later = MakeSound(false);
  TDXWaveList third(nullptr);
  third.SetDXSound(later);
  m.SetPosition(0);
  third.Items().LoadFromStream(m);
  EXPECT_FALSE(third.Items().Find("shot")->Initialized());
  // Initialising the component later initialises the items that were read before it came up.
  later->Initialize();
  EXPECT_TRUE(third.Items().Find("shot")->Initialized());
  EXPECT_EQ(later->DSound()->BufferCount(), 2);
}

TEST_F(WaveListTest, ArchiveHeaderAndBadInput) {
  TWaveCollectionItem* item = MakeItem(5, false);
  (void)item;
  TMemoryStream m;
  list_->Items().SaveToStream(m);
  const auto& b = m.Bytes();
  ASSERT_GT(b.size(), 40u);
  // The stored header bytes and the name at offset 3 are checked as written; changing byte 0 alone
  // makes the reader reject the stream.
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[3]), 22), "VALTORIXWAVECOLLECTION");

  std::vector<uint8_t> bad = b;
  bad[0] = 0;
  TByteStream s(bad.data(), bad.size());
  try {
    list_->Items().LoadFromStream(s);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid stream format");
  }
  // A RIFF file broken inside the archive: the wave's own error.
  std::vector<uint8_t> broken = b;
  // std::end("RIFF") - 1 drops the literal's terminating NUL, so only the four letters are
  // searched for.
  auto riff = std::search(broken.begin(), broken.end(), std::begin("RIFF"), std::end("RIFF") - 1);
  ASSERT_NE(riff, broken.end());
  riff[0] = 'X';
  TByteStream s2(broken.data(), broken.size());
  try {
    list_->Items().LoadFromStream(s2);
    ADD_FAILURE();
  } catch (const EWaveStreamError& e) {
    EXPECT_EQ(e.Message(), "Wave is invalid in wave 'shot'");
  }
}

}  // namespace
