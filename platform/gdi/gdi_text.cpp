// Text output: faces found by fontconfig, glyphs rendered by FreeType with
// anti-aliasing, blended into the context's pixels.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_fontres.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct TFamilyMap {
  const char* Windows;
  const char* Family;
  bool Condensed;
};

// Metric-compatible stand-ins for the classic Windows families; display
// faces take the nearest condensed bold face.
const TFamilyMap kFamilies[] = {
    {"ms sans serif", "Liberation Sans", false}, {"arial", "Liberation Sans", false},
    {"tahoma", "Liberation Sans", false},        {"verdana", "DejaVu Sans", false},
    {"helvetica", "Liberation Sans", false},     {"times new roman", "Liberation Serif", false},
    {"ms serif", "Liberation Serif", false},     {"courier new", "Liberation Mono", false},
    {"courier", "Liberation Mono", false},       {"impact", "DejaVu Sans", true},
    {"arial narrow", "DejaVu Sans", true},       {"arial black", "DejaVu Sans", true},
};

// Process-wide cache of the fontconfig configuration, the FreeType library, name-to-file matches
// and opened faces. Its members take no lock themselves, so every caller holds Lock while using
// it.
class TFontCache {
 public:
  static TFontCache& Get() {
    static TFontCache cache;
    return cache;
  }

  std::mutex Lock;

  // The cache key is the lowered name and the style, so "Arial" and "ARIAL" share an entry. An
  // empty result is cached too, so a failed match is not searched again until AddFile or
  // RemoveFile clears the map.
  std::string Resolve(const std::string& Name, TFontStyles Style) {
    auto key = std::make_pair(Lower(Name), Style);
    auto it = files_.find(key);
    if (it != files_.end()) return it->second;
    // A name missing from kFamilies goes to fontconfig as given; an empty name asks for Liberation
    // Sans.
    std::string family = Name.empty() ? "Liberation Sans" : Name;
    bool condensed = false;
    for (const auto& m : kFamilies) {
      if (key.first == m.Windows) {
        family = m.Family;
        condensed = m.Condensed;
      }
    }
    std::string file;
    // The configuration loads on first use; if loading fails, the file stays empty and that is
    // cached.
    if (!config_) config_ = FcInitLoadConfigAndFonts();
    if (config_) {
      FcPattern* pat = FcPatternCreate();
      FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
      FcPatternAddInteger(pat, FC_WEIGHT,
                          (Style & fsBold) || condensed ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
      FcPatternAddInteger(pat, FC_SLANT, (Style & fsItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
      if (condensed) FcPatternAddInteger(pat, FC_WIDTH, FC_WIDTH_CONDENSED);
      // Substitution must run before FcFontMatch so aliases and defaults fill the pattern. The
      // match is the nearest installed face, not necessarily the family asked for.
      FcConfigSubstitute(config_, pat, FcMatchPattern);
      FcDefaultSubstitute(pat);
      FcResult res;
      FcPattern* match = FcFontMatch(config_, pat, &res);
      if (match) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
          file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
      }
      FcPatternDestroy(pat);
    }
    files_[key] = file;
    return file;
  }

  // The face at the font's pixel size, or nil when no font file exists.
  FT_Face Face(const TGdiFont& Font) {
    // Faces are cached per file, failed opens included as null, so a bad file is not reopened on
    // each call.
    if (!lib_ && FT_Init_FreeType(&lib_) != 0) return nullptr;
    std::string file = Resolve(Font.Name, Font.Style);
    if (file.empty()) return nullptr;
    auto it = faces_.find(file);
    FT_Face face = nullptr;
    if (it == faces_.end()) {
      if (FT_New_Face(lib_, file.c_str(), 0, &face) != 0) face = nullptr;
      faces_[file] = face;
    } else {
      face = it->second;
    }
    if (!face) return nullptr;
    // A height of 0 is taken as -13. A negative height is the em size in pixels.
    int h = Font.Height == 0 ? -13 : Font.Height;
    FT_UInt em;
    if (h < 0) {
      em = static_cast<FT_UInt>(-h);
    } else {
      // A positive height is the cell: ascent plus descent.
      double cell = static_cast<double>(face->ascender - face->descender);
      // Example: height 20, 2048 units per em and ascent minus descent of 2400 units gives em =
      // round(20 * 2048 / 2400) = 17 px.
      em = static_cast<FT_UInt>(std::max(
          1L, std::lround(h * face->units_per_EM / (cell > 0 ? cell : face->units_per_EM))));
    }
    // The size is set on every call because one cached face serves fonts of different heights.
    FT_Set_Pixel_Sizes(face, 0, std::max<FT_UInt>(em, 1));
    return face;
  }

  // Font files the program added, which font lookups find besides the
  // system's fonts.
  int AddFile(const std::string& File) {
    if (!config_) config_ = FcInitLoadConfigAndFonts();
    if (!config_ ||
        !FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(File.c_str())))
      return 0;
    added_.push_back(File);
    // Clearing the matches lets later lookups find the new file. faces_ is kept because it is
    // keyed by file path.
    files_.clear();
    return 1;
  }

  bool RemoveFile(const std::string& File) {
    auto it = std::find(added_.begin(), added_.end(), File);
    // Only files added through AddFile can be removed, so a second removal of the same file
    // returns false.
    if (it == added_.end() || !config_) return false;
    added_.erase(it);
    // The font library removes only all added files at once.
    FcConfigAppFontClear(config_);
    for (const auto& f : added_)
      FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(f.c_str()));
    files_.clear();
    return true;
  }

