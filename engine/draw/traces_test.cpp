/*
 * Tests traces on a display that runs on the headless platform and video backends, covering
 * naming, assignment, collision order, drawing and streaming. The fixture builds an 800 x 600
 * flipping display on a form for each test. Start initialises the display and attaches an image
 * list, so tests that draw call Start before Strip. Clear and Shot give a grey back surface and a
 * byte copy of its corner, so a trace's draw can be compared byte for byte with the picture item's
 * direct calls. The stream tests write a whole display with WriteComponent and then read it back
 * or corrupt it.
 */
#include "engine/draw/traces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dib/dib.h"
#include "engine/draw/dxdraws.h"
#include "engine/draw/pictures.h"
#include "framework/filer.h"
#include "platform/backend/headless/headless_core.h"
#include "platform/backend/headless/headless_video.h"
#include "platform/ddraw/ddraw_seam.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TracesOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The headless core and video backends are installed and the DirectDraw module registered
    // before any form or display exists, so the display runs without a real screen.
    HeadlessInstall();
    HeadlessInstallVideo();
    DDRegisterModule();
    // SkipNextFlip is not a fixture member, so it is reset here to keep a previous test's value
    // from reaching this one.
    SkipNextFlip = false;
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 800, 600);
    draw = new TDXDraw(form.get());
    draw->SetParent(form.get());
    draw->SetAutoSize(false);
    draw->SetBounds(0, 0, 800, 600);
    draw->SetSurfaceWidth(800);
    draw->SetSurfaceHeight(600);
    // A flipping hardware display in DirectX 7 mode; the 3D test adds do3D to these options before
    // starting.
    draw->SetOptions(TDXDrawOptions{doFlip, doDirectX7Mode, doHardware});
    form->Perform(WM_ACTIVATE, WA_ACTIVE, 0);
  }
  void TearDown() override {
    // The form owns the display and the image list, so resetting it destroys them while the
    // backends are still installed. Only then is the video output detached and the platform
    // removed.
    form.reset();
    DDSetVideoOutput(nullptr);
    HeadlessUninstall();
  }

  void Start() {
    // The display is initialised before the list is attached, because a list given an initialised
    // control is initialised and cut at once.
    draw->Initialize();
    ASSERT_TRUE(draw->Initialized());
    images = new TDXImageList(form.get());
    images->SetDXDraw(draw);
  }

  // A strip of 20 x 12 patterns: red, lime, blue, each with a transparent
  // (black) square so keyed drawing shows.
  TPictureCollectionItem* Strip() {
    // Each pattern is 20 x 12 with black at x 4-7, y 4-7. Cutting 60 x 12 into 20 x 12 cells
    // without gaps gives 3 patterns at x 0, 20 and 40, all on one surface, since the tile width is
    // min(2060, 60) = 60.
    const TColor colors[] = {clRed, clLime, clBlue};
    auto dib = std::make_unique<TDIB>();
    dib->SetSize(60, 12, 24);
    for (int i = 0; i < 3; ++i)
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
          dib->SetPixel(i * 20 + x, y, (x >= 4 && x < 8 && y >= 4 && y < 8) ? clBlack : colors[i]);
    TPictureCollectionItem* item = images->Items().Add();
    item->SetName("strip");
    item->PatternWidth = 20;
    item->PatternHeight = 12;
    item->Picture().TakeGraphic(std::move(dib));
    // Initialize alone cuts nothing; Restore makes the surfaces the draws need.
    item->Initialize();
    item->Restore();
    return item;
  }

  // The back surface's top-left 200 x 200 pixels.
  Bytes Shot() {
    DDSURFACEDESC desc{};
    TDirectDrawSurface* s = draw->Surface.get();
    EXPECT_TRUE(s->Lock(nullptr, desc));
    Bytes out;
    const int bpp = s->BitCount() / 8;
    // Rows are read at lPitch steps because a surface row may be longer than its visible pixels;
    // only 200 * bpp bytes of each row are kept.
    for (int y = 0; y < 200; ++y) {
      auto* row = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch;
      out.insert(out.end(), row, row + 200 * bpp);
    }
    s->Unlock();
    return out;
  }
  // A grey ground, so adding and subtracting both show.
  void Clear() { draw->Surface->Fill(draw->Surface->ColorToPixel(0x808080)); }

  std::unique_ptr<TForm> form;
  TDXDraw* draw = nullptr;         // owned by the form
  TDXImageList* images = nullptr;  // owned by the form
};

