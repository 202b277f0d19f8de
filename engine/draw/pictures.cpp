/*
 * Lays a picture out as equally sized patterns on surfaces, maps colour names to values, and reads
 * and writes picture items and collections through a component stream. CutPicture decides the
 * surface rectangles and each pattern's place on them, and CountPatterns and CheckCut use the same
 * cell arithmetic, so counts and bounds agree with the cut. An item's initialised state follows
 * its collection's: Initialize sets it, Restore cuts surfaces, and Finalize and the destructor
 * drop them. A collection loads and saves through a TPictureCollectionComponent carrier whose List
 * points at it, and the colour table is written before the items.
 */
#include "engine/draw/pictures.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/dib/dib.h"
#include "engine/directx/load_report.h"
#include "platform/win/codepage.h"

// ---- Cutting -------------------------------------------------------------------

namespace {

// Whole cells across Size: a last cell counts without its trailing gap.
int64_t CellCount(int64_t Size, int64_t Cell, int64_t Skip) {
  // Each cell after the first takes Cell + Skip, and adding Skip to Size lets the last cell end
  // flush without its gap. Example: Size 64, Cell 20, Skip 2 gives 66 / 22 = 3, with cells at 0,
  // 22 and 44. A Size smaller than Cell gives 0.
  return (Size + Skip) / (Cell + Skip);
}

bool CuttableShape(int32_t PW, int32_t PH, int32_t W, int32_t H, int32_t SW, int32_t SH) {
  // An empty picture or cell, or a negative gap, would divide by zero or run
  // the cells backwards; such a picture simply has no patterns.
  return PW > 0 && PH > 0 && W > 0 && H > 0 && SW >= 0 && SH >= 0;
}

}  // namespace

