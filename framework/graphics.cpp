/*
 * Logical palette handles, the base graphic's file, clipboard and change-tracking plumbing, and
 * one shared registry that maps class names to factories, and file extensions and clipboard
 * formats to class names. TPicture holds at most one graphic. It picks the class to create through
 * the registry when loading from a file or clipboard format, and it copies a graphic by creating a
 * new instance of the same class and assigning into it. Registry lookups search newest entry
 * first, so a later registration of the same name, extension or format wins. Each replacement of
 * the held graphic goes through TakeGraphic, which fires OnChange.
 */
#include "framework/graphics.h"

#include <algorithm>

#include "platform/win/codepage.h"

// ---- Logical palettes ---------------------------------------------------------

TPaletteHandle CreatePaletteHandle(const TPaletteEntry* Entries, int Count) {
  // Returns null for no entries or a null table. It keeps at most 256 entries and copies them, so
  // the caller's array need not outlive the handle.
  if (Count < 1 || !Entries) return nullptr;
  Count = std::min(Count, 256);
  auto* p = new TLogicalPalette;
  p->Entries.assign(Entries, Entries + Count);
  return p;
}

void DeletePaletteHandle(TPaletteHandle Palette) {
  delete Palette;
}

// Copies up to Count entries from Start and returns how many it copied, or 0 on bad arguments:
// with 10 entries, Start 8 and Count 5 copy 2.
int GetPaletteHandleEntries(TPaletteHandle Palette, int Start, int Count, TPaletteEntry* Out) {
  if (!Palette || !Out || Start < 0 || Count <= 0) return 0;
  const int have = static_cast<int>(Palette->Entries.size());
  if (Start >= have) return 0;
  const int n = std::min(Count, have - Start);
  std::copy_n(Palette->Entries.begin() + Start, n, Out);
  return n;
}

// ---- TGraphic -------------------------------------------------------------------

void TGraphic::SetPalette(TPaletteHandle Value) {
  // The handle given here is freed at once and not kept.
  DeletePaletteHandle(Value);
}

void TGraphic::LoadFromFile(const std::string& FileName) {
  TFileStream s(FileName, fmOpenRead);
  LoadFromStream(s);
}

void TGraphic::SaveToFile(const std::string& FileName) {
  TFileStream s(FileName, fmCreate);
  SaveToStream(s);
}

// The base class handles no clipboard format and always raises EInvalidGraphic.
void TGraphic::LoadFromClipboardFormat(uint16_t, const TClipboardData&, TPaletteHandle) {
  Raise<EInvalidGraphic>("Unsupported clipboard format");
}

void TGraphic::SaveToClipboardFormat(uint16_t&, TClipboardData&, TPaletteHandle&) {
  Raise<EInvalidGraphic>("Unsupported clipboard format");
}

// Setting true goes through Changed, so OnChange fires. Clearing only resets the flag, without
// notifying.
void TGraphic::SetModified(bool Value) {
  if (Value)
    Changed(this);
  else
    modified_ = false;
}

// Only a real change marks the graphic modified and notifies.
void TGraphic::SetTransparent(bool Value) {
  if (Value != transparent_) {
    transparent_ = Value;
    Changed(this);
  }
}

// The sender argument is ignored, and the graphic itself is passed to OnChange.
void TGraphic::Changed(TObject*) {
  modified_ = true;
  if (OnChange) OnChange(this);
}

// ---- Registries -----------------------------------------------------------------

namespace {
struct TFileFormat {
  std::string Extension, Description, ClassName;
};
struct TClipFormat {
  uint16_t Format;
  std::string ClassName;
};
// One registry for all lookups, built on first use as a function-local static.
struct TRegistry {
  std::vector<TGraphicClass> Classes;
  std::vector<TFileFormat> Files;
  std::vector<TClipFormat> Clips;
};
TRegistry& Registry() {
  static TRegistry r;
  return r;
}

// Raises EInvalidGraphic when no factory was registered under the name.
std::unique_ptr<TGraphic> CreateGraphic(const std::string& ClassName) {
  const TGraphicClass* c = FindGraphicClass(ClassName);
  if (!c) Raise<EInvalidGraphic>("Unknown graphic class %s", ClassName);
  return c->Create();
}

// Takes the text after the last dot, or returns empty when there is no dot or the last dot sits in
// a directory part: "a.b/c" gives "", "x\\y.tar.bmp" gives "bmp".
std::string ExtensionOf(const std::string& FileName) {
  const auto slash = FileName.find_last_of("/\\");
  const auto dot = FileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return FileName.substr(dot + 1);
}
}  // namespace

void RegisterGraphicClass(const std::string& Name,
                          std::function<std::unique_ptr<TGraphic>()> Create) {
  // Duplicates are kept, and FindGraphicClass returns the newest one.
  Registry().Classes.push_back(TGraphicClass{Name, std::move(Create)});
}

