/*
 * Keeps the last presented frame, a frame count and a rectangle standing for the output window on
 * the desktop, so desktop points can be mapped into the picture. Present sizes that window:
 * full-screen frames follow the desktop through the desktop cover, and windowed frames set its
 * size at its current origin. HeadlessVideo holds the one shared instance, and
 * HeadlessInstallVideo resets it and makes it the DirectDraw layer's output.
 */
#include "platform/backend/headless/headless_video.h"

#include "platform/win/driver.h"

void THeadlessVideo::Present(const TDDFrame& Frame) {
  last_ = Frame;
  ++frames_;
  int w = 0, h = 0;
  if (Frame.FullScreen) PlatformDriver().DesktopSize(w, h);
  // The size stays 0 x 0 for windowed frames. When Follow returns true, the window covers the
  // desktop; otherwise a windowed frame resizes it and keeps Left and Top, and a full-screen frame
  // leaves it as it was.
  if (cover_.Follow(Frame, TRect{0, 0, w, h}))
    window_ = TRect{0, 0, w, h};
  else if (!Frame.FullScreen)
    window_ = TRect{window_.Left, window_.Top, window_.Left + static_cast<int32_t>(Frame.Width),
                    window_.Top + static_cast<int32_t>(Frame.Height)};
}

TRect THeadlessVideo::PictureRect() const {
  return DDPictureInWindow(window_.Right - window_.Left, window_.Bottom - window_.Top, last_.Width,
                           last_.Height);
}

TPoint THeadlessVideo::DesktopToPicture(int X, int Y) const {
  return DDWindowToPicture(X - window_.Left, Y - window_.Top, window_.Right - window_.Left,
                           window_.Bottom - window_.Top, last_.Width, last_.Height);
}

uint32_t THeadlessVideo::Pixel(uint32_t X, uint32_t Y) const {
  if (X >= last_.Width || Y >= last_.Height) return 0;
  // The pixels are stored row by row, Width to a row; the row index is widened before multiplying.
  return last_.Pixels[static_cast<size_t>(Y) * last_.Width + X];
}

void THeadlessVideo::Reset() {
  last_ = TDDFrame{};
  frames_ = 0;
  window_ = TRect{};
  cover_.Forget();
  // This brings back the standard list and drops whatever SetDisplayModes set.
  modes_ = StandardModes();
}

std::vector<TDDDisplayMode> THeadlessVideo::StandardModes() {
  std::vector<TDDDisplayMode> modes;
  // Four depths times three sizes gives 12 modes, ordered by depth and then by size.
  for (uint32_t bits : {8u, 16u, 24u, 32u})
    for (auto [w, h] : {std::pair{640u, 480u}, {800u, 600u}, {1024u, 768u}})
      modes.push_back({w, h, bits});
  return modes;
}

THeadlessVideo& HeadlessVideo() {
  static THeadlessVideo video;
  return video;
}

THeadlessVideo& HeadlessInstallVideo() {
  THeadlessVideo& v = HeadlessVideo();
  v.Reset();
  DDFaults() = TDDFaults{};
  DDSetVideoOutput(&v);
  return v;
}