int32_t CountPatterns(int32_t PW, int32_t PH, int32_t W, int32_t H, int32_t SW, int32_t SH) {
  if (!CuttableShape(PW, PH, W, H, SW, SH)) return 0;
  // The product is taken in 64 bits, because two counts near 2^31 would overflow int32. It is
  // clamped rather than wrapped, so a huge cut reads as INT32_MAX patterns.
  int64_t n = CellCount(PW, W, SW) * CellCount(PH, H, SH);
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

void CheckCut(int32_t PW, int32_t PH, int32_t W, int32_t H, int32_t SW, int32_t SH) {
  if (!CuttableShape(PW, PH, W, H, SW, SH)) return;
  // Same arithmetic as CountPatterns but unclamped, so the bound is checked against the true
  // count. Shapes that CuttableShape rejects make no patterns and pass unchecked.
  const int64_t patterns = CellCount(PW, W, SW) * CellCount(PH, H, SH);
  if (patterns > MaxCutPatterns)
    Raise<EReadError>(
        "Invalid stream format: a picture of %d x %d cut into cells of %d x %d makes %lld "
        "patterns, more than %lld",
        PW, PH, W, H, static_cast<long long>(patterns), static_cast<long long>(MaxCutPatterns));
  // The surfaces of a cut cover the picture exactly once, whatever the tiles.
  if (int64_t{PW} * PH > MaxCutPixels)
    Raise<EReadError>(
        "Invalid stream format: a picture of %d x %d needs surfaces of more than %lld "
        "pixels",
        PW, PH, static_cast<long long>(MaxCutPixels));
}

TPictureCut CutPicture(int32_t PW, int32_t PH, int32_t W, int32_t H, int32_t SW, int32_t SH,
                       bool SystemMemory) {
  TPictureCut cut;
  if (!CuttableShape(PW, PH, W, H, SW, SH)) return cut;
  // A single cell covering the whole picture needs no tiling: one surface and one pattern,
  // whatever the gaps and SystemMemory.
  if (W == PW && H == PH) {
    cut.Surfaces.push_back(Rect(0, 0, PW, PH));
    cut.Patterns.push_back({Rect(0, 0, PW, PH), 0});
    return cut;
  }
  // Strides are 64-bit since W + SW may exceed int32. Running example below: W 20, SW 0, PW 4000
  // gives cw 20 and cols 200.
  const int64_t cw = int64_t{W} + SW, ch = int64_t{H} + SH;
  const int64_t cols = CellCount(PW, W, SW), rows = CellCount(PH, H, SH);
  // With SystemMemory the picture stays one surface, and every pattern lies on surface 0 at its
  // cell's picture position. A picture smaller than a cell still gets that surface but no
  // patterns.
  if (SystemMemory) {
    cut.Surfaces.push_back(Rect(0, 0, PW, PH));
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < cols; ++c)
        cut.Patterns.push_back(
            {Bounds(static_cast<int32_t>(c * cw), static_cast<int32_t>(r * ch), W, H), 0});
    return cut;
  }
  // Tiles: the most whole cells that fit in 2047 + one cell, but no more
  // cells than the picture has.
  const int64_t tw = std::min(cw * ((cw + 2047) / cw), cw * cols);
  // Tile sides are whole multiples of the stride, so no cell straddles two tiles. For cw 20: (20 +
  // 2047) / 20 = 103, so tw = min(2060, 20 * 200) = 2060. For a three-cell strip 60 wide, tw is
  // just 60.
  const int64_t th = std::min(ch * ((ch + 2047) / ch), ch * rows);
  // cols or rows is 0 when the picture is smaller than one cell; that makes a tile side 0 and
  // leaves the cut empty.
  if (tw == 0 || th == 0) return cut;
  // Tile counts round up so a last partial tile is kept. Example: 4000 / 2060 gives tc 2, and the
  // second tile is 4000 - 2060 = 1940 wide.
  const int64_t tc = (PW + tw - 1) / tw, tr = (PH + th - 1) / th;
  for (int64_t y = 0; y < tr; ++y)
    for (int64_t x = 0; x < tc; ++x) {
      int64_t w = std::min(tw, PW - tw * x), h = std::min(th, PH - th * y);
      if (w == 0) w = tw;
      if (h == 0) h = th;
      // Surfaces are pushed row by row, so surface y * tc + x is tile (x, y); the pattern indices
      // below depend on this order.
      cut.Surfaces.push_back(Bounds(static_cast<int32_t>(tw * x), static_cast<int32_t>(th * y),
                                    static_cast<int32_t>(w), static_cast<int32_t>(h)));
    }
  // A cell's tile is its start divided by the tile side, and its place in the tile is the
  // remainder. Example: cell 110 starts at 2200, which puts it on surface 1 at x 140. Cell 199
  // starts at 3980, sits at 1920 and ends at 1940, that tile's width.
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c)
      cut.Patterns.push_back(
          {Bounds(static_cast<int32_t>((c * cw) % tw), static_cast<int32_t>((r * ch) % th), W, H),
           static_cast<int>((c * cw) / tw + tc * ((r * ch) / th))});
  return cut;
}

// ---- Colour names ----------------------------------------------------------------

