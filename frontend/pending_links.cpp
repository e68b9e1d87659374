// Stand-ins for the entry points the front end calls in modules that are
// not in the program yet. Each block is replaced when the module named
// above it lands: delete the block and the real functions take over. Each
// stand-in does the least the callers rely on.
#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "frontend/consolehw.h"
#include "frontend/platform.h"

extern int Fullscreen;

// ---------------------------------------------------------------------------
// SDL display back end (frontend/sdlscreen): replaced when it lands.

SDL_Surface* ScreenSurface = nullptr;

int ScreenSetMode() {
  Fullscreen = 1;
  ScreenSurface = SDL_SetVideoMode(640, 480, 16, PlatformVideoFlags());
  if (!ScreenSurface) {
    std::fprintf(stderr, "Unable to set video mode: %s\n", SDL_GetError());
    return 0;
  }
  SDL_FillRect(ScreenSurface, nullptr, SDL_MapRGB(ScreenSurface->format, 0, 0, 0));
  SDL_UpdateRect(ScreenSurface, 0, 0, 0, 0);
  return 1;
}

void ScreenSurfaceFree() {
  if (ScreenSurface) SDL_FreeSurface(ScreenSurface);
}

int SdlStartUp(int, char**) {
  if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) < 0) {
    std::fprintf(stderr, "Unable to initialise SDL: %s\n", SDL_GetError());
    return 0;
  }
  std::atexit(SDL_Quit);
  SDL_ShowCursor(SDL_DISABLE);
  int result = ScreenSetMode();
  SDL_JoystickEventState(SDL_ENABLE);
  SDL_JoystickOpen(0);
  ConsoleLine(Gp2xInstallMmuHack() == 0 ? "patched mmu successfully\n" : "failed to patch the mmu\n");
  return result;
}

void SdlShutDown() { SDL_CloseAudio(); }
