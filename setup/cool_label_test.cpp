/*
 * Checks TCoolLabel's painting pixel by pixel against a reference made with plain DrawTextA calls:
 * first the shadow, then the text, on a white bitmap the size of the label. The fixture puts a
 * 200x40 white label at (10,20) on a silver 300x100 form. Shown reads the label's rectangle back
 * from the form's headless picture, and TwoDraws builds the expected pixels in the same row-major
 * order. The tests cover shadow offsets, the disabled emboss, simple view, automatic sizing and
 * glyph placement.
 */
#include "setup/cool_label.h"

#include <gtest/gtest.h>

#include "platform/gdi/gdi_draw.h"
#include "setup/setup_test_util.h"

using namespace setup_test;

namespace {

class CoolLabel : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = new TForm(Application);
    form_->SetPaintClientArea(true);
    form_->SetBounds(0, 0, 300, 100);
    form_->SetColor(0xC0C0C0);
    label_ = new TCoolLabel(form_);
    label_->SetParent(form_);
    // Automatic sizing is turned off before SetBounds so the label stays 200x40. Moved, TwoDraws
    // and the glyph test's row width of 200 all assume that size.
    label_->SetAutoSize(false);
    label_->SetBounds(10, 20, 200, 40);
    label_->SetColor(clWhite);
    label_->Font()->SetHeight(-19);
    label_->Font()->SetColor(0x000080);
    label_->SetCaption("Shadow & Light");
    form_->Show();
    Pump();
  }
  // The label's pixels as the form shows them.
  std::vector<uint32_t> Shown() {
    // Pending paints must run before the picture is read, or it shows the label as it was before
    // the last setter.
    Pump();
    // The picture covers the whole form, so each label pixel is read at the label's Left/Top
    // offset. The result is row-major: index = y * Width + x.
    const THeadlessPicture& p = HeadlessWindowPicture(form_->Handle());
    std::vector<uint32_t> out;
    for (int y = 0; y < label_->Height(); ++y)
      for (int x = 0; x < label_->Width(); ++x)
        out.push_back(p.Pixel(label_->Left() + x, label_->Top() + y));
    return out;
  }
  // Two plain draws of the caption on the label's background.
  std::vector<uint32_t> TwoDraws(TRect Shadow, TColor ShadowColour, TRect Text, TColor TextColour) {
    TBitmap b;
    b.SetSize(label_->Width(), label_->Height());
    HDC dc = b.DC();
    // White matches the label's clWhite background, so untouched pixels compare equal.
    dc->FillSolid(TRect{0, 0, b.Width(), b.Height()}, clWhite);
    dc->Font = label_->Font()->Data();
    // A transparent background keeps the text draw from boxing over the shadow pixels drawn just
    // before.
    dc->BkMode = TRANSPARENT;
    dc->Font.Color = ShadowColour;
    // clNone skips the shadow pass; the simple-view test uses this for a single plain draw.
    if (ShadowColour != clNone) DrawTextA(dc, label_->Caption(), -1, &Shadow, DT_EXPANDTABS);
    dc->Font.Color = TextColour;
    DrawTextA(dc, label_->Caption(), -1, &Text, DT_EXPANDTABS);
    std::vector<uint32_t> out;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) out.push_back(b.ScanLine(y)[x]);
    return out;
  }

  THeadlessSetup headless_;
  TApplicationScope app_;
  TForm* form_ = nullptr;
  TCoolLabel* label_ = nullptr;
};

// A label-sized rectangle shifted by DX,DY: Moved(2,2) gives {2,2,202,42}.
TRect Moved(int DX, int DY) {
  return TRect{DX, DY, 200 + DX, 40 + DY};
}

