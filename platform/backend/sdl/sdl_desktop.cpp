/*
 * Finds the bounds of the screen a window is on, as they are now. On X it asks the server: among
 * the active CRTCs it picks the one the window overlaps most, and without any it takes the root
 * window's size. Elsewhere, or when X gives no answer, it uses SDL's bounds for the window's
 * display index.
 */
#include "platform/backend/sdl/sdl_desktop.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#endif

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// The active screens (CRTCs) of the X server, the one Window overlaps most;
// without the extension's screen list, the root window.
bool XDesktopBounds(SDL_Window* Window, SDL_Rect& Bounds) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(Window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  ::Display* d = info.info.x11.display;
  const ::Window root = DefaultRootWindow(d);
  SDL_Rect win;
  SDL_GetWindowPosition(Window, &win.x, &win.y);
  SDL_GetWindowSize(Window, &win.w, &win.h);
  int events = 0, errors = 0, major = 0, minor = 0;
  XRRScreenResources* res = nullptr;
  // Reading the current screens needs version 1.3 or later of the extension; an older server
  // leaves res null, so the loop is skipped and the root window is used.
  if (XRRQueryExtension(d, &events, &errors) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 3)))
    res = XRRGetScreenResourcesCurrent(d, root);
  bool found = false;
  // Starting below zero lets a screen with no overlap still win, so the first active CRTC is taken
  // when the window overlaps none.
  int64_t best = -1;
  for (int i = 0; res && i < res->ncrtc; ++i) {
    XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, res->crtcs[i]);
    if (!c) continue;
    // A CRTC with no mode is switched off.
    if (c->mode != None && c->width > 0 && c->height > 0) {
      const SDL_Rect screen{c->x, c->y, static_cast<int>(c->width), static_cast<int>(c->height)};
      SDL_Rect common;
      const int64_t overlap =
          SDL_IntersectRect(&screen, &win, &common) ? int64_t{common.w} * common.h : 0;
      if (overlap > best) {
        best = overlap;
        Bounds = screen;
        found = true;
      }
    }
    XRRFreeCrtcInfo(c);
  }
  if (res) XRRFreeScreenResources(res);
  if (found) return true;
  ::Window r;
  int x, y;
  unsigned w, h, border, depth;
  if (!XGetGeometry(d, root, &r, &x, &y, &w, &h, &border, &depth)) return false;
  Bounds = SDL_Rect{0, 0, static_cast<int>(w), static_cast<int>(h)};
  return true;
}
#endif

}  // namespace

bool SdlDesktopBounds(SDL_Window* Window, SDL_Rect& Bounds) {
  if (!Window) return false;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (XDesktopBounds(Window, Bounds)) return true;
#endif
  const int display = SDL_GetWindowDisplayIndex(Window);
  return display >= 0 && SDL_GetDisplayBounds(display, &Bounds) == 0;
}
