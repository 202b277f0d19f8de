/*
 * Tests the bitmap engine from pixel layouts up to whole pictures. The areas covered are colour
 * packing, the shared image and its palette cache, RLE decoding, pixel access and copy-on-write
 * sharing, bitmap streams in several header forms, JPEG input, depth conversion, resampling, and
 * drawing through canvases, the clipboard and the graphic registry. Fixtures are built byte by
 * byte with TBuilder, InfoHeader and FileHeader, fed in through Load or ReadData, and checked with
 * Save, AllPixels and ExpectRaises. Many cases start from a known bitmap and then check that a
 * failed load or resize left it unchanged.
 */
#include "engine/dib/dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/canvas.h"
#include "framework/filer.h"
#include "framework/jpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian byte builder for hand-made bitmap fixtures.
struct TBuilder {
  // Bytes appended so far; read it at the end of a chain of calls.
  Bytes b;
  // Keeps only the low 8 bits of v. Every wider writer is built from this, so all fields come out
  // little-endian.
  TBuilder& u8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // Low byte first, so u16(0x0100) appends 00 01.
  TBuilder& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  // Two u16 calls, low half first: u32(0x00FF0000) appends 00 00 FF 00.
  TBuilder& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  TBuilder& raw(const Bytes& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
};

// Builds a 40-byte info header in the standard field order. The fields are size, width, height,
// one plane, bit count, compression, image size, two zero resolutions, colours used and zero
// colours important. A negative h gives a top-down fixture.
Bytes InfoHeader(int32_t w, int32_t h, int bits, uint32_t compression, uint32_t imageSize = 0,
                 uint32_t colorsUsed = 0) {
  return TBuilder{}
      .u32(40)
      .u32(static_cast<uint32_t>(w))
      .u32(static_cast<uint32_t>(h))
      .u16(1)
      .u16(static_cast<uint32_t>(bits))
      .u32(compression)
      .u32(imageSize)
      .u32(0)
      .u32(0)
      .u32(colorsUsed)
      .u32(0)
      .b;
}

// A 14-byte file header: the signature and then three zero fields. It only makes a body into a
// whole stream for LoadFromStream.
Bytes FileHeader() {
  return TBuilder{}.u8('B').u8('M').u32(0).u32(0).u32(0).b;
}

// Reads through LoadFromStream, the path that expects a file header, unlike ReadData, which takes
// a bare body.
void Load(TDIB& dib, const Bytes& bytes) {
  TByteStream s(bytes.data(), bytes.size());
  dib.LoadFromStream(s);
}

// Captures what SaveToStream wrote, file header included. An empty bitmap gives an empty vector.
Bytes Save(TDIB& dib) {
  TMemoryStream s;
  dib.SaveToStream(s);
  return s.Bytes();
}

// Expects fn to raise exception E with exactly this message.
template <class E>
void ExpectRaises(const std::function<void()>& fn, const std::string& message) {
  // If fn returns, the test fails but does not stop, because ADD_FAILURE records the failure and
  // carries on.
  try {
    fn();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const Exception& e) {
    // When E is Exception itself, every caught exception matches. Otherwise the dynamic type must
    // be E or a subclass of it. An exception not derived from Exception is not caught here and
    // reaches the test framework.
    bool ofE = true;
    if constexpr (!std::is_same_v<E, Exception>) ofE = dynamic_cast<const E*>(&e) != nullptr;
    if (ofE) {
      EXPECT_EQ(e.Message(), message);
    } else {
      ADD_FAILURE() << "wrong exception " << e.ClassName() << ": " << e.Message();
    }
  }
}

// Rows are visited from y = 0, the top row, and each row from left to right. Comparisons of these
// vectors therefore depend on that order.
std::vector<int32_t> AllPixels(TDIB& dib) {
  std::vector<int32_t> v;
  for (int32_t y = 0; y < dib.Height(); ++y)
    for (int32_t x = 0; x < dib.Width(); ++x) v.push_back(dib.GetPixel(x, y));
  return v;
}

// ---- Pixel layouts ------------------------------------------------------------------

TEST(PixelLayout, LayoutsFromCountsAndMasks) {
  // For 5-6-5 the tests expect shifts of 8 and 3 to the right for red and green, which bring each
  // field to the top of a byte. Blue is shifted 3 the other way. GreenFill 2 is the 8 - 6 missing
  // green bits.
  const TPixelLayout l565 = MakePixelLayout(5, 6, 5);
  EXPECT_EQ(l565.RedMask, 0xF800);
  EXPECT_EQ(l565.GreenMask, 0x07E0);
  EXPECT_EQ(l565.BlueMask, 0x001F);
  EXPECT_EQ(l565.RedShift, 8);
  EXPECT_EQ(l565.GreenShift, 3);
  EXPECT_EQ(l565.BlueShift, 3);
  EXPECT_EQ(l565.GreenFill, 2);
  EXPECT_EQ(MakePixelLayout(5, 5, 5).RedMask, 0x7C00);
  EXPECT_EQ(MakePixelLayout(8, 8, 8).RedMask, 0xFF0000);

  // Masks are reduced to bit counts, so the standard 5-6-5 masks rebuild exactly the counted
  // layout.
  EXPECT_EQ(MakePixelLayoutFromMasks(0xF800, 0x07E0, 0x001F), l565);
  // Where the masks sit is dropped: blue-on-top masks give the same layout.
  EXPECT_EQ(MakePixelLayoutFromMasks(0x001F, 0x07E0, 0xF800), l565);
  EXPECT_EQ(MakePixelLayoutFromMasks(0x7C00, 0x03E0, 0x001F), MakePixelLayout(5, 5, 5));
  // Hostile masks must not be undefined behaviour.
  EXPECT_EQ(MakePixelLayoutFromMasks(-1, 0, 0).RedBits, 32);
}

TEST(PixelLayout, PackAndUnpack) {
  struct Case {
    TPixelLayout layout;
    int32_t value;
    uint8_t r, g, b;
  };
  // A 5-bit field of 1 comes out as 9 and one of 16 as 144, so fields are not only shifted up: low
  // bits are filled in as well, which makes a full field reach 255. In 0x0821 each field holds 1,
  // giving 9, 5, 9.
  const Case cases[] = {
      {MakePixelLayout(5, 6, 5), 0xFFFF, 255, 255, 255},
      {MakePixelLayout(5, 6, 5), 0x0821, 9, 5, 9},
      {MakePixelLayout(5, 6, 5), 0x8410, 144, 160, 144},
      {MakePixelLayout(5, 6, 5), 0x0000, 0, 0, 0},
      {MakePixelLayout(5, 5, 5), 0x7C00, 255, 0, 0},
      {MakePixelLayout(5, 5, 5), 0x03E0, 0, 255, 0},
      {MakePixelLayout(8, 8, 8), 0x123456, 0x12, 0x34, 0x56},
  };
  for (const Case& c : cases) {
    uint8_t r, g, b;
    UnpackPixel(c.layout, c.value, r, g, b);
    EXPECT_EQ(r, c.r) << std::hex << c.value;
    EXPECT_EQ(g, c.g) << std::hex << c.value;
    EXPECT_EQ(b, c.b) << std::hex << c.value;
  }
  // The pack direction drops low bits. For 5-5-5, the inputs 0x08, 0x10, 0x18 become 1, 2, 3, and
  // (1 << 10) | (2 << 5) | 3 gives 0x0443.
  EXPECT_EQ(PackPixel(MakePixelLayout(5, 5, 5), 255, 0, 0), 0x7C00);
  // Red 255 becomes 31 << 11 = 0xF800 and green 128 becomes 32 << 5 = 0x0400. Together that is
  // 0xFC00.
  EXPECT_EQ(PackPixel(MakePixelLayout(5, 6, 5), 255, 128, 0), 0xFC00);
  EXPECT_EQ(PackPixel(MakePixelLayout(5, 6, 5), 255, 255, 255), 0xFFFF);
  EXPECT_EQ(PackPixel(MakePixelLayout(8, 8, 8), 0x12, 0x34, 0x56), 0x123456);
  EXPECT_EQ(PackPixel(MakePixelLayout(5, 5, 5), 0x08, 0x10, 0x18), 0x0443);
}

TEST(PixelLayout, DeviceContextsConvertColoursAlike) {
  // Canvas drawing converts through the device context; it must agree with
  // the bitmaps' own conversion, or colour keys stop matching.
  struct Case {
    TPixelLayout layout;
    TGdiPixelFormat gdi;
  };
  const Case cases[] = {{Layout555(), TGdiPixelFormat::RGB555()},
                        {Layout565(), TGdiPixelFormat::RGB565()},
                        {Layout888(), TGdiPixelFormat::RGB888(32)}};
  for (const Case& c : cases) {
    // 16-bit layouts are checked for all 65536 values. For 8-8-8 the step of 257 with v * 0x101
    // spreads 256 samples across the 24-bit range.
    for (uint32_t v = 0; v < 0x10000; v += (c.layout == Layout888() ? 257 : 1)) {
      const uint32_t pixel = c.layout == Layout888() ? v * 0x101 : v;
      uint8_t r, g, b, gr, gg, gb;
      UnpackPixel(c.layout, static_cast<int32_t>(pixel), r, g, b);
      c.gdi.Unpack(pixel, gr, gg, gb);
      // ASSERT stops at the first pixel that differs instead of reporting thousands of failures.
      ASSERT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{gr, gg, gb}))
          << std::hex << pixel;
      ASSERT_EQ(static_cast<uint32_t>(PackPixel(c.layout, r, g, b)), c.gdi.Pack(r, g, b))
          << std::hex << pixel;
    }
  }
}