// ---- Names and assignment -----------------------------------------------------------

TEST_F(TracesOnDisplay, TracesAreMadeForTheDisplayAndNamesStayUnique) {
  TTraces* traces = draw->Traces();
  EXPECT_EQ(traces->GetOwner(), draw);
  TTrace* a = traces->Add();
  TTrace* b = traces->Add();
  a->SetName("Comet");
  b->SetName("Ship");
  EXPECT_EQ(a->Blit()->DXDraw, static_cast<TBlitDisplay*>(draw));
  EXPECT_EQ(a->Blit()->Parent(), nullptr);
  EXPECT_TRUE(a->Active());

  // SetDisplayName must reject a name another trace holds in any letter case, with the exact
  // message checked. A trace may take its own name in another case, and the empty name is
  // accepted.
  struct Case {
    TTrace* trace;
    const char* name;
    bool raises;
  } cases[] = {
      {b, "comet", true},   {b, "COMET", true},
      {b, "Comet", true},   {a, "comet", false},  // its own name in another case
      {a, "Rocket", false}, {a, "", false},
  };
  for (const auto& c : cases) {
    try {
      c.trace->SetDisplayName(c.name);
      EXPECT_FALSE(c.raises) << c.name;
    } catch (const Exception& e) {
      EXPECT_TRUE(c.raises) << c.name;
      EXPECT_EQ(e.Message(), std::string("Item duplicate name \"") + c.name + "\" error");
    }
  }
  // The test expects Name() unchanged after all six calls, the accepted ones included.
  EXPECT_EQ(a->Name(), "Comet");
  EXPECT_EQ(b->Name(), "Ship");
}

TEST_F(TracesOnDisplay, AssignCopiesBlitAndTagButKeepsTheName) {
  Start();
  TPictureCollectionItem* item = Strip();
  TTraces* traces = draw->Traces();
  TTrace* src = traces->Add();
  TTrace* dst = traces->Add();
  src->SetName("from");
  dst->SetName("to");
  src->Tag = -42;
  src->Blit()->X = 7.5;
  src->Blit()->Paths.resize(3);
  src->SetActive(false);
  dst->Blit()->Image = item;
  dst->Blit()->Trail()[7] = {true, 1, 1, 0, 0, 9};

  // src has no image and an empty trail, so Assign replaces dst's image and trail along with the
  // tag and blit state, while dst keeps its own name.
  dst->Assign(src);
  EXPECT_EQ(dst->Name(), "to");
  EXPECT_EQ(dst->Tag, -42);
  EXPECT_EQ(dst->Blit()->X, 7.5);
  EXPECT_EQ(dst->Blit()->PathCount(), 3);
  EXPECT_FALSE(dst->Active());
  EXPECT_EQ(dst->Blit()->Image, nullptr);
  EXPECT_EQ(dst->Blit()->Trail(), TBlitTrail{});

  // The whole collection: emptied, then one copy per trace.
  TDXDraw other(nullptr);
  other.Traces()->Add()->SetName("old");
  // SetTraces empties the target list, dropping "old", then copies each trace, giving 2 items.
  other.SetTraces(traces);
  ASSERT_EQ(other.Traces()->Count(), 2);
  EXPECT_EQ(other.Traces()->Items(1)->Tag, -42);
  EXPECT_EQ(other.Traces()->Items(1)->Blit()->PathCount(), 3);
  // Each copy belongs to the display it was copied into.
  EXPECT_EQ(other.Traces()->Items(0)->Blit()->DXDraw, static_cast<TBlitDisplay*>(&other));
}

// ---- Collision through the display ----------------------------------------------------

