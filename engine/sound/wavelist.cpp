/*
 * Holds a collection of named waves that play through DirectSound buffers once the collection is
 * tied to an initialized sound object. `TCustomDXWaveList` owns the collection and forwards the
 * sound object's notifications: initialize ties items to it, restore makes each item's main buffer
 * from its wave, and finalize releases them. Each item plays a looped wave on its main buffer, and
 * a one-shot on a pool of duplicate voices capped by `MaxPlayingCount`. Loading and saving go
 * through a carrier component that reads or writes the collection as its "List" property in a
 * component resource. Items kept from a damaged load are initialized like the rest before the
 * failure is passed on.
 */
#include "engine/sound/wavelist.h"

#include <algorithm>
#include <exception>

#include "engine/directx/load_report.h"
#include "framework/filer.h"
#include "platform/win/clock.h"
#include "platform/win/codepage.h"

// ---- TWaveCollectionItem ---------------------------------------------------------

TWaveCollectionItem::TWaveCollectionItem(TCollection* Collection)
    : THashCollectionItem(Collection) {}

// Releases the voices and main buffer if the item was initialized.
TWaveCollectionItem::~TWaveCollectionItem() {
  Finalize();
}

TWaveCollection* TWaveCollectionItem::WaveCollection() const {
  return dynamic_cast<TWaveCollection*>(Collection());
}

// Finalizes before copying, so the old buffers never outlive their wave, then restores if it had
// been initialized, so the new wave is loaded at once.
void TWaveCollectionItem::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TWaveCollectionItem*>(Source);
  if (!src) {
    THashCollectionItem::Assign(Source);
    return;
  }
  if (src == this) return;
  const bool was_initialized = initialized_;
  Finalize();
  looped_ = src->looped_;
  SetName(src->Name());
  max_playing_count_ = src->max_playing_count_;
  Frequency = src->Frequency;
  pan_ = src->pan_;
  volume_ = src->volume_;
  wave_.Assign(&src->wave_);
  if (was_initialized) Restore();
}

// Adds where the failure happened, by name or, before the name is read, by index, such as "wave
// 3", and rethrows the same exception.
bool TWaveCollectionItem::ReadProperty(const std::string& Name, TReader& Reader) {
  try {
    return ReadItemProperty(Name, Reader);
  } catch (Exception& e) {
    // The name usually comes first; before it, the item's place says which.
    AddFailurePlace(
        e, this->Name().empty() ? Format("wave %d", Index()) : Format("wave '%s'", this->Name()));
    throw;
  }
}

bool TWaveCollectionItem::ReadItemProperty(const std::string& Name, TReader& Reader) {
  if (SameText(Name, "Looped")) {
    looped_ = Reader.ReadBoolean();
    return true;
  }
  if (SameText(Name, "MaxPlayingCount")) {
    // A negative count is read as 0, which means no limit on voices.
    max_playing_count_ = std::max(Reader.ReadInteger(), 0);
    return true;
  }
  // Wave data is read under names built from the "Wave" prefix; anything left goes to the base
  // item, which handles "Name".
  if (wave_.ReadPropertyAs("Wave", Name, Reader)) return true;
  return THashCollectionItem::ReadProperty(Name, Reader);
}

void TWaveCollectionItem::WriteProperties(TWriter& Writer) const {
  THashCollectionItem::WriteProperties(Writer);  // "Name"
  Writer.WriteBoolean("Looped", looped_);
  Writer.WriteInteger("MaxPlayingCount", max_playing_count_);
  wave_.WritePropertiesAs("Wave", Writer);
}

// Marks the item usable only when its collection's sound object is initialized. No buffer is made
// here; `Restore` or `Buffer()` makes it when first needed.
void TWaveCollectionItem::Initialize() {
  Finalize();
  TWaveCollection* c = WaveCollection();
  initialized_ = c && c->Initialized();
}

void TWaveCollectionItem::Finalize() {
  // `refused_` is reset even when not initialized, so a later `Initialize` can try the buffer
  // again.
  refused_ = false;
  if (!initialized_) return;
  initialized_ = false;
  voices_.clear();
  buffer_.reset();
}