TEST(PixelLayout, ColourHelpers) {
  // Entry i of the grey table is i, i, i with a zero reserved byte.
  TRGBQuads grey;
  MakeGrayColorTable(grey);
  EXPECT_EQ(grey[0], (RGBQUAD{0, 0, 0, 0}));
  EXPECT_EQ(grey[200], (RGBQUAD{200, 200, 200, 0}));
  // RGBQUAD stores blue, green, red, reserved, so RGBQuad(r, g, b) lists its arguments in reverse.
  // A palette entry keeps red first, and its flags byte is dropped in both directions.
  EXPECT_EQ(RGBQuad(1, 2, 3), (RGBQUAD{3, 2, 1, 0}));
  EXPECT_EQ(PaletteEntryToRGBQuad(TPaletteEntry{1, 2, 3, 9}), (RGBQUAD{3, 2, 1, 0}));
  EXPECT_EQ(RGBQuadToPaletteEntry(RGBQUAD{3, 2, 1, 9}), (TPaletteEntry{1, 2, 3, 0}));
}

// ---- Shared images and the palette cache ---------------------------------------------

TEST(SharedImage, NewImageShapesAndErrors) {
  TRGBQuads table{};
  {
    TDIBSharedImage i;
    // 33 pixels at 1 bit need 5 bytes, which round up to the 4-byte row multiple of 8. Two rows
    // make 16 bytes, and the two table entries add 8 bytes to the 40-byte header. Rows are stored
    // bottom first, so the top row sits one row in and stepping to the next row down is -8.
    i.NewImage(33, 2, 1, Layout888(), table, true, false);
    EXPECT_EQ(i.WidthBytes, 8);
    EXPECT_EQ(i.Size, 16);
    EXPECT_EQ(i.PaletteCount, 2);
    EXPECT_EQ(i.BitmapInfoSize, 40 + 8);
    EXPECT_EQ(i.NextLine, -8);
    EXPECT_EQ(i.TopPBits, i.PBits + 8);
  }
  {
    TDIBSharedImage i;
    // One 24-bit pixel is 3 bytes, padded to 4.
    i.NewImage(1, 1, 24, Layout888(), table, true, false);
    EXPECT_EQ(i.WidthBytes, 4);
  }
  {
    TDIBSharedImage i;
    // A 16-bit image with masks carries 12 bytes of masks after the 40-byte header. The colour
    // table position follows them at 52.
    i.NewImage(2, 2, 16, Layout565(), table, true, false);
    EXPECT_EQ(i.BitmapInfoSize, 52);
    EXPECT_EQ(i.ColorTablePos, 52);
    EXPECT_EQ(i.HeaderCompression(), uint32_t{BI_BITFIELDS});
  }
  // The depth and the layout must agree: 16 bits needs a 16-bit layout, and 24 bits an 8-8-8 one.
  ExpectRaises<EInvalidGraphicOperation>(
      [&] { TDIBSharedImage().NewImage(2, 2, 16, Layout888(), table, true, false); },
      "PixelFormat in invalid");
  ExpectRaises<EInvalidGraphicOperation>(
      [&] { TDIBSharedImage().NewImage(2, 2, 24, Layout565(), table, true, false); },
      "PixelFormat in invalid");
  ExpectRaises<EInvalidGraphicOperation>(
      [&] { TDIBSharedImage().NewImage(2, 2, 15, Layout888(), table, true, false); },
      "Bitcount in invalid (15)");
  // Sizes that cannot be held are refused before any arithmetic wraps: a
  // memory image is out of memory, a bitmap section cannot be made.
  ExpectRaises<EOutOfMemory>(
      [&] {
        // The sixth argument decides the kind of failure. As the comment above says, with true the
        // image is built in memory and runs out of memory; with false it is a bitmap section that
        // cannot be made.
        TDIBSharedImage().NewImage(0x7FFFFFFF, 0x7FFFFFFF, 32, Layout888(), table, true, false);
      },
      "Out of memory");
  ExpectRaises<EOutOfResources>(
      [&] {
        TDIBSharedImage().NewImage(0x7FFFFFFF, 0x7FFFFFFF, 32, Layout888(), table, false, false);
      },
      "DIB cannot be made");
}

TEST(PaletteCache, SharesEqualTablesByReference) {
  TRGBQuads table{};
  table[0] = RGBQuad(10, 20, 30);
  table[1] = RGBQuad(40, 50, 60);
  // a and b get equal tables at different sizes. The cache matches on the table alone, so both
  // receive the same handle.
  TDIB a, b;
  a.ColorTable = table;
  a.SetSize(2, 2, 8);
  b.ColorTable = table;
  b.SetSize(3, 3, 8);
  TPaletteHandle pa = a.GetPalette();
  ASSERT_NE(pa, nullptr);
  EXPECT_EQ(b.GetPalette(), pa);
  // Palette entries are the table's colours with red and blue swapped back.
  TPaletteEntry e[2];
  ASSERT_EQ(GetPaletteHandleEntries(pa, 0, 2, e), 2);
  EXPECT_EQ(e[1], (TPaletteEntry{40, 50, 60, 0}));

  // Counts are taken relative to the current state, because other tests may have left palettes in
  // the process-wide manager.
  const int items = PaletteManager().ItemCount();
  a.Clear();  // gives a's reference back
  EXPECT_EQ(PaletteManager().ItemCount(), items);
  EXPECT_EQ(GetPaletteHandleEntries(b.GetPalette(), 0, 2, e), 2);
  b.Clear();  // the last holder: the palette goes
  EXPECT_EQ(PaletteManager().ItemCount(), items - 1);
  // b gets its palette back here so that c below is compared against a live, cached handle.
  b.ColorTable = table;
  b.SetSize(3, 3, 8);

  // A different table gets a different palette.
  TDIB c;
  table[0] = RGBQuad(11, 20, 30);
  c.ColorTable = table;
  c.SetSize(1, 1, 8);
  EXPECT_NE(c.GetPalette(), b.GetPalette());

  // A handle the cache never gave out is left alone.
  TPaletteEntry one{1, 2, 3, 0};
  // The handle is made directly, not through the cache. The cache does not reset the caller's
  // variable for it, so the test frees the handle itself.
  TPaletteHandle foreign = CreatePaletteHandle(&one, 1);
  TPaletteHandle copy = foreign;
  PaletteManager().DeletePalette(copy);
  EXPECT_EQ(copy, foreign);
  DeletePaletteHandle(foreign);
}

// ---- RLE ----------------------------------------------------------------------------

struct RLECase {
  const char* name;
  int bits, width, height;
  Bytes data;
  // Each string holds one character per pixel for 4-bit data and two per pixel for 8-bit data.
  std::vector<std::string> rows;  // expected pixels as hex digits, bottom row first
};

class RLEDecoding : public ::testing::TestWithParam<RLECase> {};

TEST_P(RLEDecoding, ExpandsIntoRows) {
  const RLECase& c = GetParam();
  // The output buffer is zeroed and sized at the padded row width, so a byte the decoder never
  // touches stays 0. Row 0 of the buffer is the first row the stream fills, which is why the
  // expected rows run bottom first.
  const int64_t wb = DIBWidthBytes(c.width, c.bits);
  Bytes out(static_cast<size_t>(wb * c.height), 0);
  if (c.bits == 8)
    DecodeRLE8(c.data.data(), static_cast<int64_t>(c.data.size()), out.data(), c.width, c.height,
               static_cast<int32_t>(wb));
  else
    DecodeRLE4(c.data.data(), static_cast<int64_t>(c.data.size()), out.data(), c.width, c.height,
               static_cast<int32_t>(wb));
  for (int y = 0; y < c.height; ++y) {
    std::string row;
    for (int x = 0; x < c.width; ++x) {
      const uint8_t b = out[static_cast<size_t>(y * wb + (c.bits == 8 ? x : x / 2))];
      // At 4 bits the even pixel is the high nibble and the odd pixel the low nibble of the same
      // byte.
      const int v = c.bits == 8 ? b : ((x & 1) ? (b & 15) : (b >> 4));
      char hex[4];
      std::snprintf(hex, sizeof hex, c.bits == 8 ? "%02X" : "%X", v);
      row += hex;
    }
    EXPECT_EQ(row, c.rows[static_cast<size_t>(y)]) << c.name << " row " << y;
  }
  // Nothing is ever written into the row padding.
  for (int y = 0; y < c.height; ++y)
    for (int64_t i = (c.width * c.bits + 7) / 8; i < wb; ++i)
      EXPECT_EQ(out[static_cast<size_t>(y * wb + i)], 0);
}

// Each case follows the RLE rules for bitmaps. A non-zero count repeats the next byte. 00 00 ends
// a line, 00 01 ends the bitmap, 00 02 moves right and up by the next two bytes, and 00 n with n
// >= 3 copies n literal pixels, padded to an even number of bytes.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RLEDecoding,
    ::testing::Values(
        RLECase{"rle8 run, end of line, end of bitmap",
                8,
                8,
                2,
                Bytes{0x04, 0x07, 0x00, 0x00, 0x02, 0x09, 0x00, 0x01},
                {"0707070700000000", "0909000000000000"}},
        RLECase{"rle8 absolute run of 3 is padded",
                8,
                4,
                1,
                Bytes{0x00, 0x03, 0x0A, 0x0B, 0x0C, 0x00, 0x01, 0x05},
                {"0A0B0C05"}},
        RLECase{"rle8 delta",
                8,
                4,
                3,
                Bytes{0x01, 0x01, 0x00, 0x02, 0x01, 0x01, 0x02, 0x03, 0x00, 0x01},
                {"01000000", "00000303", "00000000"}},
        RLECase{"rle8 runs beyond the row and image are clipped",
                8,
                3,
                2,
                Bytes{0xFF, 0x05, 0x00, 0x02, 0xFF, 0xFF, 0x03, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x09, 0x09},
                {"050505", "000000"}},
        RLECase{"rle8 absolute run longer than the data",
                8,
                4,
                1,
                Bytes{0x00, 0x06, 0x0A, 0x0B},
                {"0A0B0000"}},
        RLECase{"rle8 delta cut short", 8, 2, 1, Bytes{0x01, 0x04, 0x00, 0x02, 0x01}, {"0400"}},
        RLECase{"rle4 run alternates nibbles",
                4,
                6,
                2,
                Bytes{0x05, 0x12, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x01},
                {"121210", "3F0000"}},
        RLECase{"rle4 absolute and delta",
                4,
                8,
                2,
                Bytes{0x00, 0x03, 0xAB, 0xC0, 0x00, 0x02, 0x01, 0x01, 0x02, 0x77, 0x00, 0x01},
                {"ABC00000", "00007700"}},
        RLECase{
            "rle4 run beyond the row is clipped", 4, 3, 1, Bytes{0x09, 0xEF, 0x00, 0x01}, {"EFE"}}),
    [](const ::testing::TestParamInfo<RLECase>& info) {
      // Parameter names may only contain letters, digits and underscores, so the descriptive names
      // with spaces are used in failure messages instead.
      return "Case" + std::to_string(info.index);
    });