TEST_F(TracesOnDisplay, CollisionWalksTheDisplaysTracesInOrder) {
  TTraces* traces = draw->Traces();
  TBlit* blits[3];
  // All blits are 10 x 10 at y 0. The ones at x 0 and x 5 overlap (0-10 and 5-15); the one at x 30
  // touches neither.
  const double xs[] = {0, 30, 5};
  for (int i = 0; i < 3; ++i) {
    blits[i] = traces->Add()->Blit();
    blits[i]->X = xs[i];
    blits[i]->Width = blits[i]->Height = 10;
  }
  EXPECT_EQ(blits[0]->DoCollision(), blits[2]);
  EXPECT_EQ(blits[2]->DoCollision(), blits[0]);
  EXPECT_EQ(blits[1]->DoCollision(), nullptr);
  // Moving a trace moves its place in the walk.
  traces->Items(2)->SetIndex(0);
  // After trace 2 moves to the front, blit 1 at x 3 overlaps both others, and the first one met in
  // the new order, blits[2], is the one returned.
  blits[1]->X = 3;
  EXPECT_EQ(blits[1]->DoCollision(), blits[2]);
}

// ---- Drawing --------------------------------------------------------------------------

TEST_F(TracesOnDisplay, EachDrawKindGivesThePixelsOfThatPictureDraw) {
  Start();
  TPictureCollectionItem* item = Strip();
  TDirectDrawSurface* dest = draw->Surface.get();
  TBlitDraw d;
  d.Rect = Rect(10, 20, 50, 44);
  d.X = 90;
  d.Y = 80;
  d.Width = 40;
  d.Height = 24;
  d.Pattern = 1;
  d.CenterX = 0.25;
  d.CenterY = 0.5;
  d.Angle = 40;
  d.Amplitude = 6;
  d.Length = 30;
  d.Phase = 11;
  d.Alpha = 150;
  // The same numbers as d, spelled out for the direct calls: width 40 and height 24 match d.Rect's
  // 10-50 by 20-44, and pattern 1 is lime.
  const int x = 90, y = 80, w = 40, h = 24, p = 1, a = 150;
  struct Case {
    TBlitDrawKind kind;
    std::function<void()> direct;
  } cases[] = {
      {bdStretchDraw, [&] { item->StretchDraw(dest, d.Rect, p); }},
      {bdDrawAlpha, [&] { item->DrawAlpha(dest, d.Rect, p, a); }},
      {bdDrawAdd, [&] { item->DrawAdd(dest, d.Rect, p, a); }},
      {bdDrawSub, [&] { item->DrawSub(dest, d.Rect, p, a); }},
      {bdDrawRotate, [&] { item->DrawRotate(dest, x, y, w, h, p, 0.25, 0.5, 40); }},
      {bdDrawRotateAlpha, [&] { item->DrawRotateAlpha(dest, x, y, w, h, p, 0.25, 0.5, 40, a); }},
      {bdDrawRotateAdd, [&] { item->DrawRotateAdd(dest, x, y, w, h, p, 0.25, 0.5, 40, a); }},
      {bdDrawRotateSub, [&] { item->DrawRotateSub(dest, x, y, w, h, p, 0.25, 0.5, 40, a); }},
      {bdDrawWaveX, [&] { item->DrawWaveX(dest, x, y, w, h, p, 6, 30, 11); }},
      {bdDrawWaveXAlpha, [&] { item->DrawWaveXAlpha(dest, x, y, w, h, p, 6, 30, 11, a); }},
      {bdDrawWaveXAdd, [&] { item->DrawWaveXAdd(dest, x, y, w, h, p, 6, 30, 11, a); }},
      {bdDrawWaveXSub, [&] { item->DrawWaveXSub(dest, x, y, w, h, p, 6, 30, 11, a); }},
      {bdDrawWaveY, [&] { item->DrawWaveY(dest, x, y, w, h, p, 6, 30, 11); }},
      {bdDrawWaveYAlpha, [&] { item->DrawWaveYAlpha(dest, x, y, w, h, p, 6, 30, 11, a); }},
      {bdDrawWaveYAdd, [&] { item->DrawWaveYAdd(dest, x, y, w, h, p, 6, 30, 11, a); }},
      {bdDrawWaveYSub, [&] { item->DrawWaveYSub(dest, x, y, w, h, p, 6, 30, 11, a); }},
  };
  Clear();
  const Bytes blank = Shot();
  // Each kind is drawn on a fresh grey ground twice, once through the display's blit path and once
  // by the item directly; the two shots must match byte for byte.
  for (const auto& c : cases) {
    Clear();
    d.Kind = c.kind;
    draw->DrawBlitPicture(item, d);
    Bytes viaBlit = Shot();
    Clear();
    c.direct();
    Bytes direct = Shot();
    EXPECT_TRUE(viaBlit == direct) << "kind " << int(c.kind);
    // Waves the software path does not draw leave the surface alone; all
    // others must have drawn something, or the comparison proves nothing.
    if (c.kind < bdDrawWaveY) {
      EXPECT_FALSE(direct == blank) << "kind " << int(c.kind);
    }
  }
}

