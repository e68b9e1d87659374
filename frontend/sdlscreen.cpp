#include "frontend/sdlscreen.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "frontend/consolehw.h"
#include "frontend/platform.h"

SDL_Surface* ScreenSurface = nullptr;
SDL_Surface* BitmapBuffer = nullptr;

int LineMap[1024];
int WindowedResolution = 3;
int FullscreenResolution = 1;
int ScaleLineOffset = 16;
int EmulateCrtGraphics = 1;
int EmulateCrtTeletext = 0;

// What ScreenBlitLine saw last: a change of any of these clears the screen.
// They start so that the first line after start-up clears it.
static int SeenCrtGraphics = 0;
static int SeenCrtTeletext = 0;
static int SeenTeletextFlag = 1;
static int SeenPixelOffset = 0;

// The screen pixel of each buffer pixel value: the buffer's palette in the
// screen's 16-bit format, rebuilt whenever either changes.
static Uint16 ScreenPixel[256];
// The same for two neighbouring pixels at once: indexed by the two buffer
// bytes read as one 16-bit word, holding the two screen pixels in memory
// order. A picture uses a handful of pixel values, so the entries in use
// stay within a few cache lines.
static uint32_t ScreenPixelPair[256 * 256];
// The screen rows written since the last update (none when first > last).
static int ChangedFirstRow = ScreenHeight;
static int ChangedLastRow = -1;
static int UpdateCount = 0;

static void BuildScreenPixels() {
  if (!BitmapBuffer || !ScreenSurface || !BitmapBuffer->format->palette) return;
  const SDL_Palette* palette = BitmapBuffer->format->palette;
  for (int i = 0; i < 256; ++i) {
    const SDL_Color c = i < palette->ncolors ? palette->colors[i] : SDL_Color{0, 0, 0, 0};
    ScreenPixel[i] = static_cast<Uint16>(SDL_MapRGB(ScreenSurface->format, c.r, c.g, c.b));
  }
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const unsigned char bytes[2] = {static_cast<unsigned char>(first), static_cast<unsigned char>(second)};
      const Uint16 pixels[2] = {ScreenPixel[first], ScreenPixel[second]};
      uint16_t index;
      std::memcpy(&index, bytes, 2);
      std::memcpy(&ScreenPixelPair[index], pixels, 4);
    }
  }
}

void LineMapBuild() {
  for (int i = 0; i < 1024; ++i) LineMap[i] = static_cast<int>(i * 0.94);
}

int LineMapLookup(int i) {
  if (i < 0 || i >= 1024) return 0;
  return LineMap[i];
}

int SdlStartUp(int, char**) {
  if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) < 0) {
    std::fprintf(stderr, "Unable to initialise SDL: %s\n", SDL_GetError());
    return 0;
  }
  std::atexit(SDL_Quit);
  SDL_ShowCursor(SDL_DISABLE);
  BitmapBuffer = SDL_CreateRGBSurface(SDL_HWSURFACE, BitmapBufferWidth, BitmapBufferHeight, 8, 0, 0, 0, 0);
  if (!BitmapBuffer) {
    std::fprintf(stderr, "Unable to create a bitmap buffer: %s\n", SDL_GetError());
    return 0;
  }
  LineMapBuild();
  int result = ScreenSetMode();
  unsigned char scratch[256];
  ScreenSetPalette(scratch, 0);
  SDL_JoystickEventState(SDL_ENABLE);
  SDL_JoystickOpen(0);
  ConsoleLine(Gp2xInstallMmuHack() == 0 ? "patched mmu successfully\n" : "failed to patch the mmu\n");
  return result;
}

int ScreenSetMode() {
  Fullscreen = 1;
  // The console's SDL scales a 640 x 480 full-screen mode to its own
  // display. On a desktop the same picture is a 640 x 480 window: taking
  // over the whole desktop for it is not wanted, so the platform layer asks
  // for SDL_FULLSCREEN only on the console. The hardware surface and
  // palette are asked for everywhere.
  ScreenSurface = SDL_SetVideoMode(ScreenWidth, ScreenHeight, 16, PlatformVideoFlags());
  if (!ScreenSurface) {
    std::fprintf(stderr, "Unable to set video mode: %s\n", SDL_GetError());
    return 0;
  }
  if (BitmapBuffer && BitmapBuffer->format->palette) {
    SDL_Palette* palette = BitmapBuffer->format->palette;
    SDL_SetColors(ScreenSurface, palette->colors, 0, palette->ncolors - 1);
  }
  BuildScreenPixels();
  ChangedFirstRow = ScreenHeight;
  ChangedLastRow = -1;
  SDL_FillRect(ScreenSurface, nullptr, 0);
  SDL_UpdateRect(ScreenSurface, 0, 0, 0, 0);
  return 1;
}