  ~TFontCache() {
    for (auto& [file, face] : faces_)
      if (face) FT_Done_Face(face);
    if (lib_) FT_Done_FreeType(lib_);
    if (config_) {
      FcConfigDestroy(config_);
      FcFini();
    }
  }

 private:
  FT_Library lib_ = nullptr;
  FcConfig* config_ = nullptr;
  std::map<std::pair<std::string, TFontStyles>, std::string> files_;
  std::map<std::string, FT_Face> faces_;
  // Files added through AddFile, in order; RemoveFile re-adds the rest after clearing.
  std::vector<std::string> added_;
};

struct TLineMetrics {
  int Ascent = 0, Descent = 0;
};

// FreeType's sizes are 26.6 fixed point, rounded up to whole pixels. An ascender of 832 gives 13
// px and 840 gives 14. The descender is negative, so it is negated first.
TLineMetrics Metrics(FT_Face face) {
  TLineMetrics m;
  m.Ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  m.Descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
  return m;
}

}  // namespace

std::string GdiResolveFontFile(const std::string& Name, TFontStyles Style) {
  auto& cache = TFontCache::Get();
  std::lock_guard<std::mutex> g(cache.Lock);
  return cache.Resolve(Name, Style);
}

TGdiTextMetric GdiTextMetrics(const TGdiFont& Font) {
  auto& cache = TFontCache::Get();
  std::lock_guard<std::mutex> g(cache.Lock);
  TGdiTextMetric tm;
  FT_Face face = cache.Face(Font);
  if (!face) return tm;
  TLineMetrics m = Metrics(face);
  tm.Ascent = m.Ascent;
  tm.Descent = m.Descent;
  tm.Height = m.Ascent + m.Descent;
  // The leading is the cell height above the em size, never negative. The average width is
  // estimated as half the widest advance.
  tm.InternalLeading = std::max(0, tm.Height - static_cast<int>(face->size->metrics.y_ppem));
  tm.AveCharWidth = static_cast<int>((face->size->metrics.max_advance >> 6) / 2);
  return tm;
}

// Advances are rounded to the nearest pixel, and a character whose glyph fails to load adds
// nothing. The height ignores the text, so an empty string gives zero width and the full line
// height.
TSize TDeviceContext::TextExtent(const std::string& Text) {
  auto& cache = TFontCache::Get();
  std::lock_guard<std::mutex> g(cache.Lock);
  FT_Face face = cache.Face(Font);
  if (!face) return TSize{};
  TLineMetrics m = Metrics(face);
  int width = 0;
  for (size_t i = 0; i < Text.size();) {
    if (FT_Load_Char(face, NextAnsiCode(Text, i), FT_LOAD_DEFAULT) != 0) continue;
    width += static_cast<int>((face->glyph->advance.x + 32) >> 6);
  }
  return TSize{width, m.Ascent + m.Descent};
}

void TDeviceContext::TextOut(int X, int Y, const std::string& Text) {
  if (!bits_) return;
  // The background is measured and filled before the lock is taken, because TextExtent takes the
  // same non-recursive mutex.
  TSize ext = TextExtent(Text);
  if (BkMode == OPAQUE) FillSolid(TRect{X, Y, X + ext.cx, Y + ext.cy}, BkColor);
  auto& cache = TFontCache::Get();
  std::lock_guard<std::mutex> g(cache.Lock);
  FT_Face face = cache.Face(Font);
  if (!face) return;
  TLineMetrics m = Metrics(face);
  int pen = X;
  int baseline = Y + m.Ascent;
  TColor color = ColorToRGB(Font.Color);
  for (size_t i = 0; i < Text.size();) {
    if (FT_Load_Char(face, NextAnsiCode(Text, i), FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot gs = face->glyph;
    const FT_Bitmap& bm = gs->bitmap;
    // The glyph bitmap sits bitmap_left right of the pen and bitmap_top above the baseline.
    int gx = pen + gs->bitmap_left, gy = baseline - gs->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
      for (unsigned c = 0; c < bm.width; ++c) {
        uint8_t cov;
        // Mono bitmaps pack 8 pixels per byte, most significant bit first, and read as full or no
        // coverage.
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
          cov = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
        else
          cov = src[c];
        BlendPixel(gx + static_cast<int>(c), gy + static_cast<int>(r), color, cov);
      }
    }
    pen += static_cast<int>((gs->advance.x + 32) >> 6);
  }
  uint32_t p = ColorToPixel(color);
  // Both lines run from X to the final pen position. The underline is one pixel below the
  // baseline; the strike-out is a third of the ascent above it.
  if (Font.Style & fsUnderline) HLine(X, pen, baseline + 1, p);
  if (Font.Style & fsStrikeOut) HLine(X, pen, baseline - m.Ascent / 3, p);
}

int AddFontResourceA(const char* FileName) {
  // A null or empty name adds nothing. The name is passed through NativePath before fontconfig
  // sees it.
  if (!FileName || !*FileName) return 0;
  TFontCache& c = TFontCache::Get();
  std::lock_guard g(c.Lock);
  return c.AddFile(NativePath(FileName));
}

// Returns TRUE only for a file that AddFontResourceA added and that is still present.
BOOL RemoveFontResourceA(const char* FileName) {
  if (!FileName || !*FileName) return FALSE;
  TFontCache& c = TFontCache::Get();
  std::lock_guard g(c.Lock);
  return c.RemoveFile(NativePath(FileName)) ? TRUE : FALSE;
}