TEST_F(TracesOnDisplay, OpaquePictureOverABlendedTrailOfItsOwnPatterns) {
  Start();
  TPictureCollectionItem* item = Strip();
  TTrace* t = draw->Traces()->Add();
  TBlit* b = t->Blit();
  b->Image = item;
  b->X = 100;
  b->Y = 100;
  b->AnimCount = 3;
  // AnimCount 3 with AnimPos 2 selects pattern 2.
  b->AnimPos = 2;  // blue
  b->BlurImage = true;
  // Entry fields as the expected calls below read them: shown, x, y, pattern, angle, alpha.
  b->Trail()[5] = {true, 40, 30, 0, 0, 96};   // red
  b->Trail()[7] = {true, 70, 60, 1, 0, 160};  // lime

  Clear();
  b->DoDraw();
  Bytes viaBlit = Shot();
  Clear();
  // Expected order: trail entries by index, each blended at its alpha at the pattern's 20 x 12
  // size, then the picture itself drawn opaque on top.
  item->DrawAlpha(draw->Surface.get(), Bounds(40, 30, 20, 12), 0, 96);
  item->DrawAlpha(draw->Surface.get(), Bounds(70, 60, 20, 12), 1, 160);
  item->StretchDraw(draw->Surface.get(), Bounds(100, 100, 20, 12), 2);
  EXPECT_TRUE(viaBlit == Shot());
  // Drawing also lowers each trail entry's alpha by one: 96 becomes 95 and 160 becomes 159.
  EXPECT_EQ(b->Trail()[5].Alpha, 95);
  EXPECT_EQ(b->Trail()[7].Alpha, 159);

  // Rotated and scaled: the picture and its trail both at twice the size,
  // each about the centre of where it was.
  b->Angle = 64;
  b->Scale = 2;
  b->Trail()[5] = TBlitTrailEntry{};
  b->Trail()[7] = {true, 70, 60, 1, 32, 160};
  Clear();
  b->DoDraw();
  viaBlit = Shot();
  Clear();
  // Scale 2 doubles 20 x 12 to 40 x 24 about the old centres. The picture's centre (110, 106) is
  // 100 + 10, 100 + 6, and entry 7's centre (80, 66) is 70 + 10, 60 + 6. Each is drawn at its own
  // angle, 32 and 64, and the cleared entry 5 is not drawn.
  item->DrawRotateAlpha(draw->Surface.get(), 80, 66, 40, 24, 1, 0.5, 0.5, 32, 160);
  item->DrawRotate(draw->Surface.get(), 110, 106, 40, 24, 2, 0.5, 0.5, 64);
  EXPECT_TRUE(viaBlit == Shot());
}