// Sets `count` entries from `first` on the buffer, then on the screen.
static void SetBothPalettes(SDL_Color* colours, int first, int count) {
  if (BitmapBuffer) SDL_SetColors(BitmapBuffer, colours, first, count);
  SDL_SetColors(ScreenSurface, colours, first, count);
}

void ScreenSetPalette(unsigned char* table, int monitorType) {
  for (int i = 0; i < 8; ++i) table[i] = static_cast<unsigned char>(i);
  if (!ScreenSurface) {
    std::fprintf(stderr, "Trying to read palette before window is opened!\nYou will need to fix this..");
    std::exit(1);
  }
  SDL_Color colours[8];
  for (int i = 0; i < 8; ++i) {
    float r = 255.0f * (i & 1);
    float g = 255.0f * ((i >> 1) & 1);
    float b = 255.0f * ((i >> 2) & 1);
    if (monitorType != 0) {
      float lum = static_cast<float>(r * 0.299 + g * 0.587 + b * 0.114);
      if (monitorType == 2) {         // amber
        r = lum;
        g = 0.8f * lum;
        b = 0.1f * lum;
      } else if (monitorType == 3) {  // green
        r = 0.2f * lum;
        g = 0.9f * lum;
        b = 0.1f * lum;
      } else {                        // grey
        r = g = b = lum;
      }
    }
    colours[i].r = static_cast<Uint8>(static_cast<int>(r));
    colours[i].g = static_cast<Uint8>(static_cast<int>(g));
    colours[i].b = static_cast<Uint8>(static_cast<int>(b));
    colours[i].unused = 0;
  }
  SetBothPalettes(colours, 0, 8);
  SDL_Color lamps[4] = {{127, 0, 0, 0}, {255, 0, 0, 0}, {0, 127, 0, 0}, {0, 255, 0, 0}};
  SetBothPalettes(lamps, 64, 4);
  SDL_Color greys[4] = {{191, 191, 191, 0}, {127, 127, 127, 0}, {254, 254, 254, 0}, {171, 171, 171, 0}};
  SetBothPalettes(greys, 68, 4);
  BuildScreenPixels();
}

static int ClampLine(int line) {
  if (line < 0) return 0;
  if (line >= BitmapBuffer->h) return BitmapBuffer->h - 1;
  return line;
}

unsigned char* GetSDLScreenLinePtr(int line) {
  if (!BitmapBuffer) {
    std::printf("ASKED TO RENDER SCANLINE BEFORE BUFFER CREATED.\n");
    std::fflush(stdout);
    std::exit(11);
  }
  return static_cast<unsigned char*>(BitmapBuffer->pixels) + ClampLine(line) * BitmapBuffer->pitch;
}

bool ScreenLineSpanInside(int line, long offset, long length) {
  if (!BitmapBuffer || length < 0) return false;
  long start = static_cast<long>(ClampLine(line)) * BitmapBuffer->pitch + offset;
  long size = static_cast<long>(BitmapBuffer->h) * BitmapBuffer->pitch;
  return start >= 0 && start <= size && length <= size - start;
}

void ScreenFillBlack() {
  if (!ScreenSurface) return;
  SDL_FillRect(ScreenSurface, nullptr, 0);
  SDL_UpdateRect(ScreenSurface, 0, 0, 0, 0);
  ++UpdateCount;
  ChangedFirstRow = ScreenHeight;
  ChangedLastRow = -1;
}

// One line of buffer pixels in the screen's format: two pixels per step,
// through the table of pixel pairs.
static void ConvertPixels(const Uint8* from, Uint16* to, int count) {
  int x = 0;
  for (; x + 2 <= count; x += 2) {
    uint16_t two;
    std::memcpy(&two, from + x, 2);
    std::memcpy(to + x, &ScreenPixelPair[two], 4);
  }
  if (x < count) to[x] = ScreenPixel[from[x]];
}

