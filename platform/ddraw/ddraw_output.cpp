#include <algorithm>
#include <cmath>

#include "platform/ddraw/ddraw_seam.h"

namespace {

// The picture's place and its scale (window pixels per picture pixel), by
// SDL's arithmetic: single-precision ratios, the scaled side cut to whole
// pixels, the bars split with the odd pixel after the picture.
TRect PictureRect(int W, int H, uint32_t PW, uint32_t PH, float& Scale) {
  Scale = 1;
  if (W <= 0 || H <= 0 || !PW || !PH) return TRect{0, 0, std::max(W, 0), std::max(H, 0)};
  const float want = static_cast<float>(PW) / static_cast<float>(PH);
  const float real = static_cast<float>(W) / static_cast<float>(H);
  if (std::fabs(want - real) < 0.0001f) {
    Scale = static_cast<float>(W) / static_cast<float>(PW);
    return TRect{0, 0, W, H};
  }
  if (want > real) {
    Scale = static_cast<float>(W) / static_cast<float>(PW);
    const int h = static_cast<int>(std::floor(static_cast<float>(PH) * Scale));
    const int y = (H - h) / 2;
    return TRect{0, y, W, y + h};
  }
  Scale = static_cast<float>(H) / static_cast<float>(PH);
  const int w = static_cast<int>(std::floor(static_cast<float>(PW) * Scale));
  const int x = (W - w) / 2;
  return TRect{x, 0, x + w, H};
}

}  // namespace

TRect DDPictureInWindow(int WindowW, int WindowH, uint32_t PictureW, uint32_t PictureH) {
  float scale;
  return PictureRect(WindowW, WindowH, PictureW, PictureH, scale);
}

TPoint DDWindowToPicture(int X, int Y, int WindowW, int WindowH, uint32_t PictureW,
                         uint32_t PictureH) {
  if (!PictureW || !PictureH) return TPoint{X, Y};
  float scale;
  const TRect r = PictureRect(WindowW, WindowH, PictureW, PictureH, scale);
  auto map = [scale](int V, int Origin, uint32_t Size) {
    const int v = static_cast<int>(static_cast<float>(V - Origin) / scale);
    return std::clamp(v, 0, static_cast<int>(Size) - 1);
  };
  return TPoint{map(X, r.Left, PictureW), map(Y, r.Top, PictureH)};
}

bool TDDDesktopCover::Follow(const TDDFrame& Frame, const TRect& Desktop) {
  if (!Frame.FullScreen) {
    covered_ = false;  // the window is the program's own until full screen again
    return false;
  }
  if (covered_ && desktop_ == Desktop) return false;
  covered_ = true;
  desktop_ = Desktop;
  return true;
}
