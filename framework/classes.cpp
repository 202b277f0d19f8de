/*
 * Core of the framework's object model: assignment between persistent objects, components that own
 * and destroy their children, collections that own their items, and byte streams over memory, a
 * byte range and files. Owner lists and back pointers are kept in step from both ends:
 * constructors insert into the owner, and destructors remove themselves, so deleting through
 * either side leaves both consistent. Stream subclasses supply Read, Write and Seek; the base
 * builds exact-count reads and writes, Size and CopyFrom on them and raises when a count falls
 * short.
 */
#include "framework/classes.h"

#include <algorithm>
#include <cstring>

#include "platform/win/codepage.h"
#include "platform/win/files.h"

// ---- TPersistent -----------------------------------------------------------

void TPersistent::Assign(TPersistent* Source) {
  // The source decides through its AssignTo whether it can copy into this; a nil source raises
  // EConvertError naming "nil".
  if (Source) {
    Source->AssignTo(this);
    return;
  }
  Raise<EConvertError>("Cannot assign a %s to a %s", "nil", ClassName());
}

void TPersistent::AssignTo(TPersistent* Dest) {
  // Subclasses that can copy override this; the base always raises.
  Raise<EConvertError>("Cannot assign a %s to a %s", ClassName(), Dest->ClassName());
}

// ---- TComponent -------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) {
  // Once registered, the owner deletes this component in DestroyComponents.
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Children go first, then this one leaves its owner, whose siblings are notified.
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  state_ |= csDestroying;
  // Owned components go first, the last made first.
  while (!components_.empty()) {
    TComponent* c = components_.back();
    // The loop takes the back each time because ~TComponent calls RemoveComponent, shrinking the
    // list under it.
    delete c;  // its destructor removes it from our list
  }
}

void TComponent::InsertComponent(TComponent* c) {
  components_.push_back(c);
  c->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it != components_.end()) components_.erase(it);
  c->owner_ = nullptr;
  // Siblings still listed get Notification with Removing true, so one holding a pointer to c can
  // drop it.
  for (TComponent* other : components_) other->Notification(c, true);
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  // First match in list order wins; nil when none matches.
  for (TComponent* c : components_)
    if (SameText(c->Name(), AName)) return c;
  return nullptr;
}

// ---- TCollection ------------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* Collection) {
  if (Collection) Collection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
  if (collection_) collection_->RemoveItem(this);
}

// -1 for a detached item; otherwise a linear search of the owning list.
int TCollectionItem::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

void TCollectionItem::SetIndex(int NewIndex) {
  if (!collection_) return;
  int cur = Index();
  // Out-of-range targets are clamped: with 5 items SetIndex(9) moves to 4 and SetIndex(-2) to 0.
  if (NewIndex < 0) NewIndex = 0;
  if (NewIndex >= collection_->Count()) NewIndex = collection_->Count() - 1;
  if (cur >= 0 && NewIndex != cur) collection_->MoveItem(cur, NewIndex);
}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::Items(int i) const {
  // Raises EListError carrying the bad index.
  if (i < 0 || i >= Count()) Raise<EListError>("List index out of bounds (%d)", i);
  return items_[static_cast<size_t>(i)];
}

void TCollection::Delete(int i) { delete Items(i); }

// Each delete runs ~TCollectionItem, which removes the item from items_, so the loop ends when
// every item is gone.
void TCollection::Clear() {
  while (!items_.empty()) delete items_.back();
}

void TCollection::Assign(TPersistent* Source) {
  // A source that is not a collection falls back to TPersistent::Assign, which asks the source's
  // AssignTo.
  auto* src = dynamic_cast<TCollection*>(Source);
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  // Self-assignment returns early, since Clear would destroy the very items to be copied.
  if (src == this) return;
  Clear();
  for (int i = 0; i < src->Count(); ++i) Add()->Assign(src->Items(i));
}

int TCollection::IndexOf(const TCollectionItem* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TCollection::InsertItem(TCollectionItem* item) {
  items_.push_back(item);
  item->collection_ = this;
  // Ids come from a counter that Clear does not reset, so a deleted item's id is not handed out
  // again here.
  item->id_ = next_id_++;
  Added(item);
}

void TCollection::RemoveItem(TCollectionItem* item) {
  // Deleting runs while the item is still listed, so its index can still be found.
  Deleting(item);
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it != items_.end()) items_.erase(it);
  item->collection_ = nullptr;
}

void TCollection::MoveItem(int from, int to) {
  // No bounds check here; SetIndex clamps before calling.
  TCollectionItem* item = items_[static_cast<size_t>(from)];
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, item);
}