// Copies buffer line `line` (columns 0 up to the screen's width) to screen
// row `row`, converting each pixel through ScreenPixel; rows outside the
// screen are left alone. The row is shown at the frame's update.
static void CopyLineToRow(int line, int row) {
  if (row < 0 || row >= ScreenSurface->h || line < 0 || line >= BitmapBuffer->h) return;
  const int width = ScreenSurface->w < BitmapBuffer->w ? ScreenSurface->w : BitmapBuffer->w;
  if (ScreenSurface->format->BytesPerPixel == 2) {
    const bool locked = SDL_MUSTLOCK(ScreenSurface) && SDL_LockSurface(ScreenSurface) == 0;
    const Uint8* from = static_cast<const Uint8*>(BitmapBuffer->pixels) + line * BitmapBuffer->pitch;
    Uint16* to = reinterpret_cast<Uint16*>(static_cast<Uint8*>(ScreenSurface->pixels) + row * ScreenSurface->pitch);
    ConvertPixels(from, to, width);
    if (locked) SDL_UnlockSurface(ScreenSurface);
  } else {
    // Any other screen depth: SDL's own conversion.
    SDL_Rect source = {0, static_cast<Sint16>(line), static_cast<Uint16>(width), 1};
    SDL_Rect target = {0, static_cast<Sint16>(row), 0, 0};
    SDL_UpperBlit(BitmapBuffer, &source, ScreenSurface, &target);
  }
  if (row < ChangedFirstRow) ChangedFirstRow = row;
  if (row > ChangedLastRow) ChangedLastRow = row;
}

void ScreenUpdateChangedRows() {
  if (!ScreenSurface || ChangedFirstRow > ChangedLastRow) return;
  SDL_UpdateRect(ScreenSurface, 0, ChangedFirstRow, ScreenSurface->w, ChangedLastRow - ChangedFirstRow + 1);
  ++UpdateCount;
  ChangedFirstRow = ScreenHeight;
  ChangedLastRow = -1;
}

int ScreenUpdatesMade() { return UpdateCount; }

void ScreenBlitLine(int line, int teletextFlag, int pixelOffset) {
  if (EmulateCrtGraphics != SeenCrtGraphics) {
    ScreenFillBlack();
    SeenCrtGraphics = EmulateCrtGraphics;
  }
  if (EmulateCrtTeletext != SeenCrtTeletext) {
    ScreenFillBlack();
    SeenCrtTeletext = EmulateCrtTeletext;
  }
  if (!(SDL_GetAppState() & SDL_APPACTIVE)) return;
  if (teletextFlag != SeenTeletextFlag || pixelOffset != SeenPixelOffset) {
    ScreenFillBlack();
    SeenTeletextFlag = teletextFlag;
    SeenPixelOffset = pixelOffset;
  }
  if (!BitmapBuffer || !ScreenSurface) return;
  const int mode = Fullscreen ? FullscreenResolution : WindowedResolution;

  if (teletextFlag == 0) {
    if (line < 32 || line > 287) return;
    const int row = line - 32;
    int d;
    bool doubled;
    switch (mode) {
      case 0: d = 2 * row; doubled = true; break;
      case 1: d = LineMap[2 * row]; doubled = true; break;
      case 2: d = 2 * row - ScaleLineOffset; doubled = true; break;
      case 3: d = LineMap[row + 1]; doubled = true; break;
      case 4: d = row - ScaleLineOffset / 2; doubled = false; break;
      default: d = row; doubled = false; break;
    }
    if (d < 0) return;
    CopyLineToRow(line, d);
    // Without CRT emulation the row below repeats the line; with it that
    // row stays black, the gap between a CRT's scan lines.
    if (doubled && EmulateCrtGraphics == 0) CopyLineToRow(line, d + 1);
    return;
  }

  if (line < 0 || line > 511) return;
  const int d = (mode >= 1 && mode <= 4) ? LineMap[line] : line;
  if (EmulateCrtTeletext && (line & 1) == 0 && mode != 3 && mode != 4 && mode != 5) return;
  CopyLineToRow(line, d);
}

void ScreenSurfaceFree() {
  if (ScreenSurface) SDL_FreeSurface(ScreenSurface);
}

void SdlShutDown() {
  SDL_CloseAudio();
  if (BitmapBuffer) SDL_FreeSurface(BitmapBuffer);
  BitmapBuffer = nullptr;
}

void IndicatorBoxDraw(int, int y) {
  if (!BitmapBuffer) return;
  SDL_Rect box = {570, static_cast<Sint16>(y), 70, 16};
  SDL_FillRect(BitmapBuffer, &box, SDL_MapRGB(BitmapBuffer->format, 191, 191, 191));
}

void WindowCaptionSet(const char* title) {
  SDL_WM_SetCaption(title, nullptr);
}
