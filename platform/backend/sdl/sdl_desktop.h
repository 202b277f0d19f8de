// Where the desktop is: the bounds of the screen a window is on, as they are
// now. Kept apart from the rest of the backend because on X it talks to the
// X server itself, whose headers take names the other files use.
#pragma once

#include <SDL.h>

// The screen that Window overlaps most (the first screen when it overlaps
// none); false when the bounds cannot be learnt. SDL learns the screens'
// sizes when it starts and, on X, never again, so there the X server is
// asked (through its resize-and-rotate extension): a resolution set since
// shows at once.
bool SdlDesktopBounds(SDL_Window* Window, SDL_Rect& Bounds);
