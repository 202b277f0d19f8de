// The test backend's video output: it keeps every presented frame's picture
// (the last one in full) and offers a display-mode list the test chooses.
// It also stands in for the SDL output's window on the desktop (the one of
// HeadlessSetDesktopSize): where the window is, where the picture lies in
// it, and which point of the picture the pointer is over.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ddraw/ddraw_seam.h"

class THeadlessVideo : public IDDVideoOutput {
 public:
  void Present(const TDDFrame& Frame) override;
  std::vector<TDDDisplayMode> DisplayModes() const override { return modes_; }

  // The picture of the last presented frame.
  const TDDFrame& LastFrame() const { return last_; }
  int FrameCount() const { return frames_; }
  // 0x00RRGGBB of the last frame at (X, Y); 0 outside.
  uint32_t Pixel(uint32_t X, uint32_t Y) const;
  void SetDisplayModes(std::vector<TDDDisplayMode> Modes) { modes_ = std::move(Modes); }
  void Reset();

  // The window on the desktop: as large as a windowed frame, or, for
  // full-screen frames, over the whole desktop, following it when it
  // changes size (TDDDesktopCover), as the SDL output's does.
  const TRect& Window() const { return window_; }
  // Where the last frame's picture lies in the window, in the window's
  // coordinates.
  TRect PictureRect() const;
  // The point of the last frame's picture under (X, Y) of the desktop, as
  // SDL maps the pointer over the window.
  TPoint DesktopToPicture(int X, int Y) const;

 private:
  TDDFrame last_;
  int frames_ = 0;
  std::vector<TDDDisplayMode> modes_ = StandardModes();
  TRect window_;
  TDDDesktopCover cover_;
  static std::vector<TDDDisplayMode> StandardModes();
};

// Installs a fresh headless video output as the layer's output and returns
// it; also clears the layer's fault counters.
THeadlessVideo& HeadlessInstallVideo();
THeadlessVideo& HeadlessVideo();