void TWaveCollectionItem::ReloadBuffer() {
  buffer_->LoadFromWave(wave_);
  buffer_->SetFrequency(static_cast<DWORD>(std::max(Frequency, 0)));
  buffer_->SetPan(pan_);
  buffer_->SetVolume(volume_);
}

void TWaveCollectionItem::Restore() {
  // An empty wave leaves the item without a buffer, so `Buffer()` gives null and `Play` does
  // nothing.
  if (wave_.Size() <= 0) return;
  if (!initialized_) {
    TWaveCollection* c = WaveCollection();
    if (!c || !c->Initialized()) return;
    Initialize();
  }
  // The main buffer is made once and reloaded on later restores.
  if (!buffer_)
    buffer_ = std::make_unique<TDirectSoundBuffer>(WaveCollection()->DXSound()->DSound());
  try {
    ReloadBuffer();
    refused_ = false;
  } catch (...) {
    // A buffer the device would not make could never play; without one the
    // item is as silent as an empty wave.
    voices_.clear();
    buffer_.reset();
    // `refused_` stops `Buffer()` from trying again on every call until the next `Finalize`.
    refused_ = true;
    throw;
  }
}

// May throw the first time, through `Restore`.
TDirectSoundBuffer* TWaveCollectionItem::Buffer() {
  if (initialized_ && !buffer_ && !refused_) Restore();
  return buffer_.get();
}

// A voice is a duplicate of the main buffer, sharing its samples, so making one does not reload
// the wave.
std::unique_ptr<TDirectSoundBuffer> TWaveCollectionItem::NewVoice() {
  TDirectSoundBuffer* main = Buffer();
  if (!main) return nullptr;
  auto voice = std::make_unique<TDirectSoundBuffer>(main->DSound());
  voice->Assign(main);
  // A duplicate the device refused is not kept: it could never play.
  if (!voice->HasInterface()) return nullptr;
  return voice;
}

// Returns, in order of preference, the first voice that is neither playing nor looping, a new
// voice while under the limit (0 is unlimited), or the oldest busy voice. Voices whose buffers
// were lost are duplicated anew first, and dropped if that fails.
TDirectSoundBuffer* TWaveCollectionItem::ChooseVoice() {
  for (size_t i = 0; i < voices_.size();) {
    TDirectSoundBuffer* v = voices_[i].get();
    DWORD status = v->HasInterface() ? v->GetStatus() : DSBSTATUS_BUFFERLOST;
    if (status & DSBSTATUS_BUFFERLOST) {
      // Lost with its samples: duplicate it anew from the main buffer.
      v->Assign(buffer_.get());
      if (!v->HasInterface()) {
        voices_.erase(voices_.begin() + static_cast<ptrdiff_t>(i));
        continue;
      }
      // A freshly duplicated voice is idle, so it is taken at once.
      status = 0;
    }
    if (!(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING))) return v;
    ++i;
  }
  if (max_playing_count_ == 0 || max_playing_count_ > static_cast<int32_t>(voices_.size())) {
    std::unique_ptr<TDirectSoundBuffer> v = NewVoice();
    if (!v) return nullptr;
    voices_.push_back(std::move(v));
    return voices_.back().get();
  }
  if (voices_.empty()) return nullptr;
  // Moves the front voice to the back and returns it, so with a limit of 2 and both busy, [A, B]
  // gives A, and the next call gives B.
  std::rotate(voices_.begin(), voices_.begin() + 1, voices_.end());
  return voices_.back().get();
}

