#include "platform/backend/headless/headless_video.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/backend/headless/headless_core.h"
#include "platform/backend/headless/headless_input.h"
#include "platform/win/user.h"

namespace {

// The game full screen on a desktop that changes size under it: the window
// takes the new desktop at the next frame, the 800 x 600 picture stays whole
// and keeps its aspect (bars where the desktop is of another shape), and a
// click on the desktop lands on the picture by the new scale.
TEST(HeadlessVideo, AFullScreenWindowFollowsTheDesktopAndClicksFollowTheScale) {
  HeadlessInstall(1000);
  THeadlessVideo& video = HeadlessInstallVideo();
  HeadlessInstallInput();
  std::vector<LPARAM> clicks;
  TWindowParams p;
  p.Caption = "game";
  p.Width = 800;
  p.Height = 600;
  HWND wnd = CreateWindowHandle(p, [&](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m == WM_LBUTTONDOWN) clicks.push_back(l);
    return 0;
  });
  SetForegroundWindow(wnd);

  PDirectDraw dd;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, &dd), DD_OK);
  ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE), DD_OK);
  DDSURFACEDESC d;
  d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  d.dwBackBufferCount = 1;
  PDirectDrawSurface primary;
  ASSERT_EQ(dd->CreateSurface(&d, &primary), DD_OK);

  using TClick = std::pair<TPoint, TPoint>;  // on the desktop, on the picture
  struct TStep {
    int Width, Height;  // the desktop
    TRect Picture;      // where the picture lies on it
    std::vector<TClick> Clicks;
  } const steps[] = {
      {1280,
       1024,
       {0, 32, 1280, 992},
       {{{640, 512}, {400, 300}},
        {{0, 32}, {0, 0}},
        {{1279, 991}, {799, 599}},
        // On the bars above and below: the picture's edge.
        {{640, 5}, {400, 0}},
        {{100, 1020}, {62, 599}}}},
      // Set smaller: the ship's row and the lower panel stay on the screen.
      {1024,
       768,
       {0, 0, 1024, 768},
       {{{512, 384}, {400, 300}}, {{1023, 767}, {799, 599}}, {{128, 96}, {100, 75}}}},
      // And back: the picture is as it was at start.
      {1280, 1024, {0, 32, 1280, 992}, {{{640, 512}, {400, 300}}, {{1279, 991}, {799, 599}}}},
      // A wide desktop: bars at the sides.
      {1920,
       1080,
       {240, 0, 1680, 1080},
       {{{960, 540}, {400, 300}}, {{240, 0}, {0, 0}}, {{1900, 1079}, {799, 599}}}},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(testing::Message() << s.Width << " x " << s.Height);
    HeadlessSetDesktopSize(s.Width, s.Height);
    ASSERT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_EQ(video.Window(), (TRect{0, 0, s.Width, s.Height}));
    EXPECT_EQ(video.PictureRect(), s.Picture);
    for (const auto& [on, at] : s.Clicks) {
      clicks.clear();
      HeadlessDesktopClick(on.X, on.Y);
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      ASSERT_EQ(clicks.size(), 1u);
      EXPECT_EQ(clicks[0], MAKELPARAM(at.X, at.Y)) << on.X << ", " << on.Y;
    }
  }

  // A windowed device's window is as large as its picture, whatever the
  // desktop; full screen again, it covers the desktop again.
  ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  ASSERT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(video.Window(), (TRect{0, 0, 800, 600}));
  ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE), DD_OK);
  ASSERT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(video.Window(), (TRect{0, 0, 1920, 1080}));

  DDSetVideoOutput(nullptr);
  DestroyWindow(wnd);
  HeadlessSetDesktopSize(1024, 768);
  HeadlessUninstall();
}

}  // namespace
