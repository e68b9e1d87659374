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

// ---------------------------------------------------------------------------
// Key names, button-to-key map and key table (frontend/keys): replaced when
// they land. Only the built-in map's keys and PAUSE (the BREAK key).

namespace {
struct PendingKey {
  int code, row, column;
  const char* name;
};
const PendingKey PendingKeys[] = {
    {122, 6, 1, "z"},     {120, 4, 2, "x"},      {39, 4, 8, "QUOTE"}, {47, 6, 8, "SLASH"},
    {32, 6, 2, "SPACE"},  {13, 4, 9, "RETURN"},  {110, 5, 5, "n"},    {121, 4, 4, "y"},
    {291, 2, 0, "F0"},    {19, -2, -2, "PAUSE"},
};
struct PendingButton {
  const char* name;
  int button, key;
};
PendingButton PendingButtonMap[9] = {
    {"LEFT", 2, 122}, {"RIGHT", 6, 120}, {"UP", 0, 39}, {"DOWN", 4, 47}, {"A", 12, 32},
    {"B", 13, 13},    {"X", 15, 110},    {"Y", 14, 121}, {"SELECT", 9, 291},
};
}  // namespace

int ButtonMapLookup(int button) {
  for (const PendingButton& b : PendingButtonMap)
    if (b.button == button) return b.key;
  return button;
}

int HostKeyToMatrix(int key, int* column, int* row) {
  *column = *row = -1;
  for (const PendingKey& k : PendingKeys)
    if (k.code == key) {
      *column = k.column;
      *row = k.row;
      break;
    }
  return 1;
}

const char* HostKeyName(int key) {
  for (const PendingKey& k : PendingKeys)
    if (k.code == key) return k.name;
  return "UNKNOWN";
}

void KeymapParseFile(FILE* file) {
  char line[512];
  while (std::fgets(line, sizeof line, file)) {
    line[std::strcspn(line, "\n")] = 0;
    line[std::strcspn(line, "\r")] = 0;
    char* equals = std::strchr(line, '=');
    if (line[0] == '#' || !equals) continue;
    *equals = 0;
    int key = -1;
    for (const PendingKey& k : PendingKeys)
      if (std::strcmp(k.name, equals + 1) == 0) key = k.code;
    for (PendingButton& b : PendingButtonMap)
      if (std::strcmp(b.name, line) == 0) b.key = key;
  }
}

// ---------------------------------------------------------------------------
// SDL audio output (frontend/sdlaudio): replaced when it lands.

int WantLowLatencySound = 0;

// ---------------------------------------------------------------------------
// Controllers reset by BREAK: 1770 (peripherals/disc1770), SCSI and SASI
// (peripherals/scsi, sasi), teletext adapter (peripherals/teletext), Z80
// (tube/z80): each replaced when its module lands.

void Disc1770ResetController() {}
void ScsiOpenImages() {}
void SasiOpenImage() {}
void TeletextAdapterOpenChannel() {}
int Z80Running = 0;