void TWaveCollectionItem::Play(bool Wait) {
  if (!initialized_) return;
  TDirectSoundBuffer* main = Buffer();
  // An empty wave has nothing to play.
  if (!main) return;
  // A lost main buffer gets its samples back before being played or duplicated.
  if (main->Lost()) ReloadBuffer();
  // A looped wave always uses the main buffer, restarted from 0, so it never sounds more than once
  // at a time.
  if (looped_) {
    main->Stop();
    main->SetPosition(0);
    main->Play(true);
    return;
  }
  TDirectSoundBuffer* voice = ChooseVoice();
  if (!voice) return;
  voice->Stop();
  voice->SetPosition(0);
  // Voices are set here because `SetPan` and `SetVolume` change only the main buffer. Frequency, a
  // public field, is applied only here and in `ReloadBuffer`.
  voice->SetFrequency(static_cast<DWORD>(std::max(Frequency, 0)));
  voice->SetPan(pan_);
  voice->SetVolume(volume_);
  voice->Play(false);
  if (!Wait) return;
  // Waits no longer than the sound lasts, and a little for the output to
  // catch up: a device that never plays it out cannot hang the program.
  const WAVEFORMATEX* f = voice->Format();
  // With a wave of 88200 bytes, blocks of 4 and 22050 Hz, ms is 22050 × 1000 / 22050 = 1000, so at
  // most 150 polls of 10 ms. With no rate at all, ms is 0 and the wait is 50 polls.
  DWORD hz = Frequency > 0 ? static_cast<DWORD>(Frequency) : (f ? f->nSamplesPerSec : 0);
  const DWORD align = f && f->nBlockAlign ? f->nBlockAlign : 1;
  const uint64_t ms = hz ? uint64_t{static_cast<uint32_t>(wave_.Size()) / align} * 1000 / hz : 0;
  for (uint64_t polls = ms / 10 + 50; polls > 0 && voice->Playing(); --polls) Sleep(10);
}

void TWaveCollectionItem::Stop() {
  if (!initialized_) return;
  if (buffer_) buffer_->Stop();
  for (auto& v : voices_)
    if (v->HasInterface()) v->Stop();
}

// Stops first, since looped and one-shot playing use different buffers and the old one would keep
// sounding.
void TWaveCollectionItem::SetLooped(bool Value) {
  if (looped_ == Value) return;
  Stop();
  looped_ = Value;
}

void TWaveCollectionItem::SetMaxPlayingCount(int32_t Value) {
  Value = std::max(Value, 0);
  if (max_playing_count_ == Value) return;
  max_playing_count_ = Value;
  // Dropping the voices lets the pool be rebuilt under the new limit.
  if (initialized_) voices_.clear();
}

// Only the main buffer is changed; voices take the value at their next `Play`.
void TWaveCollectionItem::SetPan(int32_t Value) {
  pan_ = Value;
  if (initialized_ && Buffer()) buffer_->SetPan(pan_);
}

void TWaveCollectionItem::SetVolume(int32_t Value) {
  volume_ = Value;
  if (initialized_ && Buffer()) buffer_->SetVolume(volume_);
}

// ---- TWaveCollection ---------------------------------------------------------------

TWaveCollectionItem* TWaveCollection::GetItem(int Index) const {
  return static_cast<TWaveCollectionItem*>(TCollection::Items(Index));
}

// Throws `EWaveCollectionError` when no item has the name.
TWaveCollectionItem* TWaveCollection::Find(const std::string& Name) const {
  const int i = IndexOfName(Name);
  if (i < 0) Raise<EWaveCollectionError>("Wave '%s' not found", Name);
  return GetItem(i);
}

// After a failed load, a missing name gives null instead of throwing, so playing what the damaged
// archive lost is silent.
TWaveCollectionItem* TWaveCollection::FindToPlay(const std::string& Name) const {
  const int i = IndexOfName(Name);
  if (i >= 0) return GetItem(i);
  if (load_failed_) return nullptr;
  return Find(Name);
}

// Ties the collection to the sound object; items make their buffers later, in `Restore`.
void TWaveCollection::Initialize(TCustomDXSound* DXSound) {
  Finalize();
  dxsound_ = DXSound;
  for (int i = 0; i < Count(); ++i) GetItem(i)->Initialize();
}

void TWaveCollection::Finalize() {
  for (int i = 0; i < Count(); ++i) GetItem(i)->Finalize();
  dxsound_ = nullptr;
}

bool TWaveCollection::Initialized() const {
  return dxsound_ && dxsound_->Initialized();
}

// Restores each item through `ForEachReported`, giving it the load's source and a place name per
// item, by name or index.
void TWaveCollection::Restore() {
  ForEachReported(
      Count(), source_name_,
      [this](int i) {
        const std::string& name = GetItem(i)->Name();
        return name.empty() ? Format("wave %d", i) : Format("wave '%s'", name);
      },
      [this](int i) { GetItem(i)->Restore(); });
}