namespace {
struct TColorName {
  TColor Value;
  const char* Name;
};
// Lookup table for IdentToColor. Several names share one value, so the table only maps names to
// values, not back.
constexpr TColorName kColorNames[] = {
    {0x000000, "clBlack"},
    {0x000080, "clMaroon"},
    {0x008000, "clGreen"},
    {0x008080, "clOlive"},
    {0x800000, "clNavy"},
    {0x800080, "clPurple"},
    {0x808000, "clTeal"},
    {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"},
    {0x0000FF, "clRed"},
    {0x00FF00, "clLime"},
    {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},
    {0xFF00FF, "clFuchsia"},
    {0xFFFF00, "clAqua"},
    {0xC0C0C0, "clLtGray"},
    {0x808080, "clDkGray"},
    {0xFFFFFF, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"},
    {0xF0CAA6, "clSkyBlue"},
    {0xF0FBFF, "clCream"},
    {0xA4A0A0, "clMedGray"},
    {0x1FFFFFFF, "clNone"},
    {0x20000000, "clDefault"},
    {TColor(0xFF000000), "clScrollBar"},
    {TColor(0xFF000001), "clBackground"},
    {TColor(0xFF000002), "clActiveCaption"},
    {TColor(0xFF000003), "clInactiveCaption"},
    {TColor(0xFF000004), "clMenu"},
    {TColor(0xFF000005), "clWindow"},
    {TColor(0xFF000006), "clWindowFrame"},
    {TColor(0xFF000007), "clMenuText"},
    {TColor(0xFF000008), "clWindowText"},
    {TColor(0xFF000009), "clCaptionText"},
    {TColor(0xFF00000A), "clActiveBorder"},
    {TColor(0xFF00000B), "clInactiveBorder"},
    {TColor(0xFF00000C), "clAppWorkSpace"},
    {TColor(0xFF00000D), "clHighlight"},
    {TColor(0xFF00000E), "clHighlightText"},
    {TColor(0xFF00000F), "clBtnFace"},
    {TColor(0xFF000010), "clBtnShadow"},
    {TColor(0xFF000011), "clGrayText"},
    {TColor(0xFF000012), "clBtnText"},
    {TColor(0xFF000013), "clInactiveCaptionText"},
    {TColor(0xFF000014), "clBtnHighlight"},
    {TColor(0xFF000015), "cl3DDkShadow"},
    {TColor(0xFF000016), "cl3DLight"},
    {TColor(0xFF000017), "clInfoText"},
    {TColor(0xFF000018), "clInfoBk"},
    {TColor(0xFF00001A), "clHotLight"},
    {TColor(0xFF00001B), "clGradientActiveCaption"},
    {TColor(0xFF00001C), "clGradientInactiveCaption"},
    {TColor(0xFF00001D), "clMenuHighlight"},
    {TColor(0xFF00001E), "clMenuBar"},
};
}  // namespace

// Linear search in table order with SameText, so the case of Ident is ignored. Color is written
// only on a match.
bool IdentToColor(const std::string& Ident, TColor& Color) {
  for (const auto& c : kColorNames)
    if (SameText(Ident, c.Name)) {
      Color = c.Value;
      return true;
    }
  return false;
}

// ---- Picture item ----------------------------------------------------------------

TPictureCollectionItem::TPictureCollectionItem(TCollection* Collection)
    : THashCollectionItem(Collection), picture_(std::make_unique<TPicture>()) {}

// Surfaces are released whether or not the item was initialised, unlike Finalize, which returns
// early for an uninitialised item.
TPictureCollectionItem::~TPictureCollectionItem() {
  initialized_ = false;
  ClearSurfaces();
}

TPictureCollection* TPictureCollectionItem::PictureCollection() const {
  // Null when the item's collection is of another kind or absent; Initialize then leaves the item
  // uninitialised.
  return dynamic_cast<TPictureCollection*>(Collection());
}

void TPictureCollectionItem::Assign(TPersistent* Source) {
  // Only another picture item is copied field by field; any other source goes to the base class.
  auto* src = dynamic_cast<TPictureCollectionItem*>(Source);
  if (!src) {
    THashCollectionItem::Assign(Source);
    return;
  }
  // Self-assignment returns before Finalize, which would otherwise drop this item's own surfaces.
  if (src == this) return;
  // The state is noted first because Finalize clears it. Only an item that was initialised is cut
  // again, from the newly copied picture and layout.
  bool was = initialized_;
  Finalize();
  PatternHeight = src->PatternHeight;
  PatternWidth = src->PatternWidth;
  SkipHeight = src->SkipHeight;
  SkipWidth = src->SkipWidth;
  SystemMemory = src->SystemMemory;
  Transparent = src->Transparent;
  transparent_color_ = src->transparent_color_;
  picture_->Assign(src->picture_.get());
  if (was) Restore();
}

bool TPictureCollectionItem::ReadProperty(const std::string& Name, TReader& Reader) {
  try {
    return ReadItemProperty(Name, Reader);
  } catch (Exception& e) {
    // The name usually comes first; before it, the item's place says which.
    AddFailurePlace(e, this->Name().empty() ? Format("picture %d", Index())
                                            : Format("picture '%s'", this->Name()));
    // The same exception object is rethrown, so outer callers such as Load can add their own place
    // to the message.
    throw;
  }
}

bool TPictureCollectionItem::ReadItemProperty(const std::string& Name, TReader& Reader) {
  if (Name == "PatternHeight") {
    PatternHeight = Reader.ReadInteger();
  } else if (Name == "PatternWidth") {
    PatternWidth = Reader.ReadInteger();
  } else if (Name == "SkipHeight") {
    SkipHeight = Reader.ReadInteger();
  } else if (Name == "SkipWidth") {
    SkipWidth = Reader.ReadInteger();
  } else if (Name == "SystemMemory") {
    SystemMemory = Reader.ReadBoolean();
  } else if (Name == "Transparent") {
    Transparent = Reader.ReadBoolean();
  } else if (Name == "TransparentColor") {
    // A colour may be stored as a name such as clRed or as a number. An unknown name raises
    // instead of keeping the old colour.
    if (Reader.NextValue() == vaIdent) {
      std::string ident = Reader.ReadIdent();
      TColor c;
      if (!IdentToColor(ident, c)) Raise<EReadError>("Invalid property value");
      transparent_color_ = c;
    } else {
      transparent_color_ = Reader.ReadInteger();
    }
  } else if (Name == "Picture.Data") {
    std::vector<uint8_t> bytes = Reader.ReadBinary();
    TByteStream s(bytes.data(), bytes.size());
    // An empty block stands for a picture with no graphic.
    if (bytes.empty()) {
      picture_->SetGraphic(nullptr);
      return true;
    }
    // Layout: a length byte, that many class-name bytes, then the graphic's own data. Example: a
    // block starting 4, 'T', 'D', 'I', 'B' names TDIB, and the graphic reads from offset 5. A
    // length running past the block raises.
    uint8_t n = bytes[0];
    if (size_t{n} + 1 > bytes.size()) Raise<EReadError>("Stream read error");
    std::string cls(reinterpret_cast<const char*>(bytes.data()) + 1, n);
    s.Seek(1 + n, soBeginning);
    const TGraphicClass* gc = FindGraphicClass(cls);
    if (!gc) {
      // A graphic class this program does not know: the picture stays empty
      // and the rest of its data is passed over.
      picture_->SetGraphic(nullptr);
      return true;
    }
    // The picture takes the graphic only after its data has been read without raising.
    std::unique_ptr<TGraphic> g = gc->Create();
    g->ReadData(s);
    picture_->TakeGraphic(std::move(g));
  } else {
    // Names not handled here are handed to the base class.
    return THashCollectionItem::ReadProperty(Name, Reader);
  }
  return true;
}

void TPictureCollectionItem::WriteProperties(TWriter& Writer) const {
  // Properties are written in a fixed order. The skips are written only when nonzero, so a reader
  // treats a missing SkipHeight or SkipWidth as 0, the fields' initial value.
  THashCollectionItem::WriteProperties(Writer);
  Writer.WriteInteger("PatternHeight", PatternHeight);
  Writer.WriteInteger("PatternWidth", PatternWidth);
  if (TGraphic* g = picture_->Graphic()) {
    Writer.WriteBinary("Picture.Data", [g](TStream& s) {
      // The class name is cut to 63 characters and written behind a one-byte length, the layout
      // ReadItemProperty parses. With no graphic the whole property is left out.
      std::string cls = g->ClassName();
      if (cls.size() > 63) cls.resize(63);
      uint8_t n = static_cast<uint8_t>(cls.size());
      s.WriteBuffer(&n, 1);
      s.WriteBuffer(cls.data(), n);
      g->WriteData(s);
    });
  }
  if (SkipHeight != 0) Writer.WriteInteger("SkipHeight", SkipHeight);
  if (SkipWidth != 0) Writer.WriteInteger("SkipWidth", SkipWidth);
  Writer.WriteBoolean("SystemMemory", SystemMemory);
  Writer.WriteBoolean("Transparent", Transparent);
  Writer.WriteInteger("TransparentColor", transparent_color_);
}

int32_t TPictureCollectionItem::Width() const {
  // A pattern size of 0 or less stands for the whole picture's size.
  return PatternWidth > 0 ? PatternWidth : picture_->Width();
}
int32_t TPictureCollectionItem::Height() const {
  return PatternHeight > 0 ? PatternHeight : picture_->Height();
}

int32_t TPictureCollectionItem::GetPatternCount() {
  // Once surfaces exist, the cut's own patterns are counted; before that, the count comes from the
  // layout fields.
  if (!surfaces_.empty()) return static_cast<int32_t>(patterns_.size());
  // Side effect: a 0 size becomes the picture's size. Example: a 60 x 12 picture with PatternWidth
  // 20 and PatternHeight 0 gets PatternHeight 12 and counts 3 patterns.
  if (PatternWidth == 0) PatternWidth = picture_->Width();
  if (PatternHeight == 0) PatternHeight = picture_->Height();
  return CountPatterns(picture_->Width(), picture_->Height(), PatternWidth, PatternHeight,
                       SkipWidth, SkipHeight);
}

const TPictureCollectionItemPattern* TPictureCollectionItem::Pattern(int Index) const {
  // Out-of-range indices, including every index while nothing is cut, give null instead of
  // raising.
  if (Index < 0 || Index >= static_cast<int>(patterns_.size())) return nullptr;
  return &patterns_[static_cast<size_t>(Index)];
}

TRect TPictureCollectionItem::GetPatternRect(int Index) const {
  const TPictureCollectionItemPattern* p = Pattern(Index);
  return p ? p->Rect : TRect{};
}

TDirectDrawSurface* TPictureCollectionItem::GetPatternSurface(int Index) const {
  const TPictureCollectionItemPattern* p = Pattern(Index);
  return p ? p->Surface : nullptr;
}

void TPictureCollectionItem::ClearSurfaces() {
  patterns_.clear();
  surfaces_.clear();
}

void TPictureCollectionItem::Initialize() {
  // Old surfaces are dropped first. The item becomes initialised only when its collection is, and
  // no surfaces are cut until Restore.
  Finalize();
  TPictureCollection* c = PictureCollection();
  initialized_ = c && c->Initialized();
}

void TPictureCollectionItem::Finalize() {
  // Calls after the first do nothing until the item is initialised again.
  if (!initialized_) return;
  initialized_ = false;
  ClearSurfaces();
}

const TPictureCollectionItemPattern* TPictureCollectionItem::DrawPattern(
    const TDirectDrawSurface* Dest, int PatternIndex) const {
  // Folds the destination check and the initialised check into the pattern lookup: a null result
  // means there is nothing to draw.
  return Dest && initialized_ ? Pattern(PatternIndex) : nullptr;
}

// ---- Collection ----------------------------------------------------------------------

TPictureCollection::TPictureCollection(TPersistent* Owner) : THashCollection(Owner) {}

TPictureCollection::~TPictureCollection() {
  // Finalize runs before the base destructor deletes the items.
  Finalize();
}

TPictureCollectionItem* TPictureCollection::Find(const std::string& Name) const {
  // A missing name raises instead of returning null, so callers always get an item or an
  // exception.
  int i = IndexOfName(Name);
  if (i < 0) Raise<EPictureCollectionError>("Image '%s' not found", Name);
  return Items(i);
}

void TPictureCollection::MakeColorTable() {
  // The table is rebuilt from zero each time: 16 fixed colours at indices 0-7 and 248-255, then
  // the items' colours in the free slots.
  ColorTable = TRGBQuads{};
  bool used[256] = {};
  int count = 0;
  struct {
    int Index;
    uint8_t R, G, B;
  } fixed[] = {{0, 0, 0, 0},         {1, 128, 0, 0},     {2, 0, 128, 0},     {3, 128, 128, 0},
               {4, 0, 0, 128},       {5, 128, 0, 128},   {6, 0, 128, 128},   {7, 192, 192, 192},
               {248, 128, 128, 128}, {249, 255, 0, 0},   {250, 0, 255, 0},   {251, 255, 255, 0},
               {252, 0, 0, 255},     {253, 255, 0, 255}, {254, 0, 255, 255}, {255, 255, 255, 255}};
  for (const auto& f : fixed) {
    RGBQUAD& q = ColorTable[static_cast<size_t>(f.Index)];
    q.rgbRed = f.R;
    q.rgbGreen = f.G;
    q.rgbBlue = f.B;
    used[f.Index] = true;
    ++count;
  }
  // Adds a colour unless an occupied slot already holds it, placing it in the lowest free slot.
  // With no slot free it does nothing.
  auto add = [&](const RGBQUAD& c) {
    for (int j = 0; j < 256; ++j)
      if (used[j] && ColorTable[static_cast<size_t>(j)] == c) return;
    for (int j = 0; j < 256; ++j)
      if (!used[j]) {
        ColorTable[static_cast<size_t>(j)] = c;
        used[j] = true;
        ++count;
        return;
      }
  };
  // Items are visited in order and the walk stops once all 256 slots are used, so earlier
  // pictures' colours take precedence.
  for (int i = 0; i < Count() && count < 256; ++i) {
    TGraphic* g = Items(i)->Picture().Graphic();
    if (!g) continue;
    if (auto* dib = dynamic_cast<TDIB*>(g)) {
      // A bitmap of more than 8 bits has no colour table to give.
      if (dib->BitCount() <= 8 && dib->Image())
        for (const RGBQUAD& c : dib->Image()->ColorTable) add(c);
    } else if (TPaletteHandle pal = g->GetPalette()) {
      TPaletteEntries entries{};
      // Only the n entries the palette reports are added; the rest of the zeroed arrays is
      // ignored.
      int n = GetPaletteHandleEntries(pal, 0, 256, entries.data());
      TRGBQuads quads{};
      PaletteEntriesToRGBQuads(entries, quads);
      for (int k = 0; k < n; ++k) add(quads[static_cast<size_t>(k)]);
    }
  }
}

void TPictureCollection::LoadFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead);
  // FileNameText gives the name that failure messages show for this archive.
  Load(f, FileNameText(FileName));
}