// ---- TDIB pixels and sharing ---------------------------------------------------------------

TEST(DIB, PixelAccessAtEveryDepth) {
  {
    TDIB d;
    d.SetSize(1, 1, 24);
    // A 24-bit value puts the first stored byte in bits 16..23 and the third in bits 0..7. The
    // value 0x112233 therefore lands as 11 22 33.
    d.SetPixel(0, 0, 0x00112233);
    const uint8_t* p = d.ScanLine(0);
    EXPECT_EQ(p[0], 0x11);
    EXPECT_EQ(p[1], 0x22);
    EXPECT_EQ(p[2], 0x33);
    EXPECT_EQ(d.GetPixel(0, 0), 0x112233);
  }
  {
    TDIB d;
    d.SetSize(1, 1, 32);
    // A 32-bit pixel keeps all four bytes, the top one included, so values above 0x7FFFFFFF pass
    // through the int32_t unchanged.
    d.SetPixel(0, 0, static_cast<int32_t>(0xAA112233));
    EXPECT_EQ(static_cast<uint32_t>(d.GetPixel(0, 0)), 0xAA112233u);
  }
  {
    TDIB d;
    d.SetSize(8, 2, 4);
    d.ScanLine(0)[1] = 0xA0;
    // Pixel 3 is the low nibble of byte 1, so writing it keeps the A already in the high nibble.
    // Pixel 2 reads that A back.
    d.SetPixel(3, 0, 5);
    EXPECT_EQ(d.ScanLine(0)[1], 0xA5);
    EXPECT_EQ(d.GetPixel(3, 0), 5);
    EXPECT_EQ(d.GetPixel(2, 0), 0xA);
  }
  {
    TDIB d;
    // At 1 bit, pixel 0 is the top bit of byte 0 and pixel 8 the top bit of byte 1. A width of 9
    // makes the row span two bytes.
    d.SetSize(9, 1, 1);
    d.SetPixel(0, 0, 1);
    d.SetPixel(8, 0, 3);  // only the low bit counts
    EXPECT_EQ(d.ScanLine(0)[0], 0x80);
    EXPECT_EQ(d.ScanLine(0)[1], 0x80);
    d.SetPixel(0, 0, 0);
    EXPECT_EQ(d.ScanLine(0)[0], 0x00);
  }
  {
    TDIB d;
    d.PixelFormat = Layout565();
    d.SetSize(2, 2, 16);
    // The value is cut to the 16 bits of the pixel, so 0x12345 stores 0x2345.
    d.SetPixel(1, 1, 0x12345);
    EXPECT_EQ(d.GetPixel(1, 1), 0x2345);
    // Outside the bitmap reads 0 and writes nothing.
    d.SetPixel(-1, 0, 7);
    d.SetPixel(2, 0, 7);
    EXPECT_EQ(d.GetPixel(2, 0), 0);
    EXPECT_EQ(d.GetPixel(0, -1), 0);
  }
}

TEST(DIB, ScanLineRange) {
  TDIB d;
  // A width of 2 at 8 bits makes 4-byte rows. Row 0 is the last stored row, at offset 2 * 4.
  d.SetSize(2, 3, 8);
  ExpectRaises<EInvalidGraphicOperation>([&] { d.ScanLine(-1); },
                                         "Index of the scanning line exceeded the range. (-1)");
  ExpectRaises<EInvalidGraphicOperation>([&] { d.ScanLine(3); },
                                         "Index of the scanning line exceeded the range. (3)");
  // Row 0 is the top row, stored last.
  EXPECT_EQ(d.ScanLine(0), d.Bits() + 2 * 4);
  EXPECT_EQ(d.ScanLine(2), d.Bits());
}

TEST(DIB, CopiesShareUntilOneWrites) {
  TDIB a;
  a.SetSize(2, 2, 8);
  a.SetPixel(0, 0, 1);
  TDIB b;
  // Assign only shares the image. The first write through b gives b its own copy, so a keeps pixel
  // value 1.
  b.Assign(&a);
  EXPECT_EQ(a.Image(), b.Image());
  b.SetPixel(0, 0, 2);
  EXPECT_NE(a.Image(), b.Image());
  EXPECT_EQ(a.GetPixel(0, 0), 1);
  EXPECT_EQ(b.GetPixel(0, 0), 2);

  // A colour-table change is a write too.
  TDIB c;
  // c changes its table and then UpdatePalette. That unshares c, while a's entry 1 stays at its
  // earlier value of 1, 1, 1.
  c.Assign(&a);
  c.ColorTable[1] = RGBQuad(255, 0, 0);
  c.UpdatePalette();
  EXPECT_NE(a.Image(), c.Image());
  EXPECT_EQ(a.ColorTable[1], (RGBQUAD{1, 1, 1, 0}));
  EXPECT_EQ(c.Image()->ColorTable[1], RGBQuad(255, 0, 0));
}

TEST(DIB, SizeChanges) {
  TDIB d;
  // Setting a width on an empty bitmap makes a 1-row, 8-bit image.
  d.SetWidth(5);
  EXPECT_EQ(d.Width(), 5);
  EXPECT_EQ(d.Height(), 1);
  EXPECT_EQ(d.BitCount(), 8);
  d.SetHeight(3);
  EXPECT_EQ(d.Height(), 3);
  // A width of 0 empties the bitmap. SetBitCount on an empty bitmap then makes a new image of
  // width 1 at the new depth.
  d.SetWidth(0);
  EXPECT_TRUE(d.Empty());
  EXPECT_EQ(d.Width(), 0);
  d.SetBitCount(32);
  EXPECT_EQ(d.Width(), 1);
  EXPECT_EQ(d.BitCount(), 32);
  // New images are zeroed, row padding included.
  TDIB z;
  z.SetSize(3, 2, 24);
  // Size() counts the padded rows, so the 3 padding bytes of each 24-bit row are checked too.
  for (int32_t i = 0; i < z.Size(); ++i) EXPECT_EQ(z.Bits()[i], 0);
}

TEST(DIB, ImageThatCannotBeMadeKeepsThePreviousOne) {
  // With a canvas the bitmap holds a bitmap section; without one, memory.
  for (const bool section : {true, false}) {
    // Asking for the canvas puts the image in a bitmap section, so the same huge size fails with a
    // different exception than the memory image.
    TDIB d;
    d.SetSize(2, 2, 24);
    if (section) {
      ASSERT_NE(d.Canvas(), nullptr);
    }
    d.SetPixel(1, 1, 0x123456);
    // 0x7FFFFFFF squared at 4 bytes a pixel cannot be held. The failed SetSize must leave the old
    // size, depth and pixels in place.
    const auto grow = [&] { d.SetSize(0x7FFFFFFF, 0x7FFFFFFF, 32); };
    if (section)
      ExpectRaises<EOutOfResources>(grow, "DIB cannot be made");
    else
      ExpectRaises<EOutOfMemory>(grow, "Out of memory");
    EXPECT_EQ(d.Width(), 2) << section;
    EXPECT_EQ(d.BitCount(), 24) << section;
    EXPECT_EQ(d.GetPixel(1, 1), 0x123456) << section;
  }
}

TEST(DIB, SavingTheSamePictureTwiceGivesTheSameBytes) {
  // Each call builds a new bitmap. Equal output shows that nothing left over in memory, such as
  // the padding bytes, reaches the stream.
  const auto make = [] {
    TDIB d;
    d.SetSize(3, 3, 24);  // 9 bytes of pixels and 3 of padding per row
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) d.SetPixel(x, y, x * 40 + y * 7);
    return Save(d);
  };
  const Bytes first = make();
  EXPECT_EQ(first, make());
  // The 14-byte file header and 40-byte info header are followed by 3 rows of 12 bytes. A 24-bit
  // image has no colour table.
  EXPECT_EQ(first.size(), 14u + 40u + 36u);
}

TEST(DIB, AlphaChannel) {
  TDIB d;
  d.SetSize(2, 1, 32);
  // A 32-bit image whose top bytes are all zero does not count as having alpha, and then no alpha
  // bitmap is made.
  EXPECT_FALSE(d.HasAlphaChannel());
  EXPECT_EQ(d.MakeAlphaDIB(), nullptr);
  d.SetPixel(1, 0, static_cast<int32_t>(0x80FFFFFF));
  EXPECT_TRUE(d.HasAlphaChannel());
  // The alpha bitmap holds each pixel's top byte as an 8-bit index into a grey table, so index
  // 0x80 is grey 0x80.
  TDIB* alpha = d.MakeAlphaDIB();
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->BitCount(), 8);
  EXPECT_EQ(alpha->GetPixel(0, 0), 0);
  EXPECT_EQ(alpha->GetPixel(1, 0), 0x80);
  EXPECT_EQ(alpha->ColorTable[0x80], (RGBQUAD{0x80, 0x80, 0x80, 0}));
  EXPECT_EQ(d.AlphaDIBs().size(), 2u);
  // Only a 32-bit image can carry alpha.
  TDIB narrow;
  narrow.SetSize(2, 1, 24);
  EXPECT_FALSE(narrow.HasAlphaChannel());
}