// A drawer that only records what the control hands it, and never draws.
class TRecordingD2D : public TD2D {
 public:
  using TD2D::TD2D;
  // Static so the test can read the values without a handle on the drawer the control creates; -1
  // shows a filter that was never set.
  static inline TRenderMirrorFlips MirrorFlip = 0;
  static inline int TextureFilter = -1;
  // Every query and render reports false and nothing is drawn; the class only captures the mirror,
  // flip and filter settings.
  bool CheckUsable() override { return false; }
  bool SelectBackSurface() override { return false; }
  void ClearTextureCache() override {}
  void SetMirrorFlip(TRenderMirrorFlips Value) override { MirrorFlip = Value; }
  void SetTextureFilter(TD2DTextureFilter Filter) override { TextureFilter = Filter; }
  bool RenderSurface(TDirectDrawSurface*, const TRect&, bool, TRenderType, int) override {
    return false;
  }
  bool RenderSurfaceRotate(TDirectDrawSurface*, int, int, int, int, TRenderType, double, double,
                           float, int, bool) override {
    return false;
  }
  bool RenderSurfaceWaveX(TDirectDrawSurface*, int, int, int, int, TRenderType, bool, int, int,
                          int, int) override {
    return false;
  }
  bool RenderPattern(TPictureCollectionItem*, const TRect&, int, TRenderType, int) override {
    return false;
  }
  bool RenderPatternRotate(TPictureCollectionItem*, int, int, int, int, int, TRenderType, double,
                           double, float, int) override {
    return false;
  }
  bool RenderPatternWaveX(TPictureCollectionItem*, int, int, int, int, int, TRenderType, bool, int,
                          int, int, int) override {
    return false;
  }
  bool RenderPatternWaveY(TPictureCollectionItem*, int, int, int, int, int, TRenderType, bool, int,
                          int, int, int) override {
    return false;
  }
};

TEST_F(TracesOnDisplay, MirrorFlipAndFilterReachTheHardwareDrawerWithThe3DOptions) {
  // A Direct3D path whose drawer factory makes the recorder, whose setup hooks do nothing, and
  // which reports no setup options.
  static const TDirect3DPath path{
      [](TCustomDXDraw* d) -> std::unique_ptr<TD2D> { return std::make_unique<TRecordingD2D>(d); },
      [](TDirect3DSetupOptions, TCustomDXDraw*) {},
      [](TCustomDXDraw*, bool, TDirect3DSetupOptions) -> TDirect3DSetupOptions { return 0; },
      [](TCustomDXDraw*) {}};
  const TDirect3DPath* before = Direct3DPath();
  SetDirect3DPath(&path);
  // Puts the previous path back however the test is left, so later tests see the usual Direct3D
  // path.
  struct TRestore {
    const TDirect3DPath* Path;
    ~TRestore() { SetDirect3DPath(Path); }
  } restore{before};
  TBlit* b = draw->Traces()->Add()->Blit();
  b->Mirror = true;
  b->Flip = true;
  b->TextureFilter = D2D_LINEAR;
  // do3D is set before Start, so initialisation goes through the installed path and creates the
  // recorder.
  draw->SetOptions(TDXDrawOptions{doFlip, doDirectX7Mode, doHardware, do3D});
  Start();
  b->Image = Strip();
  b->DoDraw();
  // The blit's Mirror and Flip must arrive as one bit set, and its filter unchanged.
  EXPECT_EQ(TRecordingD2D::MirrorFlip, MirrorFlipBit(rmfMirror) | MirrorFlipBit(rmfFlip));
  EXPECT_EQ(TRecordingD2D::TextureFilter, D2D_LINEAR);
}

// ---- Streams --------------------------------------------------------------------------

Bytes WriteDisplay(const TDXDraw& d) {
  TMemoryStream m;
  WriteComponent(m, d);
  return m.Bytes();
}