void TPictureCollection::LoadFromStream(TStream& Stream) {
  Load(Stream, "");
}

void TPictureCollection::Load(TStream& Stream, const std::string& Source) {
  // Existing items are cleared before reading, so a failed load never mixes old and new items.
  Clear();
  source_name_ = Source;
  // The items read before a fault are kept, and made usable like the rest:
  // a damaged end of an archive must not silence its beginning.
  std::exception_ptr failure;
  try {
    TPictureCollectionComponent carrier;
    carrier.List = this;
    // The carrier's ReadProperty fills this collection through List.
    ReadComponentResource(Stream, carrier);
  } catch (Exception& e) {
    AddFailurePlace(e, Source);
    failure = std::current_exception();
  }
  // Newly read items are not yet initialised. If the collection was, it is initialised again with
  // the same control and cut, so the kept items can be drawn even after a failed read.
  if (Initialized()) {
    Initialize(dxdraw_);
    Restore();
  }
  // Only errors derived from Exception are caught above; any other leaves before the items are
  // initialised or cut.
  if (failure) std::rethrow_exception(failure);
}

void TPictureCollection::SaveToFile(const std::string& FileName) {
  TFileStream f(FileName, fmCreate);
  SaveToStream(f);
}

void TPictureCollection::SaveToStream(TStream& Stream) {
  TPictureCollectionComponent carrier;
  carrier.List = this;
  WriteComponentResource(Stream, "ValtorixPictureCollection", carrier);
}

// ---- Carrier ----------------------------------------------------------------------------

bool TPictureCollectionComponent::ReadProperty(const std::string& Name, TReader& Reader) {
  if (Name == "List.ColorTable") {
    std::vector<uint8_t> bytes = Reader.ReadBinary();
    // A block shorter than the table raises; bytes beyond the table are ignored.
    if (bytes.size() < sizeof(TRGBQuads)) Raise<EReadError>("Stream read error");
    if (List) std::memcpy(List->ColorTable.data(), bytes.data(), sizeof(TRGBQuads));
    return true;
  }
  if (Name == "List") {
    if (List) Reader.ReadCollection(*List);
    return true;  // without a list the reader passes the value over
  }
  return TComponent::ReadProperty(Name, Reader);
}

void TPictureCollectionComponent::WriteProperties(TWriter& Writer) const {
  // Nothing is written without a list; otherwise the colour table is written before the items.
  if (!List) return;
  Writer.WriteBinary("List.ColorTable", List->ColorTable.data(), sizeof(TRGBQuads));
  Writer.WriteCollection("List", *List);
}