void TWaveCollection::LoadFromFile(const std::string& FileName) {
  // A file that does not open is a failed load too; the items stay.
  load_failed_ = true;
  TFileStream f(FileName, fmOpenRead);
  Load(f, FileNameText(FileName));
}

void TWaveCollection::LoadFromStream(TStream& Stream) {
  Load(Stream, "");
}

// Clears first, then reads through a carrier that fills this collection. A failure is held until
// the items read so far are initialized and restored, then rethrown with its place added.
void TWaveCollection::Load(TStream& Stream, const std::string& Source) {
  Clear();
  source_name_ = Source;
  // The items read before a fault are kept, and made usable like the rest:
  // a damaged end of an archive must not silence its beginning.
  std::exception_ptr failure;
  try {
    TWaveCollectionComponent carrier(nullptr, this);
    ReadComponentResource(Stream, carrier);
  } catch (Exception& e) {
    AddFailurePlace(e, Source);
    failure = std::current_exception();
  }
  load_failed_ = failure != nullptr;
  if (Initialized()) {
    Initialize(dxsound_);
    Restore();
  }
  if (failure) std::rethrow_exception(failure);
}

void TWaveCollection::SaveToFile(const std::string& FileName) const {
  TFileStream f(FileName, fmCreate);
  SaveToStream(f);
}

void TWaveCollection::SaveToStream(TStream& Stream) const {
  // The carrier takes a non-const list, but writing only reads it.
  TWaveCollectionComponent carrier(nullptr, const_cast<TWaveCollection*>(this));
  WriteComponentResource(Stream, "ValtorixWaveCollection", carrier);
}

// Only "List" is read here, into the collection; other names go to the base component.
bool TWaveCollectionComponent::ReadProperty(const std::string& Name, TReader& Reader) {
  if (SameText(Name, "List")) {
    Reader.ReadCollection(*list_);
    return true;
  }
  return TComponent::ReadProperty(Name, Reader);
}

void TWaveCollectionComponent::WriteProperties(TWriter& Writer) const {
  Writer.WriteCollection("List", *list_);
}

// ---- TCustomDXWaveList --------------------------------------------------------------

TCustomDXWaveList::TCustomDXWaveList(TComponent* AOwner)
    : TComponent(AOwner), items_(std::make_unique<TWaveCollection>(this)) {}

// Exceptions from unhooking are swallowed, since a destructor must not throw.
TCustomDXWaveList::~TCustomDXWaveList() {
  try {
    SetDXSound(nullptr);
  } catch (...) {
  }
  items_.reset();
}

// The old pointer is cleared before its handler is removed, so a nested `SetDXSound(nullptr)`
// during the removal returns at the first check.
void TCustomDXWaveList::SetDXSound(TCustomDXSound* Value) {
  if (dxsound_ == Value) return;
  if (dxsound_) {
    TCustomDXSound* old = dxsound_;
    dxsound_ = nullptr;
    old->RemoveNotifyHandler(this);
  }
  dxsound_ = Value;
  if (dxsound_)
    dxsound_->AddNotifyHandler(this, [this](TCustomDXSound* Sender, TDXSoundNotifyType Kind) {
      DXSoundNotify(Sender, Kind);
    });
}

// Destroying unhooks this list, while initialize, finalize and restore are passed to the
// collection; initializing needs no action.
void TCustomDXWaveList::DXSoundNotify(TCustomDXSound* Sender, TDXSoundNotifyType Kind) {
  switch (Kind) {
    case dsnDestroying:
      SetDXSound(nullptr);
      break;
    case dsnInitialize:
      items_->Initialize(Sender);
      break;
    case dsnFinalize:
      items_->Finalize();
      break;
    case dsnRestore:
      items_->Restore();
      break;
    case dsnInitializing:
      break;
  }
}

// When the sound component is removed, the pointer is cleared without calling it back, and the
// items let go of their buffers.
void TCustomDXWaveList::Notification(TComponent* AComponent, bool Removing) {
  TComponent::Notification(AComponent, Removing);
  if (Removing && AComponent == dxsound_) {
    dxsound_ = nullptr;
    items_->Finalize();
  }
}