// ---- TStream ----------------------------------------------------------------

int64_t TStream::Size() {
  // Measures by seeking to the end, then restores the caller's position.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::SetSize(int64_t) { Raise<EStreamError>("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  // A negative count raises, zero never calls Read, and a short read raises EReadError.
  if (Count < 0 || (Count != 0 && Read(Buffer, Count) != Count)) Raise<EReadError>("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count < 0 || (Count != 0 && Write(Buffer, Count) != Count))
    Raise<EWriteError>("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  // Count 0 means the whole source: it is rewound and its full size copied.
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  // At most 64 KiB per pass: 100000 bytes go as 65536 then 34464.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(Count, 1 << 16)));
  int64_t left = Count;
  while (left > 0) {
    int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
    Source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return Count;
}

// ---- TMemoryStream ------------------------------------------------------------

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  int64_t avail = static_cast<int64_t>(data_.size()) - pos_;
  // Position may lie past the end after a Seek, making avail negative; that reads as 0.
  if (Count <= 0 || avail <= 0) return 0;
  int64_t n = std::min(Count, avail);
  std::memcpy(Buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  size_t end = static_cast<size_t>(pos_ + Count);
  // Writing past the end grows the data, and resize fills any gap with zero bytes: size 4,
  // position 10, 2 bytes written gives size 12 with bytes 4 to 9 zero.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + pos_, Buffer, static_cast<size_t>(Count));
  pos_ += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? pos_ : static_cast<int64_t>(data_.size());
  int64_t p = base + Offset;
  // Seeks clamp at 0 but not at the end, so the position may pass the data.
  pos_ = p < 0 ? 0 : p;
  return pos_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  data_.resize(static_cast<size_t>(NewSize < 0 ? 0 : NewSize));
  // Shrinking below the position pulls the position back to the new end.
  if (pos_ > NewSize) pos_ = NewSize < 0 ? 0 : NewSize;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
  // Replaces the content with the whole source read from its start, then rewinds.
  Stream.SetPosition(0);
  int64_t n = Stream.Size();
  data_.resize(static_cast<size_t>(n));
  Stream.ReadBuffer(data_.data(), n);
  pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& Stream) const {
  Stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TMemoryStream::SaveToFile(const std::string& FileName) const {
  TFileStream f(FileName, fmCreate);
  SaveToStream(f);
}

// ---- TByteStream ----------------------------------------------------------------

int64_t TByteStream::Read(void* Buffer, int64_t Count) {
  int64_t avail = static_cast<int64_t>(size_) - pos_;
  if (Count <= 0 || avail <= 0) return 0;
  int64_t n = std::min(Count, avail);
  std::memcpy(Buffer, data_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TByteStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? pos_ : static_cast<int64_t>(size_);
  int64_t p = base + Offset;
  pos_ = p < 0 ? 0 : p;
  return pos_;
}

// ---- TFileStream ------------------------------------------------------------------

bool FileExists(const std::string& FileName) {
  // Only a regular file counts, so a folder of that name gives false.
  return FileIsRegular(FileName);
}

TFileStream::TFileStream(const std::string& FileName, uint32_t Mode) {
  // fmCreate is matched exactly; otherwise the low two bits choose write or read-write, and
  // anything else opens for reading.
  if (Mode == fmCreate) {
    fd_ = ::FileCreate(FileName);
    // A negative descriptor means failure; the message carries the shown file name and the
    // system's error text.
    if (fd_ < 0)
      Raise<EFCreateError>("Cannot create file \"%s\". %s", FileNameText(FileName),
                           LastFileError());
  } else {
    TFileOpenMode m = (Mode & 3) == fmOpenWrite       ? fomWrite
                      : (Mode & 3) == fmOpenReadWrite ? fomReadWrite
                                                      : fomRead;
    fd_ = ::FileOpen(FileName, m);
    if (fd_ < 0)
      Raise<EFOpenError>("Cannot open file \"%s\". %s", FileNameText(FileName), LastFileError());
  }
}

TFileStream::~TFileStream() {
  ::FileClose(fd_);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  return ::FileRead(fd_, Buffer, Count);
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  return ::FileWrite(fd_, Buffer, Count);
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // soBeginning, soCurrent and soEnd map to 0, 1 and 2.
  return ::FileSeek(fd_, Offset, Origin == soBeginning ? 0 : Origin == soCurrent ? 1 : 2);
}

void TFileStream::SetSize(int64_t NewSize) {
  // A failed truncate raises the same message as the base SetSize.
  if (!::FileTruncate(fd_, NewSize)) Raise<EStreamError>("Stream size cannot be changed");
}