TEST_F(TracesOnDisplay, TracesStreamWithTheDisplayAndRewriteIdentically) {
  // The game's stored display: an empty list.
  Bytes empty = WriteDisplay(*draw);
  // A length byte 6, the name Traces, then the collection marker and the 0 that ends an empty
  // list.
  const Bytes emptyList = {6, 'T', 'r', 'a', 'c', 'e', 's', vaCollection, 0};
  EXPECT_NE(std::search(empty.begin(), empty.end(), emptyList.begin(), emptyList.end()),
            empty.end());

  TTrace* a = draw->Traces()->Add();
  a->SetName("Comet");
  a->Tag = 77;
  a->Blit()->X = 12.5;
  a->Blit()->SpeedX = -0.25f;
  a->Blit()->BlendMode = rtAdd;
  a->Blit()->SetPathCount(2);
  // A recognisable byte pattern, so the read-back comparison covers the contents of the path
  // records.
  a->Blit()->Paths[1].fill(0xC3);
  TTrace* b = draw->Traces()->Add();
  b->SetName("Dust");
  b->SetActive(false);
  Bytes first = WriteDisplay(*draw);

  // A stored display is read in place on its form.
  auto* cp = new TDXDraw(form.get());
  // The copy is parented on the form, which owns and destroys it.
  cp->SetParent(form.get());
  TDXDraw& copy = *cp;
  TByteStream s(first.data(), first.size());
  ReadComponent(s, copy);
  ASSERT_EQ(copy.Traces()->Count(), 2);
  TTrace* ca = copy.Traces()->Items(0);
  EXPECT_EQ(ca->Name(), "Comet");
  EXPECT_EQ(ca->Tag, 77);
  EXPECT_EQ(ca->Blit()->Paths, a->Blit()->Paths);
  // Reading binds each trace's blit to the display it was read into.
  EXPECT_EQ(ca->Blit()->DXDraw, static_cast<TBlitDisplay*>(&copy));
  EXPECT_FALSE(copy.Traces()->Items(1)->Active());
  // Trace names are matched ignoring case.
  EXPECT_EQ(copy.Traces()->IndexOfName("dust"), 1);
  // Writing the read copy must reproduce the stream exactly, so a round trip loses and reorders
  // nothing.
  EXPECT_TRUE(WriteDisplay(copy) == first);
}

TEST_F(TracesOnDisplay, MalformedTracesRaiseTheirErrors) {
  Bytes good;
  {
    TTrace* t = draw->Traces()->Add();
    t->SetName("T");
    t->Blit()->SetPathCount(1);
    good = WriteDisplay(*draw);
  }
  // Finds a property name in the good stream so the cases can cut or
  // change the bytes after it.
  auto at = [&](const std::string& name) {
    // Returns the offset just past a property name as stored, a length byte followed by the name,
    // so each case can reach the value that follows it.
    Bytes n{static_cast<uint8_t>(name.size())};
    n.insert(n.end(), name.begin(), name.end());
    auto it = std::search(good.begin(), good.end(), n.begin(), n.end());
    EXPECT_NE(it, good.end()) << name;
    return static_cast<size_t>(it - good.begin()) + n.size();
  };
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    std::string message;
  } cases[] = {
      {"cut inside the records",
       [&] { return Bytes(good.begin(), good.begin() + at("Blit.Paths") + 20); },
       "Stream read error"},
      {"count larger than the block",
       [&] {
         Bytes b = good;
         // The test treats the byte 5 past the name as the record count; 9 exceeds the single path
         // written.
         b[at("Blit.Paths") + 5] = 9;
         return b;
       },
       "Stream read error"},
      {"Tag as text",
       [&] {
         Bytes b = good;
         // The value-type byte after Tag becomes vaString, so an integer property meets text.
         b[at("Tag")] = vaString;
         return b;
       },
       "Invalid property value"},
      {"unknown blit property",
       [&] {
         Bytes b = good;
         // The stored Blit.Width ends at this offset, so - 5 points at its W; the name then reads
         // Blit.Vidth.
         b[at("Blit.Width") - 5] = 'V';
         return b;
       },
       "Property Blit.Vidth does not exist"},
      {"cut after the list", [&] { return Bytes(good.begin(), good.begin() + at("Traces") + 1); },
       "Stream read error"},
  };
  // The last case keeps one byte past "Traces", the list marker, and drops everything after it.
  // Each case reads into a fresh display with no form: a read that returns is a failure, and the
  // error must be an EReadError with exactly the expected message.
  for (const auto& c : cases) {
    Bytes bytes = c.make();
    TDXDraw d(nullptr);
    TByteStream s(bytes.data(), bytes.size());
    try {
      ReadComponent(s, d);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
}

}  // namespace