// ---- Stream format -----------------------------------------------------------------

// Fills a bitmap of any depth with a pattern that uses every bit of a pixel.
void FillPattern(TDIB& d) {
  // Every pixel gets a different value from its position, so any shuffled row or column shows up
  // in comparisons.
  for (int32_t y = 0; y < d.Height(); ++y)
    for (int32_t x = 0; x < d.Width(); ++x) {
      // The multiplication spreads the position across all 32 bits. The top BitCount bits are
      // kept, or 31 bits for 32-bit images, which keeps the cast to int32_t from going negative.
      const uint32_t v = static_cast<uint32_t>(x * 37 + y * 101 + 13) * 2654435761u;
      d.SetPixel(x, y, static_cast<int32_t>(v >> (32 - std::min(d.BitCount(), 31))));
    }
}

// A bitmap body written by hand in the other forms the reader accepts.
Bytes WriteVariant(TDIB& d, bool core, bool topDown) {
  // The core form has a 12-byte header with 16-bit width and height and 3-byte table entries. The
  // info form has the 40-byte header, a negative height when rows are top down, and masks after
  // the header at 16 and 32 bits.
  TBuilder out;
  const int bits = d.BitCount();
  const bool masks = bits == 16 || bits == 32;
  if (core) {
    out.u32(12)
        .u16(static_cast<uint32_t>(d.Width()))
        .u16(static_cast<uint32_t>(d.Height()))
        .u16(1)
        .u16(static_cast<uint32_t>(bits));
  } else {
    out.raw(InfoHeader(d.Width(), topDown ? -d.Height() : d.Height(), bits,
                       masks ? BI_BITFIELDS : BI_RGB));
    if (masks)
      out.u32(static_cast<uint32_t>(d.ImagePixelFormat().RedMask))
          .u32(static_cast<uint32_t>(d.ImagePixelFormat().GreenMask))
          .u32(static_cast<uint32_t>(d.ImagePixelFormat().BlueMask));
  }
  // The table is written with all 1 << bits entries, taken from d's own ColorTable.
  if (bits <= 8)
    for (int i = 0; i < (1 << bits); ++i) {
      const RGBQUAD& q = d.ColorTable[static_cast<size_t>(i)];
      out.u8(q.rgbBlue).u8(q.rgbGreen).u8(q.rgbRed);
      if (!core) out.u8(0);
    }
  for (int32_t y = 0; y < d.Height(); ++y) {
    // ScanLine(0) is the top row, so bottom-up output starts from the last row.
    const int32_t row = topDown ? y : d.Height() - 1 - y;
    const uint8_t* p = d.ScanLine(row);
    out.raw(Bytes(p, p + d.WidthBytes()));
  }
  return out.b;
}

TEST(DIBStream, RoundTripsAtEveryDepthAndHeaderForm) {
  struct Depth {
    int bits;
    TPixelLayout layout;
  };
  // 16 bits appears twice so that both the 5-5-5 and the 5-6-5 masks travel through every form.
  const Depth depths[] = {{1, Layout888()},  {4, Layout888()},  {8, Layout888()}, {16, Layout555()},
                          {16, Layout565()}, {24, Layout888()}, {32, Layout888()}};
  for (const Depth& depth : depths) {
    TDIB d;
    d.PixelFormat = depth.layout;
    // The table is filled before SetSize so the new image takes it. The entries differ from the
    // grey default, which lets a table lost in reading show up.
    for (int i = 0; i < 256; ++i) d.ColorTable[static_cast<size_t>(i)] = RGBQuad(i, 255 - i, i / 2);
    // A width of 7 leaves padding in every row at every depth.
    d.SetSize(7, 5, depth.bits);
    FillPattern(d);
    const std::vector<int32_t> pixels = AllPixels(d);

    struct Form {
      const char* name;
      bool core, topDown, fileHeader;
    };
    const Form forms[] = {{"saved", false, false, true},
                          {"info top-down", false, true, false},
                          {"info bottom-up", false, false, false},
                          {"core", true, false, false}};
    for (const Form& form : forms) {
      // Core headers carry no masks; they are read as 5-5-5.
      if (form.core && depth.bits == 16 && depth.layout == Layout565()) continue;
      const std::string what = std::to_string(depth.bits) + " bits, " + form.name;
      // The saved form goes through LoadFromStream with its file header. The hand-written forms
      // are bare bodies and go through ReadData.
      Bytes bytes = form.fileHeader ? Save(d) : WriteVariant(d, form.core, form.topDown);
      TDIB back;
      if (form.fileHeader) {
        Load(back, bytes);
      } else {
        TByteStream s(bytes.data(), bytes.size());
        back.ReadData(s);
      }
      ASSERT_EQ(back.Width(), 7) << what;
      ASSERT_EQ(back.Height(), 5) << what;
      ASSERT_EQ(back.BitCount(), depth.bits) << what;
      EXPECT_TRUE(back.ImagePixelFormat().SameMasks(depth.layout)) << what;
      EXPECT_EQ(AllPixels(back), pixels) << what;
      if (depth.bits <= 8) {
        for (int i = 0; i < (1 << depth.bits); ++i)
          EXPECT_EQ(back.ColorTable[static_cast<size_t>(i)], d.ColorTable[static_cast<size_t>(i)])
              << what << " " << i;
      }
      // Whatever form was read, it is written back in the normal form.
      EXPECT_EQ(Save(back), Save(d)) << what;
    }
  }
}