TEST_F(CoolLabel, TheShadowIsTheTextDrawnOnceMoreBesideIt) {
  struct TCase {
    TShadowPosition Pos;
    int Size;
    TRect Shadow, Text;
  };
  // The shadow and the text are shifted in opposite directions by Size. For example, spLeftTop
  // with size 2 leaves the shadow at (0,0) and moves the text to (2,2); spRightTop with size 3
  // puts the shadow at (3,0) and the text at (0,3).
  const TCase cases[] = {
      {spLeftTop, 2, Moved(0, 0), Moved(2, 2)},     {spLeftBottom, 2, Moved(0, 2), Moved(2, 0)},
      {spRightBottom, 2, Moved(2, 2), Moved(0, 0)}, {spRightTop, 3, Moved(3, 0), Moved(0, 3)},
      {spLeftTop, 0, Moved(0, 0), Moved(0, 0)},     {spRightBottom, 1, Moved(1, 1), Moved(0, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Pos << " size " << c.Size);
    label_->SetShadowPos(c.Pos);
    label_->SetShadowSize(c.Size);
    label_->SetShadowColor(0x00C000);
    EXPECT_EQ(Shown(), TwoDraws(c.Shadow, 0x00C000, c.Text, 0x000080));
  }
  // Size 0 puts the shadow exactly under the text, which covers it.
  label_->SetShadowSize(0);
  label_->SetShadowPos(spLeftTop);
  EXPECT_EQ(Shown(), TwoDraws(Moved(0, 0), 0x00C000, Moved(0, 0), 0x000080));
}

TEST_F(CoolLabel, ADisabledLabelIsEmbossed) {
  label_->SetEnabled(false);
  // Disabled, the label draws a highlight copy one pixel right and down, then the text in the
  // button-shadow colour. The shadow settings and the font colour are ignored.
  EXPECT_EQ(Shown(), TwoDraws(Moved(1, 1), clBtnHighlight, Moved(0, 0), clBtnShadow));
}

TEST_F(CoolLabel, SimpleViewDrawsPlainlyAndShadowSettersSwitchItOff) {
  label_->SetSimpleView(true);
  EXPECT_EQ(Shown(), TwoDraws(Moved(0, 0), clNone, Moved(0, 0), 0x000080));
  // Each shadow setter clears SimpleView, so SimpleView must be set again before each following
  // check.
  label_->SetShadowColor(clRed);
  EXPECT_FALSE(label_->SimpleView());
  label_->SetSimpleView(true);
  label_->SetShadowSize(3);
  EXPECT_FALSE(label_->SimpleView());
  label_->SetSimpleView(true);
  label_->SetShadowPos(spRightTop);
  EXPECT_FALSE(label_->SimpleView());
}

TEST_F(CoolLabel, AutoSizeMeasuresTheTextWithItsShadow) {
  HDC m = MeasureDC();
  m->Font = label_->Font()->Data();
  const int lineHeight = GdiTextMetrics(m->Font).Height;
  const int space = m->TextExtent(" ").cx;
  // "&" marks the space after it, which stays.
  const int text = m->TextExtent("Shadow  Light").cx;
  label_->SetShadowSize(1);
  label_->SetAutoSize(true);
  // Automatic sizing adds the shadow size to both the text width and the line height; with size 1
  // each grows by 1.
  EXPECT_EQ(label_->Width(), text + 1);
  EXPECT_EQ(label_->Height(), lineHeight + 1);
  // An empty caption measures one space, plainly drawn or not.
  label_->SetCaption("");
  EXPECT_EQ(label_->Width(), space + 1);
  EXPECT_EQ(label_->Height(), lineHeight + 1);
  label_->SetSimpleView(true);
  // Turning AutoSize off and on again makes the label measure anew under simple view, which adds
  // no shadow.
  label_->SetAutoSize(false);
  label_->SetAutoSize(true);
  EXPECT_EQ(label_->Width(), space);
  EXPECT_EQ(label_->Height(), lineHeight);
  // Right alignment keeps the right edge.
  label_->SetCaption("x");
  label_->SetAlignment(taRightJustify);
  int right = label_->Left() + label_->Width();
  label_->SetCaption("a wider caption");
  EXPECT_EQ(label_->Left() + label_->Width(), right);
  // An offset inside a frame ends automatic sizing.
  label_->SetBevelsOffset(4);
  EXPECT_FALSE(label_->AutoSize());
}

TEST_F(CoolLabel, TheGlyphSitsByAlignmentBesideTheCaption) {
  TBitmap glyph;
  glyph.SetSize(16, 16);
  glyph.Canvas()->Brush()->SetColor(0xFF0000);
  glyph.Canvas()->FillRect(TRect{0, 0, 16, 16});
  glyph.Canvas()->SetPixel(0, 15, 0x008080);  // olive: the transparent colour
  // Shadow size 0 keeps the glyph and caption unshifted, so the expected X positions hold exactly.
  label_->SetShadowSize(0);
  label_->SetGlyph(&glyph);
  HDC m = MeasureDC();
  m->Font = label_->Font()->Data();
  const int cw = m->TextExtent(label_->Caption()).cx;
  struct TCase {
    TAlignment Align;
    int GlyphX;
  };
  // The glyph is 16 wide with a 2-pixel gap before the caption. Right-justified, glyph plus gap
  // plus caption end at 200; centred, the block of cw + 18 is centred on x = 100.
  const TCase cases[] = {
      {taLeftJustify, 0}, {taRightJustify, 200 - cw - 16 - 2}, {taCenter, 100 - (cw + 18) / 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Align);
    label_->SetAlignment(c.Align);
    std::vector<uint32_t> px = Shown();
    // The label is 200 wide, so row y starts at index y * 200.
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y * 200 + x)]; };
    // The fill colour 0xFF0000 reads back as 0x0000FF because the picture stores the colour bytes
    // the other way round.
    EXPECT_EQ(at(c.GlyphX, 0), 0x0000FFu);
    EXPECT_EQ(at(c.GlyphX + 15, 14), 0x0000FFu);
    // The column after the glyph must not be glyph colour, which shows the glyph is exactly 16
    // wide.
    EXPECT_NE(at(c.GlyphX + 16, 3), 0x0000FFu);
    EXPECT_EQ(at(c.GlyphX, 15), 0xFFFFFFu);  // transparent: the label's colour
    // The column before the glyph is checked only when one exists; left-justified, the glyph
    // starts at 0.
    if (c.GlyphX > 0) {
      EXPECT_NE(at(c.GlyphX - 1, 3), 0x0000FFu);
    }
  }
  // The picture's shape sets the slices; the label takes at most two.
  TBitmap three;
  three.SetSize(48, 16);
  label_->SetGlyph(&three);
  // SetGlyph takes the count from width over height, 48 / 16 = 3, without clamping. Only
  // SetNumGlyphs clamps to 2.
  EXPECT_EQ(label_->NumGlyphs(), 3);
  label_->SetNumGlyphs(3);
  EXPECT_EQ(label_->NumGlyphs(), 2);
  label_->SetNumGlyphs(1);
  EXPECT_EQ(label_->NumGlyphs(), 1);
}

}  // namespace