// Searches newest first. The returned pointer is valid only until the Classes vector is next
// changed.
const TGraphicClass* FindGraphicClass(const std::string& Name) {
  auto& v = Registry().Classes;
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (it->Name == Name) return &*it;
  return nullptr;
}

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  const std::string& ClassName) {
  // Kept as given: this runs during start-up, and lookups ignore case anyway.
  Registry().Files.push_back(TFileFormat{Extension, Description, ClassName});
}

void TPicture::RegisterClipboardFormat(uint16_t Format, const std::string& ClassName) {
  Registry().Clips.push_back(TClipFormat{Format, ClassName});
}

void TPicture::UnregisterGraphicClass(const std::string& ClassName) {
  auto& r = Registry();
  // Removes every file format, clipboard format and factory registered under the name, duplicates
  // included.
  std::erase_if(r.Files, [&](const TFileFormat& f) { return f.ClassName == ClassName; });
  std::erase_if(r.Clips, [&](const TClipFormat& f) { return f.ClassName == ClassName; });
  std::erase_if(r.Classes, [&](const TGraphicClass& c) { return c.Name == ClassName; });
}

// The newest registration for the extension wins, and an empty string means none matched.
std::string TPicture::FileFormatClass(const std::string& Extension) {
  auto& v = Registry().Files;
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (SameText(it->Extension, Extension)) return it->ClassName;
  return "";
}

std::string TPicture::FileFormatDescription(const std::string& Extension) {
  auto& v = Registry().Files;
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (SameText(it->Extension, Extension)) return it->Description;
  return "";
}

// Any registration of the format counts, whatever class it names.
bool TPicture::SupportsClipboardFormat(uint16_t Format) {
  auto& v = Registry().Clips;
  return std::any_of(v.begin(), v.end(), [&](const TClipFormat& f) { return f.Format == Format; });
}

// ---- TPicture ---------------------------------------------------------------------

TPicture::~TPicture() = default;

void TPicture::Changed() {
  if (OnChange) OnChange(this);
}

// The previous graphic, if any, is destroyed when it is replaced.
void TPicture::TakeGraphic(std::unique_ptr<TGraphic> Value) {
  graphic_ = std::move(Value);
  Changed();
}

// Copies rather than shares: a new graphic of the source's class name is created and assigned from
// it, so the caller keeps the source. An unregistered class name raises EInvalidGraphic.
void TPicture::SetGraphic(TGraphic* Value) {
  if (!Value) {
    TakeGraphic(nullptr);
    return;
  }
  auto g = CreateGraphic(Value->ClassName());
  g->Assign(Value);
  TakeGraphic(std::move(g));
}

// The class is chosen from the extension alone. Because TakeGraphic runs last, a failed load
// leaves the current graphic in place.
void TPicture::LoadFromFile(const std::string& FileName) {
  const std::string ext = ExtensionOf(FileName);
  const std::string cls = FileFormatClass(ext);
  if (cls.empty())
    Raise<EInvalidGraphic>("Unknown picture file extension (.%s)", FileNameText(ext));
  auto g = CreateGraphic(cls);
  g->LoadFromFile(FileName);
  TakeGraphic(std::move(g));
}

// With no graphic held, nothing is written and no file is created.
void TPicture::SaveToFile(const std::string& FileName) {
  if (graphic_) graphic_->SaveToFile(FileName);
}

void TPicture::LoadFromClipboardFormat(uint16_t Format, const TClipboardData& Data,
                                       TPaletteHandle Palette) {
  auto& v = Registry().Clips;
  // The newest registration of the format is used, and the first match ends the search.
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    if (it->Format != Format) continue;
    auto g = CreateGraphic(it->ClassName);
    g->LoadFromClipboardFormat(Format, Data, Palette);
    TakeGraphic(std::move(g));
    return;
  }
  Raise<EInvalidGraphic>("Unsupported clipboard format");
}

void TPicture::SaveToClipboardFormat(uint16_t& Format, TClipboardData& Data,
                                     TPaletteHandle& Palette) {
  if (graphic_) graphic_->SaveToClipboardFormat(Format, Data, Palette);
}

// Null clears the picture. A picture or graphic source is copied through SetGraphic, and any other
// source goes to the base class.
void TPicture::Assign(TPersistent* Source) {
  if (!Source) {
    TakeGraphic(nullptr);
  } else if (auto* p = dynamic_cast<TPicture*>(Source)) {
    // A source picture without a graphic passes null, which clears this one.
    SetGraphic(p->Graphic());
  } else if (auto* g = dynamic_cast<TGraphic*>(Source)) {
    SetGraphic(g);
  } else {
    TPersistent::Assign(Source);
  }
}

// Assigns the held graphic into Dest, or falls back to the base behaviour when none is held.
void TPicture::AssignTo(TPersistent* Dest) {
  if (graphic_)
    Dest->Assign(graphic_.get());
  else
    TPersistent::AssignTo(Dest);
}