TEST(DIBStream, FileHeaderAndSizes) {
  TDIB d;
  d.SetSize(2, 2, 8);
  const Bytes b = Save(d);
  // 256 table entries at 4 bytes add 1024 to the headers. Two 4-byte rows add 8.
  ASSERT_EQ(b.size(), 14u + 40u + 1024u + 8u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  // Bytes 2..4 hold the low three bytes of the file size, and bytes 10..11 hold the pixel offset,
  // 14 + 40 + 1024 = 1078.
  EXPECT_EQ(b[2] | (b[3] << 8) | (b[4] << 16), 14 + 40 + 1024 + 8);
  EXPECT_EQ(b[10] | (b[11] << 8), 1078);

  TDIB empty;
  EXPECT_TRUE(Save(empty).empty());
}

TEST(DIBStream, EmptyStreamLeavesTheBitmap) {
  TDIB d;
  d.SetSize(3, 3, 8);
  d.SetPixel(1, 1, 9);
  // A zero-length stream is not an error and leaves the bitmap as it was. ReadData on an empty
  // body, as the comment below says, clears it instead.
  Load(d, Bytes{});
  EXPECT_EQ(d.Width(), 3);
  EXPECT_EQ(d.GetPixel(1, 1), 9);
  // A body that ends before its header size gives an empty bitmap.
  TByteStream none(nullptr, 0);
  d.ReadData(none);
  EXPECT_TRUE(d.Empty());
}

TEST(DIBStream, NoPixelsGiveTheEmptyBitmap) {
  struct Case {
    const char* name;
    Bytes body;
  };
  const Bytes rle{0x00, 0x01};
  const Case cases[] = {
      {"width 0", InfoHeader(0, 3, 24, BI_RGB)},
      {"height 0", InfoHeader(5, 0, 24, BI_RGB)},
      {"core width 0", TBuilder{}.u32(12).u16(0).u16(2).u16(1).u16(24).b},
      {"RLE, height 0", TBuilder{}
                            .raw(InfoHeader(4, 0, 8, BI_RLE8, static_cast<uint32_t>(rle.size())))
                            .raw(Bytes(1024, 0))
                            .raw(rle)
                            .b},
  };
  for (const Case& c : cases) {
    Bytes body = c.body;
    // The extra byte marks where the body ends. The reader must consume exactly the body, header,
    // table and RLE data included, and stop before this byte.
    body.push_back(0x5A);  // whatever follows the body
    TDIB d;
    d.SetSize(2, 2, 8);
    TByteStream s(body.data(), body.size());
    d.ReadData(s);
    EXPECT_TRUE(d.Empty()) << c.name;
    EXPECT_EQ(d.Width(), 0) << c.name;
    EXPECT_EQ(d.Height(), 0) << c.name;
    EXPECT_EQ(s.Position(), static_cast<int64_t>(body.size() - 1)) << c.name;
  }
}

TEST(DIBStream, ShortColourTable) {
  // Colours used is 16, so only 16 entries follow the header. The pixel row 15, 3 and two pad
  // bytes comes right after them.
  Bytes body = InfoHeader(2, 1, 8, BI_RGB, 0, 16);
  for (int i = 0; i < 16; ++i) body.insert(body.end(), {static_cast<uint8_t>(i), 1, 2, 0});
  body.insert(body.end(), {15, 3, 0, 0});
  TDIB d;
  TByteStream s(body.data(), body.size());
  d.ReadData(s);
  // Table bytes are blue, green, red, reserved, so the fixture entry {15, 1, 2, 0} is blue 15.
  // Entries past 16 stay zero.
  EXPECT_EQ(d.ColorTable[15], (RGBQUAD{15, 1, 2, 0}));
  EXPECT_EQ(d.ColorTable[16], (RGBQUAD{0, 0, 0, 0}));
  EXPECT_EQ(d.GetPixel(0, 0), 15);
  TMemoryStream out;
  d.WriteData(out);
  // Writing always emits the full 256-entry table: 40 + 1024 + one 4-byte row.
  EXPECT_EQ(out.Size(), 40 + 1024 + 4);
}

TEST(DIBStream, TopDownRowsAreWrittenBackBottomUp) {
  // A height of -2 marks top-down rows. The first row in the data is y = 0.
  Bytes body = InfoHeader(1, -2, 24, BI_RGB);
  body.insert(body.end(), {1, 2, 3, 0, 4, 5, 6, 0});  // top row first
  TDIB d;
  TByteStream s(body.data(), body.size());
  d.ReadData(s);
  EXPECT_EQ(d.GetPixel(0, 0), 0x010203);
  EXPECT_EQ(d.GetPixel(0, 1), 0x040506);
  TMemoryStream out;
  d.WriteData(out);
  const Bytes& o = out.Bytes();
  // Bytes 8..9 of the info header are the low half of the height, now +2, so the rows come out
  // bottom first.
  EXPECT_EQ(o[8] | (o[9] << 8), 2);  // positive height
  EXPECT_EQ(Bytes(o.end() - 8, o.end()), (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));
}

TEST(DIBStream, BlueFirstBitFieldsKeepTheirColours) {
  struct Case {
    int bits;
    uint32_t r, g, b;
    uint32_t stored;  // pure red under those masks
    int32_t expected;
  };
  // The masks put blue in the top bits. The value stored as red under them must be moved so that
  // it reads back as red under the layout the bitmap reports.
  const Case cases[] = {
      {16, 0x001F, 0x07E0, 0xF800, 0x001F, 0xF800},  // 5-6-5, blue on top
      {16, 0x001F, 0x03E0, 0x7C00, 0x001F, 0x7C00},  // 5-5-5, blue on top
      {32, 0x0000FF, 0x00FF00, 0xFF0000, 0x0000FF, 0xFF0000},
  };
  for (const Case& c : cases) {
    Bytes body = InfoHeader(1, 1, c.bits, BI_BITFIELDS);
    TBuilder t;
    t.u32(c.r).u32(c.g).u32(c.b).u32(c.stored);
    body.insert(body.end(), t.b.begin(), t.b.end());
    TDIB d;
    TByteStream s(body.data(), body.size());
    d.ReadData(s);
    EXPECT_EQ(d.GetPixel(0, 0), c.expected) << c.bits;
    uint8_t r, g, b;
    UnpackPixel(d.ImagePixelFormat(), d.GetPixel(0, 0), r, g, b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
  }
}

TEST(DIBStream, RLEStaysCompressedUntilPixelsAreNeeded) {
  const Bytes rle{0x04, 0x07, 0x00, 0x00, 0x02, 0x09, 0x00, 0x01};
  Bytes body = InfoHeader(8, 2, 8, BI_RLE8, static_cast<uint32_t>(rle.size()));
  body.resize(body.size() + 1024, 0);
  body.insert(body.end(), rle.begin(), rle.end());
  TDIB d;
  TByteStream s(body.data(), body.size());
  d.ReadData(s);
  // For RLE data Size() is the compressed byte count from the header, 8 here, not the expanded 2
  // rows of 8.
  EXPECT_EQ(d.Size(), 8);
  EXPECT_TRUE(d.Image()->Compressed);
  TMemoryStream out;
  d.WriteData(out);
  // The compressed image is written back unchanged, header, 1024-byte table and RLE bytes
  // included.
  EXPECT_EQ(out.Bytes(), body);

  TDIB copy;
  copy.Assign(&d);
  // Reading a pixel from the copy expands its image. The first RLE row is the bottom row, y = 1,
  // which holds four 7s. d still shares nothing with it and stays compressed.
  EXPECT_EQ(copy.GetPixel(3, 1), 7);  // the bottom row
  EXPECT_EQ(copy.GetPixel(1, 0), 9);
  EXPECT_EQ(copy.GetPixel(4, 1), 0);
  EXPECT_FALSE(copy.Image()->Compressed);
  EXPECT_TRUE(d.Image()->Compressed);

  // RLE4 through the whole reader, bits 4.
  const Bytes rle4{0x03, 0x12, 0x00, 0x00, 0x00, 0x03, 0xAB, 0xC0, 0x00, 0x01};
  // A width of 4 at 4 bits with a 16-entry, 64-byte table. 03 12 writes 1, 2, 1 on the bottom row,
  // and after the end of line, the literal A, B, C go on the top row.
  Bytes body4 = InfoHeader(4, 2, 4, BI_RLE4, static_cast<uint32_t>(rle4.size()));
  body4.resize(body4.size() + 64, 0);
  body4.insert(body4.end(), rle4.begin(), rle4.end());
  TDIB d4;
  TByteStream s4(body4.data(), body4.size());
  d4.ReadData(s4);
  // AllPixels lists the top row first, so the second RLE row comes first.
  const std::vector<int32_t> expected{0xA, 0xB, 0xC, 0, 1, 2, 1, 0};
  EXPECT_EQ(AllPixels(d4), expected);
}

TEST(DIBStream, MalformedInputs) {
  struct Case {
    const char* name;
    Bytes bytes;  // a whole stream for LoadFromStream
    std::string message;
    // Each kind names the exception class that ExpectRaises checks the message against.
    enum { invalid, operation, read, memory } kind;
  };
  // Wraps a body in the 14-byte file header so that LoadFromStream reads it.
  const auto bmp = [](const Bytes& body) {
    Bytes b = FileHeader();
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  // Adds zeroed table entries so that the failure comes from the case itself, not from a table cut
  // short.
  const auto withTable = [](Bytes h, int entries) {
    h.resize(h.size() + static_cast<size_t>(entries) * 4, 0);
    return h;
  };
  // Every case starts from a 1 x 1 bitmap holding 42, and afterwards that bitmap must be
  // unchanged.
  const Case cases[] = {
      {"ten bytes", Bytes(10, 'B'), "DIB is invalid", Case::invalid},
      {"wrong signature", Bytes(20, 'X'), "DIB is invalid", Case::invalid},
      {"header size 20", bmp(TBuilder{}.u32(20).u32(0).u32(0).u32(0).u32(0).b), "DIB is invalid",
       Case::invalid},
      {"partial header size", bmp(Bytes{40, 0}), "DIB is invalid", Case::invalid},
      {"truncated info header", bmp(Bytes{40, 0, 0, 0, 1, 0}), "Stream read error", Case::read},
      {"compression 4", bmp(InfoHeader(1, 1, 24, 4)), "DIB is invalid", Case::invalid},
      {"RLE8 at 4 bits", bmp(withTable(InfoHeader(2, 2, 4, BI_RLE8, 2), 16)), "DIB is invalid",
       Case::invalid},
      {"RLE4 at 8 bits", bmp(withTable(InfoHeader(2, 2, 8, BI_RLE4, 2), 256)), "DIB is invalid",
       Case::invalid},
      {"negative width", bmp(InfoHeader(-4, 1, 24, BI_RGB)), "DIB is invalid", Case::invalid},
      {"lowest height", bmp(InfoHeader(1, INT32_MIN, 24, BI_RGB)), "DIB is invalid", Case::invalid},
      {"bit count 15", bmp(InfoHeader(1, 1, 15, BI_RGB)), "Bitcount in invalid (15)",
       Case::operation},
      {"bit count 0", bmp(withTable(InfoHeader(1, 1, 0, BI_RGB), 1)), "Bitcount in invalid (0)",
       Case::operation},
      {"16 bits with 8-8-8 masks",
       bmp(TBuilder{}
               .raw(InfoHeader(1, 1, 16, BI_BITFIELDS))
               .u32(0xFF0000)
               .u32(0xFF00)
               .u32(0xFF)
               .u32(0)
               .b),
       "PixelFormat in invalid", Case::operation},
      {"32 bits with 5-6-5 masks",
       bmp(TBuilder{}
               .raw(InfoHeader(1, 1, 32, BI_BITFIELDS))
               .u32(0xF800)
               .u32(0x7E0)
               .u32(0x1F)
               .u32(0)
               .b),
       "PixelFormat in invalid", Case::operation},
      {"masks cut short", bmp(TBuilder{}.raw(InfoHeader(1, 1, 16, BI_BITFIELDS)).u32(0xF800).b),
       "Stream read error", Case::read},
      {"colour table cut short", bmp(withTable(InfoHeader(1, 1, 8, BI_RGB), 100)),
       "Stream read error", Case::read},
      {"pixels cut short", bmp(TBuilder{}.raw(InfoHeader(2, 2, 24, BI_RGB)).u32(0).u32(0).b),
       "Stream read error", Case::read},
      {"top-down pixels cut short",
       bmp(TBuilder{}.raw(InfoHeader(2, -2, 24, BI_RGB)).u32(0).u32(0).b), "Stream read error",
       Case::read},
      {"huge picture, no pixels", bmp(InfoHeader(0x7FFFFFFF, 0x7FFFFFFF, 32, BI_RGB)),
       "DIB is invalid: 2147483647 x 2147483647 pixels of 32 bits are more than 67108864 bytes",
       Case::invalid},
      {"RLE size beyond the data", bmp(withTable(InfoHeader(2, 2, 8, BI_RLE8, 1000), 256)),
       "Stream read error", Case::read},
      {"RLE of a huge picture",
       bmp(TBuilder{}
               .raw(withTable(InfoHeader(0x7FFFFFF0, 0x7FFFFFF0, 8, BI_RLE8, 2), 256))
               .u16(0x100)
               .b),
       "DIB is invalid: 2147483632 x 2147483632 pixels of 8 bits are more than 67108864 bytes",
       Case::invalid},
  };
  for (const Case& c : cases) {
    TDIB d;
    d.SetSize(1, 1, 8);
    d.SetPixel(0, 0, 42);
    const auto load = [&] { Load(d, c.bytes); };
    switch (c.kind) {
      case Case::invalid:
        ExpectRaises<EInvalidGraphic>(load, c.message);
        break;
      case Case::operation:
        ExpectRaises<EInvalidGraphicOperation>(load, c.message);
        break;
      case Case::read:
        ExpectRaises<EReadError>(load, c.message);
        break;
      case Case::memory:
        ExpectRaises<EOutOfMemory>(load, c.message);
        break;
    }
    // A failed load leaves the bitmap as it was.
    EXPECT_EQ(d.Width(), 1) << c.name;
    EXPECT_EQ(d.GetPixel(0, 0), 42) << c.name;
  }
}

// The saved bitmap is stored as the binary value of a property named DIB. Reading the properties
// back must rebuild the pixels from it.
TEST(DIBStream, DIBPropertyOfComponentStreams) {
  TDIB source;
  source.SetSize(2, 2, 24);
  source.SetPixel(1, 0, 0x445566);
  const Bytes bmp = Save(source);
  TMemoryStream s;
  {
    TWriter w(s);
    w.WritePropName("DIB");
    w.WriteBinaryValue(bmp.data(), bmp.size());
    w.WriteListEnd();
  }
  s.SetPosition(0);
  TDIB d;
  TReader r(s);
  r.ReadProperties(d);
  EXPECT_EQ(d.GetPixel(1, 0), 0x445566);
}

// ---- JPEG ---------------------------------------------------------------------------------

// A 16 x 8 picture: left half red, right half blue, encoded by libjpeg.
Bytes MakeJPEG() {
  // Rows are kept top first with 3 bytes a pixel in blue, green, red order, as the per-pixel
  // comments show.
  const int w = 16, h = 8;
  const int pitch = w * 3;
  Bytes rows(static_cast<size_t>(pitch * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rows[static_cast<size_t>(y * pitch + x * 3)];
      if (x < 8) {
        p[0] = 0, p[1] = 0, p[2] = 255;  // blue, green, red
      } else {
        p[0] = 255, p[1] = 0, p[2] = 0;
      }
    }
  TJPEGImage j;
  // A high quality keeps the two flat halves close to their colours after lossy compression.
  j.CompressionQuality = 95;
  j.SetPixels(w, h, rows);
  TMemoryStream s;
  j.SaveToStream(s);
  return s.Bytes();
}

void ExpectJPEGPixels(TDIB& d) {
  ASSERT_EQ(d.Width(), 16);
  ASSERT_EQ(d.Height(), 8);
  EXPECT_EQ(d.BitCount(), 24);
  // Allows 24 per channel because JPEG is lossy. Channels are taken the way the 24-bit value holds
  // them: red in the low byte, blue in bits 16..23.
  const auto near = [](int32_t v, int r, int g, int b) {
    const int pr = v & 0xFF, pg = (v >> 8) & 0xFF,
              pb = (v >> 16) & 0xFF;  // stored blue, green, red
    return std::abs(pr - r) <= 24 && std::abs(pg - g) <= 24 && std::abs(pb - b) <= 24;
  };
  for (int y = 0; y < 8; ++y) {
    // Columns 2 and 13 lie well inside each half, away from the colour edge at column 8, which
    // compression blurs.
    EXPECT_TRUE(near(d.GetPixel(2, y), 255, 0, 0)) << std::hex << d.GetPixel(2, y);
    EXPECT_TRUE(near(d.GetPixel(13, y), 0, 0, 255)) << std::hex << d.GetPixel(13, y);
  }
}

TEST(DIBJPEG, LoadsThroughLoadFromStream) {
  const Bytes jpeg = MakeJPEG();
  ASSERT_GE(jpeg.size(), 14u);
  // 0xFF 0xD8 is the JPEG start-of-image marker, which LoadFromStream meets instead of a bitmap
  // signature.
  ASSERT_EQ(jpeg[0], 0xFF);
  ASSERT_EQ(jpeg[1], 0xD8);
  TDIB d;
  Load(d, jpeg);
  ExpectJPEGPixels(d);
}

TEST(DIBJPEG, JPEGImageDrawsOnACanvas) {
  const Bytes jpeg = MakeJPEG();
  TJPEGImage j;
  TByteStream s(jpeg.data(), jpeg.size());
  j.LoadFromStream(s);
  TDIB d;
  d.SetSize(16, 8, 24);
  d.Canvas()->Draw(0, 0, &j);
  ExpectJPEGPixels(d);
}

TEST(DIBJPEG, DecodesFromWhereTheDataStarts) {
  // The JPEG sits behind other data; the position is at its start.
  Bytes all{'j', 'u', 'n', 'k'};
  const Bytes jpeg = MakeJPEG();
  all.insert(all.end(), jpeg.begin(), jpeg.end());
  all.insert(all.end(), {1, 2, 3});
  TByteStream s(all.data(), all.size());
  // Reading starts at the current position, not at the start of the stream, so the 4 leading bytes
  // are never read.
  s.SetPosition(4);
  TDIB d;
  d.LoadFromStream(s);
  ExpectJPEGPixels(d);
  // The stream is left right behind the JPEG data.
  EXPECT_EQ(s.Position(), static_cast<int64_t>(4 + jpeg.size()));
}

TEST(DIBJPEG, BadDataRaisesAndKeepsTheBitmap) {
  Bytes jpeg = MakeJPEG();
  // The three cases are a segment with a zero length, headers that end too soon, and markers
  // overwritten with 0xFF.
  const Bytes cases[] = {
      Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // segment length 0
      Bytes(jpeg.begin(), jpeg.begin() + 20),                       // headers cut short
      [&] {
        Bytes b = jpeg;
        for (size_t i = 2; i < 40 && i < b.size(); ++i) b[i] = 0xFF;  // markers destroyed
        return b;
      }(),
  };
  for (const Bytes& bad : cases) {
    TDIB d;
    d.SetSize(1, 1, 8);
    d.SetPixel(0, 0, 5);
    // A JPEG that cannot be decoded raises EInvalidGraphic, and the bitmap keeps its old size and
    // pixel.
    EXPECT_THROW(Load(d, bad), EInvalidGraphic);
    EXPECT_EQ(d.Width(), 1);
    EXPECT_EQ(d.GetPixel(0, 0), 5);
  }
}

// ---- Depth conversion ------------------------------------------------------------------------

TEST(DIBConvert, IndexCopiesKeepIndexesAndColours) {
  TDIB d;
  d.ColorTable[0] = RGBQuad(12, 34, 56);
  d.ColorTable[1] = RGBQuad(200, 100, 50);
  d.SetSize(11, 2, 1);
  // The pattern at 1 bit gives a mix of indexes 0 and 1 across the 11-pixel rows.
  FillPattern(d);
  const std::vector<int32_t> indexes = AllPixels(d);
  for (int to : {4, 8}) {
    TDIB c;
    // Each depth gets its own shared copy. Converting the copy must not change d, as checked after
    // the loop.
    c.Assign(&d);
    c.SetBitCount(to);
    EXPECT_EQ(c.BitCount(), to);
    EXPECT_EQ(AllPixels(c), indexes) << to;
    EXPECT_EQ(c.ColorTable[0], RGBQuad(12, 34, 56));
    EXPECT_EQ(c.ColorTable[1], RGBQuad(200, 100, 50));
  }
  EXPECT_EQ(AllPixels(d), indexes);  // the source is untouched
}

TEST(DIBConvert, PaletteReduction) {
  TDIB d;
  d.SetSize(4, 1, 24);
  d.SetPixel(0, 0, 0x0000FF);  // stored blue, green, red: red
  d.SetPixel(1, 0, 0x00FF00);  // green
  d.SetPixel(2, 0, 0xFF0000);  // blue
  d.SetPixel(3, 0, 0xFFFFFF);
  TDIB c;
  c.Assign(&d);
  // At 8 bits the table is laid out 3-3-2 as MakeBitfieldColorTable(3, 3, 2) builds it. Red is
  // 0xE0, green 0x1C, blue 0x03, and white is all bits, 0xFF.
  c.SetBitCount(8);
  EXPECT_EQ(c.ColorTable[255], RGBQuad(255, 255, 255));
  EXPECT_EQ(c.ColorTable[0xE0], RGBQuad(255, 0, 0));
  EXPECT_EQ(c.ColorTable[0x1C], RGBQuad(0, 255, 0));
  EXPECT_EQ(c.ColorTable[3], RGBQuad(0, 0, 255));
  EXPECT_EQ(AllPixels(c), (std::vector<int32_t>{0xE0, 0x1C, 0x03, 0xFF}));

  TDIB four;
  four.Assign(&d);
  // At 4 bits the expected indexes follow a 1-2-1 table. Red is bit 3, green bits 1..2 and blue
  // bit 0, so red is 8, green 6, blue 1 and white 15.
  four.SetBitCount(4);
  EXPECT_EQ(four.ColorTable[8], RGBQuad(255, 0, 0));
  EXPECT_EQ(AllPixels(four), (std::vector<int32_t>{8, 6, 1, 15}));

  TDIB one;
  one.Assign(&d);
  // At 1 bit the table is black and white, so each pixel goes to whichever is nearer.
  one.SetBitCount(1);
  EXPECT_EQ(one.ColorTable[1], RGBQuad(255, 255, 255));
  // Pure green is nearer to black than to white.
  EXPECT_EQ(AllPixels(one), (std::vector<int32_t>{0, 0, 0, 1}));
}

TEST(DIBConvert, ColourConversions) {
  struct Case {
    int fromBits;
    TPixelLayout from;
    int32_t pixel;
    int toBits;
    TPixelLayout to;
    int32_t expected;
  };
  const Case cases[] = {
      {16, Layout555(), 0x7FFF, 24, Layout888(), 0xFFFFFF},
      {16, Layout565(), 0xF800, 24, Layout888(), 0x0000FF},  // red: stored blue, green, red
      {24, Layout888(), 0x0080FF, 16, Layout565(), 0xFC00},  // 255, 128, 0
      {16, Layout555(), 0x7C00, 16, Layout565(), 0xF800},
      {16, Layout565(), 0x07E0, 16, Layout555(), 0x03E0},
      {24, Layout888(), 0x332211, 32, Layout888(), 0x112233},
      {32, Layout888(), static_cast<int32_t>(0xFF112233), 24, Layout888(), 0x332211},
      {16, Layout565(), 0xFFFF, 32, Layout888(), 0xFFFFFF},
  };
  for (const Case& c : cases) {
    TDIB d;
    // The source layout is set before SetSize. The target layout is set before SetBitCount, which
    // takes the 16-bit layout from PixelFormat.
    d.PixelFormat = c.from;
    d.SetSize(1, 1, c.fromBits);
    d.SetPixel(0, 0, c.pixel);
    d.PixelFormat = c.to;
    d.SetBitCount(c.toBits);
    EXPECT_EQ(d.BitCount(), c.toBits);
    EXPECT_EQ(d.GetPixel(0, 0), c.expected)
        << c.fromBits << " -> " << c.toBits << " " << std::hex << c.pixel;
  }
  // An 8-bit source goes through its colour table.
  TDIB idx;
  idx.ColorTable[7] = RGBQuad(1, 2, 3);
  idx.SetSize(1, 1, 8);
  idx.SetPixel(0, 0, 7);
  // Entry 7 is red 1, green 2, blue 3. In the 24-bit value blue is the high byte, so the pixel
  // reads 0x030201.
  idx.SetBitCount(24);
  EXPECT_EQ(idx.GetPixel(0, 0), 0x030201);
}

TEST(DIBConvert, SameDepthKeepsTheImageShared) {
  TDIB d;
  d.SetSize(2, 2, 24);
  TDIB c;
  c.Assign(&d);
  // Converting to the current depth does nothing, so the image stays shared with d.
  c.ConvertBitCount(24);
  EXPECT_EQ(c.Image(), d.Image());
  TDIB empty;
  empty.ConvertBitCount(8);
  EXPECT_TRUE(empty.Empty());
}

TEST(DIBConvert, LeavingSixteenBitsNeedsNoLayoutChange) {
  // The bitmap's layout is still 5-6-5 from its image; going to 24 or 8 bits
  // works all the same.
  TDIB d;
  d.PixelFormat = Layout565();
  d.SetSize(1, 1, 16);
  d.SetPixel(0, 0, 0xFFFF);
  TDIB c;
  c.Assign(&d);
  c.SetBitCount(24);
  EXPECT_EQ(c.GetPixel(0, 0), 0xFFFFFF);
  c.Assign(&d);
  c.SetBitCount(8);
  // White in 5-6-5 becomes index 0xFF, the white of the 3-3-2 table.
  EXPECT_EQ(c.GetPixel(0, 0), 0xFF);
  // And 24 bits to 16 takes 5-5-5 when no 16-bit layout was asked for.
  TDIB t;
  t.SetSize(1, 1, 24);
  t.SetPixel(0, 0, 0xFFFFFF);
  t.SetBitCount(16);
  // White in 5-5-5 fills 15 bits: 0x7FFF.
  EXPECT_EQ(t.GetPixel(0, 0), 0x7FFF);
}

TEST(DIBConvert, BitfieldColorTable) {
  TDIB d;
  d.MakeBitfieldColorTable(3, 3, 2);
  EXPECT_EQ(d.ColorTable[0xE0], RGBQuad(255, 0, 0));
  // A 3-bit red field of 1 is 255 / 7, rounded down to 36. A 2-bit blue field of 1 is 255 / 3 =
  // 85.
  EXPECT_EQ(d.ColorTable[0x20], RGBQuad(36, 0, 0));
  EXPECT_EQ(d.ColorTable[0x01], RGBQuad(0, 0, 85));
  d.MakeBitfieldColorTable(1, 2, 1);
  EXPECT_EQ(d.ColorTable[0x0F], RGBQuad(255, 255, 255));
  // In the 1-2-1 layout the 2-bit green of 1 is 85, and 0x0F sets every field to full.
  EXPECT_EQ(d.ColorTable[0x02], RGBQuad(0, 85, 0));
  EXPECT_EQ(d.ColorTable[0x10], RGBQuad(0, 0, 0));  // bits above the layout are dropped
}

// ---- Resampling --------------------------------------------------------------------------------

TEST(DIBResample, Kernels) {
  struct Case {
    TResampleFilter f;
    float x, expected;
  };
  const Case cases[] = {
      {rfBox, 0.5f, 1.0f},
      {rfBox, -0.5f, 0.0f},
      {rfTriangle, 0.25f, 0.75f},
      {rfHermite, 0.5f, 0.5f},
      {rfBell, 1.0f, 0.125f},
      {rfBSpline, 0.0f, 2.0f / 3.0f},
      {rfBSpline, 1.0f, 1.0f / 6.0f},
      {rfLanczos3, 0.0f, 1.0f},
      {rfLanczos3, 1.0f, 0.0f},
      {rfMitchell, 0.0f, 8.0f / 9.0f},
      {rfMitchell, 1.0f, 1.0f / 18.0f},
      {rfMitchell, 2.0f, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(FilterKernel(c.f, c.x), c.expected, 1e-5f) << int(c.f) << " " << c.x;
  // The support is the half-width beyond which the kernel is zero. Lanczos3 reaches 3 and the bell
  // 1.5.
  EXPECT_EQ(FilterSupport(rfLanczos3), 3.0f);
  EXPECT_EQ(FilterSupport(rfBell), 1.5f);
}

TEST(DIBResample, SameSizeWithTriangleIsIdentity) {
  TDIB d;
  d.SetSize(4, 4, 24);
  FillPattern(d);
  const std::vector<int32_t> before = AllPixels(d);
  // At scale 1 each destination pixel sits on a source pixel. The triangle weighs that pixel 1 and
  // its neighbours 1 - 1 = 0, so the image comes back exactly.
  d.Resize(4, 4, rfTriangle);
  EXPECT_EQ(AllPixels(d), before);
}

TEST(DIBResample, SizesAndColours) {
  struct Case {
    const char* name;
    int sw, sh, dw, dh;
    TResampleFilter filter;
  };
  // A flat colour must come out flat whatever the filter and the scale.
  const Case cases[] = {
      {"box 1x1 to 3x3", 1, 1, 3, 3, rfBox},       {"triangle enlarge", 3, 2, 7, 5, rfTriangle},
      {"hermite shrink", 9, 7, 3, 2, rfHermite},   {"bell enlarge", 2, 2, 5, 5, rfBell},
      {"bspline shrink", 8, 8, 3, 3, rfBSpline},   {"lanczos one column", 1, 4, 5, 4, rfLanczos3},
      {"lanczos shrink", 10, 3, 4, 3, rfLanczos3}, {"mitchell enlarge", 3, 3, 8, 8, rfMitchell},
      {"to one column", 6, 4, 1, 4, rfTriangle},   {"to one row", 4, 6, 4, 1, rfMitchell},
      {"to one pixel", 5, 5, 1, 1, rfLanczos3},    {"one row", 6, 1, 3, 1, rfBell},
  };
  // The cases shrink, enlarge and reduce to one row, one column or one pixel. Even kernels with
  // negative lobes must keep a flat colour within 6 of its value.
  for (const Case& c : cases) {
    TDIB d;
    d.SetSize(c.sw, c.sh, 24);
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) d.SetPixel(x, y, 0x4080C0);
    d.Resize(c.dw, c.dh, c.filter);
    ASSERT_EQ(d.Width(), c.dw) << c.name;
    ASSERT_EQ(d.Height(), c.dh) << c.name;
    EXPECT_EQ(d.BitCount(), 24);
    for (int32_t v : AllPixels(d)) {
      EXPECT_NEAR(v & 0xFF, 0xC0, 6) << c.name;
      EXPECT_NEAR((v >> 8) & 0xFF, 0x80, 6) << c.name;
      EXPECT_NEAR((v >> 16) & 0xFF, 0x40, 6) << c.name;
    }
  }
}

TEST(DIBResample, OnePixelWideResultIsTheAverage) {
  TDIB d;
  d.SetSize(4, 1, 24);
  const int32_t values[] = {0x000000, 0x000040, 0x000080, 0x0000C0};
  for (int x = 0; x < 4; ++x) d.SetPixel(x, 0, values[x]);
  // The box reduces the four values to their mean: (0 + 64 + 128 + 192) / 4 = 96 = 0x60.
  d.Resize(1, 1, rfBox);
  EXPECT_EQ(d.GetPixel(0, 0), 0x000060);
}

TEST(DIBResample, EnlargingInterpolatesBetweenEnds) {
  TDIB d;
  d.SetSize(2, 1, 24);
  d.SetPixel(0, 0, 0x000000);
  d.SetPixel(1, 0, 0x0000C8);  // stored red 200 in the low byte
  // Going from 2 to 5 pixels, the outer pixels map onto the source ends and the inner ones are
  // spaced evenly between 0 and 200: 50, 100, 150.
  d.Resize(5, 1, rfTriangle);
  EXPECT_EQ(AllPixels(d), (std::vector<int32_t>{0x00, 0x32, 0x64, 0x96, 0xC8}));
}

TEST(DIBResample, EmptySourceRaises) {
  TDIB d;
  // Resizing an empty bitmap raises the base Exception, not a subclass.
  ExpectRaises<Exception>([&] { d.Resize(4, 4, rfBox); }, "Source bitmap too small");
  TDIB small;
  small.SetSize(2, 2, 8);
  // A target width of 0 empties the bitmap without raising.
  small.Resize(0, 3, rfBox);
  EXPECT_TRUE(small.Empty());
}

// ---- Canvas, clipboard and the registry ---------------------------------------------------------

TEST(DIBCanvas, DrawingUnsharesAndDrawsIntoTheRows) {
  TDIB a;
  a.SetSize(4, 4, 24);
  TDIB b;
  b.Assign(&a);
  // Asking for the canvas of a shared copy gives b its own image, so drawing on b leaves a black.
  TCanvas* canvas = b.Canvas();
  ASSERT_NE(canvas, nullptr);
  canvas->Brush()->SetColor(clRed);
  // The rectangle's right and bottom edges are exclusive: pixels 0..1 are filled and (2, 2) is
  // not.
  canvas->FillRect(TRect{0, 0, 2, 2});
  EXPECT_EQ(b.GetPixel(1, 1), 0x0000FF);  // stored blue, green, red
  EXPECT_EQ(b.GetPixel(2, 2), 0);
  EXPECT_EQ(a.GetPixel(1, 1), 0);  // the copy it shared with is untouched

  // One bitmap drawn onto another through its canvas.
  TDIB dest;
  dest.SetSize(8, 8, 24);
  // b's filled 2 x 2 corner scales to the top-left 4 x 4 of the 8 x 8 destination.
  dest.Canvas()->StretchDraw(TRect{0, 0, 8, 8}, &b);
  EXPECT_EQ(dest.GetPixel(0, 0), 0x0000FF);
  EXPECT_EQ(dest.GetPixel(7, 7), 0);

  // Index bitmaps draw through their colour table, compressed ones too.
  TDIB mono;
  mono.ColorTable[1] = RGBQuad(0, 255, 0);
  // A width of 9 puts pixel 8 in the row's second byte, so drawing must read past the first byte.
  mono.SetSize(9, 1, 1);
  mono.SetPixel(8, 0, 1);
  TDIB wide;
  wide.SetSize(16, 6, 24);
  wide.Canvas()->Draw(0, 0, &mono);
  EXPECT_EQ(wide.GetPixel(8, 0), 0x00FF00);
  EXPECT_EQ(wide.GetPixel(7, 0), 0);

  const Bytes rle{0x02, 0x01, 0x00, 0x01};
  Bytes body = InfoHeader(2, 1, 8, BI_RLE8, static_cast<uint32_t>(rle.size()));
  TBuilder table;
  // Entry 1 is written as the bytes 00 00 FF 00, which is red in blue, green, red order. The 254
  // zero entries added below fill the table to 256.
  table.u32(0).u32(0x00FF0000);  // entry 1: red
  body.insert(body.end(), table.b.begin(), table.b.end());
  body.resize(body.size() + 254 * 4, 0);
  body.insert(body.end(), rle.begin(), rle.end());
  TDIB packed;
  TByteStream s(body.data(), body.size());
  packed.ReadData(s);
  // Two pixels of index 1 are drawn at (0, 4), so (1, 4) turns red.
  wide.Canvas()->Draw(0, 4, &packed);
  EXPECT_EQ(wide.GetPixel(1, 4), 0x0000FF);
  EXPECT_TRUE(packed.Image()->Compressed);  // drawing does not expand it
}

TEST(DIBCanvas, IndexBitmapsDrawThroughTheTargetsColourTable) {
  // Colours are matched against the target's own table, as a realised
  // palette would do: a target with the same table receives the very
  // indexes, duplicate entries included; any other gets the nearest entries.
  TDIB source;
  source.ColorTable[1] = RGBQuad(10, 20, 30);
  source.ColorTable[2] = RGBQuad(10, 20, 30);
  source.ColorTable[3] = RGBQuad(200, 0, 0);
  source.SetSize(3, 1, 8);
  for (int x = 0; x < 3; ++x) source.SetPixel(x, 0, x + 1);

  TDIB same;
  same.ColorTable = source.ColorTable;
  same.SetSize(3, 1, 8);
  same.Canvas()->Draw(0, 0, &source);
  // The target table repeats the same colour in entries 1 and 2. An exact table match keeps the
  // indexes rather than picking the first equal entry.
  EXPECT_EQ(AllPixels(same), (std::vector<int32_t>{1, 2, 3}));

  TDIB other;
  other.ColorTable.fill(RGBQuad(255, 255, 255));
  other.ColorTable[5] = RGBQuad(12, 20, 30);
  other.ColorTable[9] = RGBQuad(190, 0, 0);
  other.SetSize(3, 1, 8);
  other.Canvas()->Draw(0, 0, &source);
  // 5 is the nearest entry to (10, 20, 30) and 9 the nearest to (200, 0, 0). All other entries are
  // white, far from both.
  EXPECT_EQ(AllPixels(other), (std::vector<int32_t>{5, 5, 9}));
}

// Any graphic that is not a bitmap: it fills what it is drawn into.
class TSolidGraphic : public TGraphic {
 public:
  TSolidGraphic(int32_t W, int32_t H, TColor C) : w_(W), h_(H), c_(C) {}
  // Emptiness is judged by width alone, and the size setters are ignored, so the graphic keeps the
  // size it was made with.
  bool GetEmpty() const override { return w_ == 0; }
  int32_t GetWidth() const override { return w_; }
  int32_t GetHeight() const override { return h_; }
  void SetWidth(int32_t) override {}
  void SetHeight(int32_t) override {}
  // Fills the whole target rectangle with one colour through the device context, so the result
  // does not depend on any pixel data.
  void Draw(TCanvas* ACanvas, const TRect& Rect) override {
    ACanvas->Handle()->FillSolid(Rect, c_);
  }
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}

 private:
  int32_t w_, h_;
  TColor c_;
};

TEST(DIBCanvas, OtherGraphicsAreDrawnIntoTwentyFourBits) {
  // Even over a 5-6-5 image, whose layout the bitmap still carries.
  TDIB d;
  d.PixelFormat = Layout565();
  d.SetSize(2, 2, 16);
  TSolidGraphic red(3, 2, clRed);
  // Assigning a graphic that is not a bitmap replaces the image with one of the graphic's size at
  // 24 bits, whatever depth and layout the bitmap had.
  d.Assign(&red);
  EXPECT_EQ(d.BitCount(), 24);
  EXPECT_EQ(d.Width(), 3);
  EXPECT_EQ(AllPixels(d), std::vector<int32_t>(6, 0x0000FF));  // stored blue, green, red
}

TEST(DIBClipboard, RoundTripThroughTheClipboard) {
  TDIB d;
  d.SetSize(3, 2, 8);
  d.ColorTable[5] = RGBQuad(9, 8, 7);
  // UpdatePalette carries the changed entry 5 into the image, so the clipboard data has it.
  d.UpdatePalette();
  d.SetPixel(2, 1, 5);
  uint16_t format = 0;
  TClipboardData data;
  TPaletteHandle palette = nullptr;
  // The bitmap offers CF_DIB data and a palette handle. Only the data is placed on the clipboard
  // here.
  d.SaveToClipboardFormat(format, data, palette);
  EXPECT_EQ(format, CF_DIB);
  ASSERT_TRUE(OpenClipboard());
  EmptyClipboard();
  SetClipboardData(format, data);
  CloseClipboard();

  ASSERT_TRUE(OpenClipboard());
  TClipboardData got = GetClipboardData(CF_DIB);
  CloseClipboard();
  TPicture picture;
  // The picture picks the graphic class registered for CF_DIB, so the graphic must be a TDIB.
  picture.LoadFromClipboardFormat(CF_DIB, got, nullptr);
  auto* back = dynamic_cast<TDIB*>(picture.Graphic());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetPixel(2, 1), 5);
  EXPECT_EQ(back->ColorTable[5], RGBQuad(9, 8, 7));
}

TEST(GraphicRegistry, ClassesAndExtensions) {
  RegisterDIBGraphicClass();
  const TGraphicClass* c = FindGraphicClass("TDIB");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->Create()->ClassName(), "TDIB");
  // Class names must match exactly, case included. The file format lookups below accept either
  // case of the extension.
  EXPECT_EQ(FindGraphicClass("tdib"), nullptr);  // exact names only
  EXPECT_EQ(TPicture::FileFormatClass("DIB"), "TDIB");
  EXPECT_EQ(TPicture::FileFormatDescription("dib"), "Device Independent Bitmap");
  EXPECT_EQ(TPicture::FileFormatClass("jpg"), "TJPEGImage");

  // The last registered class of a name is found first, and unregistering
  // it brings the earlier one back.
  struct TOther : TDIB {
    const char* ClassName() const override { return "TOtherDIB"; }
  };
  // The later registration shadows the first TDIB entry.
  RegisterGraphicClass("TDIB", [] { return std::make_unique<TOther>(); });
  EXPECT_STREQ(FindGraphicClass("TDIB")->Create()->ClassName(), "TOtherDIB");
  // After unregistering, the name is not found at all.
  TPicture::UnregisterGraphicClass("TDIB");
  EXPECT_EQ(FindGraphicClass("TDIB"), nullptr);
  // Registers TDIB again with its dib extension and CF_DIB, so tests that run later in the same
  // process find it by all three.
  RegisterGraphicClass("TDIB", [] { return std::make_unique<TDIB>(); });
  TPicture::RegisterFileFormat("dib", "Device Independent Bitmap", "TDIB");
  TPicture::RegisterClipboardFormat(CF_DIB, "TDIB");
}

TEST(GraphicRegistry, PictureLoadsFilesByExtension) {
  const std::string path = ::testing::TempDir() + "dib_test_picture.dib";
  TDIB d;
  d.SetSize(2, 3, 24);
  d.SetPixel(1, 2, 0x123456);
  // The file name ends in .dib, so LoadFromFile picks TDIB by the extension registered for it.
  d.SaveToFile(path);
  TPicture p;
  p.LoadFromFile(path);
  ASSERT_NE(p.Graphic(), nullptr);
  EXPECT_EQ(p.Width(), 2);
  TDIB back;
  back.Assign(&p);
  EXPECT_EQ(back.GetPixel(1, 2), 0x123456);
  // The temporary file is removed so repeated runs start without it.
  std::remove(path.c_str());
  // The extension is checked before the file is opened, so this name needs no file on disk.
  ExpectRaises<EInvalidGraphic>([&] { p.LoadFromFile("picture.xyz"); },
                                "Unknown picture file extension (.xyz)");
}

}  // namespace
