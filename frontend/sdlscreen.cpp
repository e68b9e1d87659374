#include "frontend/sdlscreen.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "core/log.h"
#include "frontend/consolehw.h"
#include "frontend/platform.h"
#include "video_sound/pixelcopy.h"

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
static unsigned ColourSerial = 1;
// The same for two neighbouring pixels at once: indexed by the two buffer
// bytes read as one 16-bit word, holding the two screen pixels in memory
// order. A picture uses a handful of pixel values, so the entries in use
// stay within a few cache lines.
static uint32_t ScreenPixelPair[256 * 256];
// The screen rows written since the last update (none when first > last).
static int ChangedFirstRow = ScreenHeight;
static int ChangedLastRow = -1;
static int UpdateCount = 0;

// Locks the screen for the copies when SDL needs it; Unlock undoes it.
static bool LockScreen() { return SDL_MUSTLOCK(ScreenSurface) && SDL_LockSurface(ScreenSurface) == 0; }
static void UnlockScreen(bool locked) {
  if (locked) SDL_UnlockSurface(ScreenSurface);
}

// The twin: one screen pixel for each buffer pixel, in the buffer's own
// layout, and for each buffer line what the twin knows of columns 0-639
// (the columns a copy takes) since the last hand-over.
namespace {

constexpr int TwinColumns = ScreenWidth;

struct TwinLine {
  unsigned generation;  // the hand-over period the rest is about; stale otherwise
  bool spoiled;         // written in a way the twin could not follow
  short knownFrom, knownTo;  // the columns whose pixels the twin knows
  short runFrom, runTo;      // among them those held in the twin; the others are black
};

// For each line the twin holds whole with a run that begins and ends on a
// pixel pair, the run in words (pixel pairs), for the frame's copy; any
// other way of writing the line clears it (generation 0).
struct TwinWords {
  unsigned generation;
  short before;  // words before the run
  short run;     // words of the run
};

std::vector<Uint16> TwinPixels;
std::vector<TwinWords> TwinWordRuns;
long TwinPitch = 0;
// BitmapBuffer's pixels, and the lines from the first on which a bitmap
// line may take the short way (ScreenBitmapLine).
unsigned char* TwinBufferPixels = nullptr;
int TwinFastLines = 0;
std::vector<TwinLine> TwinLines;
unsigned TwinGeneration = 1;

// For each buffer line that ScreenBitmapLine made the short way, the
// pixels that call handed out to be written (`drawn`), until anything else
// writes the line (a fill, a conversion, a run, a text line, another kind
// of bitmap line) or the screen's colours change: all of those set it to
// NotKept. While it stands, the line and its twin hold just what the
// bitmap line's caller wrote then, so ScreenBitmapLineKept can hand the
// line over again as it stands.
constexpr short NotKept = -1;
std::vector<short> KeptBitmapLines;

Uint16* TwinAt(int line, int column) { return TwinPixels.data() + line * TwinPitch + column; }

// Forgets what the twin knew; 0 is never a generation (it marks a record
// that holds nothing).
void TwinNextGeneration() {
  if (++TwinGeneration == 0) ++TwinGeneration;
}

// Columns [from, to) of `line` become known; false when they cannot join
// what is known (not touching it), which spoils the line until the next
// hand-over.
bool TwinJoin(TwinLine& t, int from, int to) {
  if (t.generation != TwinGeneration) {
    t = TwinLine{TwinGeneration, false, static_cast<short>(from), static_cast<short>(to),
                 static_cast<short>(from), static_cast<short>(from)};
    return true;
  }
  if (t.spoiled) return false;
  if (to < t.knownFrom || from > t.knownTo) {
    t.spoiled = true;
    return false;
  }
  t.knownFrom = static_cast<short>(std::min<int>(t.knownFrom, from));
  t.knownTo = static_cast<short>(std::max<int>(t.knownTo, to));
  return true;
}

// Columns [from, to) are about to hold pixels in the twin: the run grows
// to take them in, the black columns it passes over written out.
void TwinWiden(int line, TwinLine& t, int from, int to) {
  if (t.runFrom == t.runTo) {
    t.runFrom = static_cast<short>(from);
    t.runTo = static_cast<short>(to);
    return;
  }
  if (from > t.runTo) std::fill(TwinAt(line, t.runTo), TwinAt(line, from), ScreenPixel[0]);
  if (to < t.runFrom) std::fill(TwinAt(line, to), TwinAt(line, t.runFrom), ScreenPixel[0]);
  t.runFrom = static_cast<short>(std::min<int>(t.runFrom, from));
  t.runTo = static_cast<short>(std::max<int>(t.runTo, to));
}

enum class TwinWrite { Pixels, Fill, Convert };

// What one write does to columns [from, to) of one line (within the
// copied width), as the write's kind has them.
void TwinNotePiece(int line, int from, int to, TwinWrite kind, unsigned char colour) {
  TwinWordRuns[line].generation = 0;
  TwinLine& t = TwinLines[line];
  if (!TwinJoin(t, from, to)) return;
  if (kind == TwinWrite::Fill && colour == 0) {
    // Black: the run shrinks where the fill covers its end, and is written
    // black where the fill lies within it.
    if (from <= t.runFrom && to >= t.runTo) {
      t.runTo = t.runFrom;
    } else if (from <= t.runFrom && to > t.runFrom) {
      t.runFrom = static_cast<short>(to);
    } else if (to >= t.runTo && from < t.runTo) {
      t.runTo = static_cast<short>(from);
    } else if (from > t.runFrom && to < t.runTo) {
      std::fill(TwinAt(line, from), TwinAt(line, to), ScreenPixel[0]);
    }
    return;
  }
  TwinWiden(line, t, from, to);
  if (kind == TwinWrite::Fill) {
    std::fill(TwinAt(line, from), TwinAt(line, to), ScreenPixel[colour]);
  } else if (kind == TwinWrite::Convert) {
    const Uint8* pixels = static_cast<const Uint8*>(BitmapBuffer->pixels) + line * TwinPitch;
    for (int x = from; x < to; ++x) *TwinAt(line, x) = ScreenPixel[pixels[x]];
  }
}

// A run given as a line and a column from its start (which may lie beyond
// the line, as a line's pixel offset can) and a length, as its first line,
// column and end column: false when it lies outside the buffer.
bool TwinPlace(int& line, long& column, long length) {
  if (TwinPixels.empty() || length <= 0 || line < 0 || column < 0) return false;
  if (column >= TwinPitch) {
    line += static_cast<int>(column / TwinPitch);
    column %= TwinPitch;
  }
  return line < static_cast<int>(TwinLines.size());
}

// One write of the buffer, line by line.
void TwinNote(int line, long column, long length, TwinWrite kind, unsigned char colour) {
  if (!TwinPlace(line, column, length)) return;
  for (long end = column + length; end > 0 && line < static_cast<int>(TwinLines.size()); ++line, end -= TwinPitch) {
    // Columns 640-799 too, which the twin does not hold.
    KeptBitmapLines[line] = NotKept;
    const int to = static_cast<int>(std::min<long>(end, TwinColumns));
    if (column < to) TwinNotePiece(line, static_cast<int>(column), to, kind, colour);
    column = 0;
  }
}

// Makes the twin match the buffer's size (none without a buffer) and
// forgets what it knew.
void TwinAllocate() {
  TwinBufferPixels = nullptr;
  TwinFastLines = 0;
  if (!BitmapBuffer) {
    TwinPixels.clear();
    TwinLines.clear();
    TwinWordRuns.clear();
    KeptBitmapLines.clear();
    TwinPitch = 0;
  } else {
    TwinPitch = BitmapBuffer->pitch;
    TwinPixels.assign(static_cast<size_t>(TwinPitch) * BitmapBuffer->h, 0);
    TwinLines.assign(static_cast<size_t>(BitmapBuffer->h), TwinLine{});
    TwinWordRuns.assign(static_cast<size_t>(BitmapBuffer->h), TwinWords{});
    KeptBitmapLines.assign(static_cast<size_t>(BitmapBuffer->h), NotKept);
    TwinBufferPixels = static_cast<unsigned char*>(BitmapBuffer->pixels);
    if (TwinPitch == BitmapBufferWidth && WordAligned(TwinBufferPixels, TwinPixels.data())) {
      const long size = static_cast<long>(BitmapBuffer->h) * TwinPitch;
      while (TwinFastLines < BitmapBuffer->h && TwinFastLines * TwinPitch + RenderedLineSpan <= size) ++TwinFastLines;
    }
  }
  TwinNextGeneration();
}

}  // namespace

Uint16* ScreenTwinRun(int line, long column, long length) {
  if (!TwinPlace(line, column, length)) return nullptr;
  if (column + length > TwinPitch) {
    // Across a line end: those lines are converted at the copy.
    for (long end = column + length; end > 0 && line < static_cast<int>(TwinLines.size()); ++line, end -= TwinPitch) {
      TwinLines[line].generation = TwinGeneration;
      TwinLines[line].spoiled = true;
      TwinWordRuns[line].generation = 0;
      KeptBitmapLines[line] = NotKept;
    }
    return nullptr;
  }
  KeptBitmapLines[line] = NotKept;
  const int to = static_cast<int>(std::min<long>(column + length, TwinColumns));
  if (column < to) TwinNotePiece(line, static_cast<int>(column), to, TwinWrite::Pixels, 0);
  return TwinAt(line, static_cast<int>(column));
}

// ScreenTwinLine within one line: the line is known whole at once, black
// but for the run. The caller sets the line's entry in KeptBitmapLines.
__attribute__((always_inline)) static inline Uint16* TwinWholeLine(int line, int from, int width) {
  const int runFrom = std::min(from, TwinColumns);
  const int runTo = std::min(from + width, TwinColumns);
  TwinLines[line] = TwinLine{TwinGeneration, false, 0, static_cast<short>(TwinColumns), static_cast<short>(runFrom),
                             static_cast<short>(runTo)};
  TwinWordRuns[line] = ((runFrom | runTo) & 1) == 0
                           ? TwinWords{TwinGeneration, static_cast<short>(runFrom / 2), static_cast<short>((runTo - runFrom) / 2)}
                           : TwinWords{0, 0, 0};
  return TwinAt(line, from);
}

Uint16* ScreenTwinLine(int line, int from, int width) {
  if (TwinPixels.empty() || line < 0 || line >= static_cast<int>(TwinLines.size())) return nullptr;
  KeptBitmapLines[line] = NotKept;
  if (from < 0 || width < 0 || from + width > TwinPitch) {
    // Not within the line: the general way, left to right.
    ScreenTwinFill(line, 0, from, 0);
    Uint16* run = ScreenTwinRun(line, from, width);
    ScreenTwinFill(line, from + width, TwinPitch - from - width, 0);
    return run;
  }
  return TwinWholeLine(line, from, width);
}

// ScreenBitmapLine in general.
__attribute__((noinline)) static PictureSpan BitmapLineAnyWay(int line, long offset, int drawn) {
  // As GetSDLScreenLinePtr and ScreenLineSpanInside have it: the line
  // clamped to the buffer, the widest rendered line inside it.
  line = ScreenClampLine(line);
  const long start = static_cast<long>(line) * BitmapBuffer->pitch + offset;
  const long size = static_cast<long>(BitmapBuffer->h) * BitmapBuffer->pitch;
  if (start < 0 || start > size || RenderedLineSpan > size - start) return PictureSpan{nullptr, nullptr};
  unsigned char* pixels = static_cast<unsigned char*>(BitmapBuffer->pixels) + start;
  if (drawn < 0) drawn = 0;
  if (drawn < BitmapBufferWidth) FillBytes(pixels + drawn, 0, BitmapBufferWidth - drawn);
  if (TwinPixels.empty()) return PictureSpan{pixels, nullptr};
  // The whole line at once, where the run stays within it.
  if (offset == 0 && drawn <= TwinPitch) {
    KeptBitmapLines[line] = NotKept;
    return PictureSpan{pixels, TwinWholeLine(line, 0, drawn)};
  }
  // Reaching into the next line: left to right, so the twin learns each
  // line in one piece (the pixels before the offset were cleared with the
  // line above).
  Uint16* screen = ScreenTwinRun(line, offset, drawn);
  if (drawn < BitmapBufferWidth) ScreenTwinFill(line, offset + drawn, BitmapBufferWidth - drawn, 0);
  return PictureSpan{pixels, screen};
}

PictureSpan ScreenBitmapLine(int line, long offset, int drawn) {
  // The usual line takes a short way: from the start of a buffer line in
  // the range where the widest rendered line fits (TwinFastLines, 0 when
  // the buffer or its twin is not on the word grid), a run of whole words
  // within the line, so the rest of it is cleared a word at a time and the
  // twin learns the whole line at once.
  if (offset == 0 && static_cast<unsigned>(line) < static_cast<unsigned>(TwinFastLines) &&
      static_cast<unsigned>(drawn) <= static_cast<unsigned>(BitmapBufferWidth) && (drawn & 3) == 0 &&
      BitmapBuffer->pixels == TwinBufferPixels) {
    unsigned char* pixels = TwinBufferPixels + line * TwinPitch;
    FillPixelWords(reinterpret_cast<PixelWord*>(pixels + drawn), 0, (BitmapBufferWidth - drawn) / 4);
    KeptBitmapLines[line] = static_cast<short>(drawn);
    return PictureSpan{pixels, TwinWholeLine(line, 0, drawn)};
  }
  return BitmapLineAnyWay(line, offset, drawn);
}

bool ScreenBitmapLineKept(int line, long offset, int drawn) {
  // Only a line the short way made, asked for again as it was made: the
  // same place and the same `drawn`, with nothing written on it since.
  if (offset != 0 || static_cast<unsigned>(line) >= static_cast<unsigned>(TwinFastLines) || drawn < 0 ||
      BitmapBuffer->pixels != TwinBufferPixels || KeptBitmapLines[line] != drawn)
    return false;
  // Nothing has written the line since, so its records are as that call
  // left them (the whole line known, its run from column 0) but for the
  // hand-over they are about: now this one.
  TwinLines[line].generation = TwinGeneration;
  TwinWordRuns[line].generation = TwinGeneration;
  return true;
}

PictureSpan ScreenTextLine(int line, int from, int width) {
  line = ScreenClampLine(line);
  unsigned char* pixels = static_cast<unsigned char*>(BitmapBuffer->pixels) + line * BitmapBuffer->pitch;
  FillBytes(pixels, 0, from);
  FillBytes(pixels + from + width, 0, BitmapBufferWidth - from - width);
  if (TwinPixels.empty()) return PictureSpan{pixels + from, nullptr};
  KeptBitmapLines[line] = NotKept;
  return PictureSpan{pixels + from, TwinWholeLine(line, from, width)};
}

PictureRows ScreenTextRows(int line, int lines, int from, int width) {
  // TwinFastLines is nonzero only for a buffer of 800-pixel rows on the word
  // grid with its twin; the margins beside a run of whole words are then
  // whole words too, cleared a word at a time.
  if (TwinFastLines == 0 || BitmapBuffer->pixels != TwinBufferPixels || line < 0 || lines <= 0 ||
      line + lines > static_cast<int>(TwinLines.size()) || ((from | width) & 3) != 0 || from < 0 || width < 0 ||
      from + width > BitmapBufferWidth)
    return PictureRows{nullptr, nullptr};
  // The lines lie one after the other (the pitch is the width), so the
  // margin after one line's run and the margin before the next line's run
  // are one stretch of words, cleared in one fill.
  unsigned char* first = TwinBufferPixels + line * TwinPitch;
  const int before = from / 4, after = (BitmapBufferWidth - from - width) / 4;
  FillPixelWords(reinterpret_cast<PixelWord*>(first), 0, before);
  for (int k = 0; k < lines; ++k) {
    PixelWord* runEnd = reinterpret_cast<PixelWord*>(first + k * TwinPitch + from + width);
    FillPixelWords(runEnd, 0, k + 1 < lines ? after + before : after);
  }
  // The twin's records after all the fills, in a loop of their own: a fill
  // may write anywhere as far as the compiler knows, so beside one it would
  // fetch the records' places afresh for every line.
  for (int k = 0; k < lines; ++k) TwinWholeLine(line + k, from, width);
  std::fill_n(KeptBitmapLines.begin() + line, lines, NotKept);
  return PictureRows{first + from, TwinAt(line, from)};
}

void ScreenTwinFill(int line, long column, long length, unsigned char colour) {
  TwinNote(line, column, length, TwinWrite::Fill, colour);
}

void ScreenTwinConvert(int line, long column, long length) { TwinNote(line, column, length, TwinWrite::Convert, 0); }

void ScreenTwinNextFrame() { TwinNextGeneration(); }

Uint16 ScreenPixelOf(unsigned char pixel) { return ScreenPixel[pixel]; }

unsigned ScreenColourSerial() { return ColourSerial; }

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
  // The twin's pixels are in the old colours.
  ++ColourSerial;
  TwinNextGeneration();
  std::fill(KeptBitmapLines.begin(), KeptBitmapLines.end(), NotKept);
}

// Changes whenever LineMap is built, so a table made from it is made again.
static unsigned LineMapSerial = 0;

void LineMapBuild() {
  for (int i = 0; i < 1024; ++i) LineMap[i] = static_cast<int>(i * 0.94);
  ++LineMapSerial;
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
  TwinAllocate();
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

int ScreenClampLine(int line) {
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
  return static_cast<unsigned char*>(BitmapBuffer->pixels) + ScreenClampLine(line) * BitmapBuffer->pitch;
}

bool ScreenLineSpanInside(int line, long offset, long length) {
  if (!BitmapBuffer || length < 0) return false;
  long start = static_cast<long>(ScreenClampLine(line)) * BitmapBuffer->pitch + offset;
  long size = static_cast<long>(BitmapBuffer->h) * BitmapBuffer->pitch;
  return start >= 0 && start <= size && length <= size - start;
}

void ScreenFillBlack() {
  if (!ScreenSurface) return;
  if (ScreenSurface->format->BytesPerPixel == 2 && (ScreenSurface->pitch & 3) == 0 &&
      WordAligned(ScreenSurface->pixels, nullptr)) {
    // Pixel 0 over every row, a word at a time.
    const bool locked = LockScreen();
    FillPixelWords(static_cast<PixelWord*>(ScreenSurface->pixels), 0, ScreenSurface->pitch / 4 * ScreenSurface->h);
    UnlockScreen(locked);
  } else {
    SDL_FillRect(ScreenSurface, nullptr, 0);
  }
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

// `count` screen pixels of `value` from `to`, two at a time.
static void FillPixels(Uint16* to, Uint16 value, int count) {
  if (count <= 0) return;
  if (reinterpret_cast<uintptr_t>(to) & 2) {
    *to++ = value;
    --count;
  }
  FillPixelWords(reinterpret_cast<PixelWord*>(to), value * 0x10001u, count >> 1);
  if (count & 1) to[count - 1] = value;
}

// `count` screen pixels from `from` to `to`, two at a time where both lie
// on the same side of a word.
static void CopyPixels(Uint16* to, const Uint16* from, int count) {
  if (count <= 0) return;
  if ((reinterpret_cast<uintptr_t>(to) ^ reinterpret_cast<uintptr_t>(from)) & 2) {
    std::memcpy(to, from, sizeof(Uint16) * count);
    return;
  }
  if (reinterpret_cast<uintptr_t>(to) & 2) {
    *to++ = *from++;
    --count;
  }
  CopyWords(reinterpret_cast<PixelWord*>(to), reinterpret_cast<const PixelWord*>(from), count >> 1);
  if (count & 1) to[count - 1] = from[count - 1];
}

// Writes screen row `to` from buffer line `line`'s twin, when the twin
// holds all `width` columns of it since the last hand-over: black up to the
// run of pixels, the run, black after it. False when it does not.
static bool CopyTwinToRow(int line, Uint16* to, int width) {
  if (line >= static_cast<int>(TwinLines.size()) || width > TwinColumns) return false;
  const TwinLine& t = TwinLines[line];
  if (t.generation != TwinGeneration || t.spoiled || t.knownFrom > 0 || t.knownTo < width) return false;
  const int runTo = std::min<int>(t.runTo, width);
  const int runFrom = std::min<int>(t.runFrom, runTo);
  const Uint16* run = TwinAt(line, runFrom);
  if (((runFrom | runTo | width) & 1) == 0 && WordAligned(to, run)) {
    // Pixel pairs: every place here is on the word grid.
    const uint32_t black = ScreenPixel[0] * 0x10001u;
    PixelWord* row = reinterpret_cast<PixelWord*>(to);
    FillPixelWords(row, black, runFrom / 2);
    CopyWords(row + runFrom / 2, reinterpret_cast<const PixelWord*>(run), (runTo - runFrom) / 2);
    FillPixelWords(row + runTo / 2, black, (width - runTo) / 2);
    return true;
  }
  FillPixels(to, ScreenPixel[0], runFrom);
  CopyPixels(to + runFrom, run, runTo - runFrom);
  FillPixels(to + runTo, ScreenPixel[0], width - runTo);
  return true;
}

// What every line copy of a frame shares: the screen's rows and the width
// a copy takes.
struct CopyTarget {
  Uint8* rows;
  int pitch;
  int height;
  int width;
  bool sixteenBit;
};

static CopyTarget TargetOfCopies() {
  const int width = ScreenSurface->w < BitmapBuffer->w ? ScreenSurface->w : BitmapBuffer->w;
  return CopyTarget{static_cast<Uint8*>(ScreenSurface->pixels), ScreenSurface->pitch, ScreenSurface->h, width,
                    ScreenSurface->format->BytesPerPixel == 2};
}

// Copies buffer line `line` (columns 0 up to the screen's width) to screen
// row `row`, from the twin when `useTwin` is set and the twin holds the
// line, else converting each pixel through ScreenPixel; rows outside the
// screen are left alone. The row is shown at the frame's update. The
// caller has locked the screen where SDL needs it.
__attribute__((noinline)) static void CopyLineToRow(const CopyTarget& target, int line, int row, bool useTwin) {
  if (row < 0 || row >= target.height || line < 0 || line >= BitmapBuffer->h) return;
  if (target.sixteenBit) {
    Uint16* to = reinterpret_cast<Uint16*>(target.rows + row * target.pitch);
    if (!useTwin || !CopyTwinToRow(line, to, target.width)) {
      const Uint8* from = static_cast<const Uint8*>(BitmapBuffer->pixels) + line * BitmapBuffer->pitch;
      ConvertPixels(from, to, target.width);
    }
  } else {
    // Any other screen depth: SDL's own conversion.
    SDL_Rect source = {0, static_cast<Sint16>(line), static_cast<Uint16>(target.width), 1};
    SDL_Rect destination = {0, static_cast<Sint16>(row), 0, 0};
    SDL_UpperBlit(BitmapBuffer, &source, ScreenSurface, &destination);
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

// The tests a line copy makes first: a change of a CRT option, or of the
// teletext flag or pixel offset from the last copy, clears the screen (the
// latter only while the application is active); false when nothing is to
// be copied.
static bool PrepareCopy(int teletextFlag, int pixelOffset) {
  if (EmulateCrtGraphics != SeenCrtGraphics) {
    ScreenFillBlack();
    SeenCrtGraphics = EmulateCrtGraphics;
  }
  if (EmulateCrtTeletext != SeenCrtTeletext) {
    ScreenFillBlack();
    SeenCrtTeletext = EmulateCrtTeletext;
  }
  if (!(SDL_GetAppState() & SDL_APPACTIVE)) return false;
  if (teletextFlag != SeenTeletextFlag || pixelOffset != SeenPixelOffset) {
    ScreenFillBlack();
    SeenTeletextFlag = teletextFlag;
    SeenPixelOffset = pixelOffset;
  }
  return BitmapBuffer && ScreenSurface;
}

// Where a line goes by the scale mode in force: its screen row (negative:
// nowhere) and whether the row below repeats it.
struct Placement {
  int row;
  bool twice;
};

static Placement PlaceOf(int line, int teletextFlag, int mode) {
  if (teletextFlag == 0) {
    if (line < 32 || line > 287) return Placement{-1, false};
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
    // Without CRT emulation the row below repeats the line; with it that
    // row stays black, the gap between a CRT's scan lines.
    return Placement{d, doubled && EmulateCrtGraphics == 0};
  }
  if (line < 0 || line > 511) return Placement{-1, false};
  const int d = (mode >= 1 && mode <= 4) ? LineMap[line] : line;
  if (EmulateCrtTeletext && (line & 1) == 0 && mode != 3 && mode != 4 && mode != 5) return Placement{-1, false};
  return Placement{d, false};
}

static int ScaleModeInForce() { return Fullscreen ? FullscreenResolution : WindowedResolution; }

// Fast path: placement table.
//   Skips:     working out each line's screen row at every frame's copy.
//   Safe:      the table is made again whenever anything PlaceOf reads
//              changes.
//   Reference: PlaceOf for each line.
//   Switch:    none.
//   Test:      SdlScreen.BlitPlacesLinesByScaleMode,
//              ScreenCopy.TheFramesCopyIsEachLineConvertedInItsPlace.
//
// PlaceOf for every buffer line, made for one placement (what PlaceOf
// reads: the teletext flag, the scale mode, the CRT options, the scaled
// modes' line offset and LineMap) and kept while it stays in force: a
// frame's copy looks each line's row up instead of working it out again.
namespace {
struct PlacementTable {
  int teletextFlag = -1, mode = -1, crtGraphics = -1, crtTeletext = -1, lineOffset = 0;
  unsigned lineMapSerial = 0;
  Placement places[BitmapBufferHeight];
};
PlacementTable Placements;

const Placement* PlacementsFor(int teletextFlag, int mode) {
  PlacementTable& t = Placements;
  if (t.teletextFlag != teletextFlag || t.mode != mode || t.crtGraphics != EmulateCrtGraphics ||
      t.crtTeletext != EmulateCrtTeletext || t.lineOffset != ScaleLineOffset || t.lineMapSerial != LineMapSerial) {
    t.teletextFlag = teletextFlag;
    t.mode = mode;
    t.crtGraphics = EmulateCrtGraphics;
    t.crtTeletext = EmulateCrtTeletext;
    t.lineOffset = ScaleLineOffset;
    t.lineMapSerial = LineMapSerial;
    for (int line = 0; line < BitmapBufferHeight; ++line) t.places[line] = PlaceOf(line, teletextFlag, mode);
  }
  return t.places;
}
}  // namespace

void ScreenBlitLine(int line, int teletextFlag, int pixelOffset) {
  if (!PrepareCopy(teletextFlag, pixelOffset)) return;
  const bool locked = LockScreen();
  const CopyTarget target = TargetOfCopies();
  const Placement place = PlaceOf(line, teletextFlag, ScaleModeInForce());
  if (place.row >= 0) {
    CopyLineToRow(target, line, place.row, false);
    if (place.twice) CopyLineToRow(target, line, place.row + 1, false);
  }
  UnlockScreen(locked);
}

// What the word moves of a frame's copy share: the twin's words and a
// word of two black screen pixels.
struct WordCopy {
  const PixelWord* twin;
  int twinWords;  // words from one twin line to the next
  uint32_t black;
};

// Writes screen row `row` from buffer line `line`'s twin a word at a time:
// black before the run of `words`, the run, black after it. The caller
// notes the row as changed.
static inline void ComposeTwinRow(const CopyTarget& target, const WordCopy& copy, int line, int row, TwinWords words) {
  ComposeWords(reinterpret_cast<PixelWord*>(target.rows + row * target.pitch), copy.black, words.before,
               copy.twin + line * copy.twinWords + words.before, words.run, TwinColumns / 2 - words.before - words.run);
}

// Line `line` to every row of its place on the screen: by word moves when
// `byWords` (words as TwinWordRuns has them), else the long way.
__attribute__((noinline)) static void CopyLineToPlace(const CopyTarget& target, const WordCopy& copy, int line,
                                                      Placement place, TwinWords words, bool byWords) {
  const int last = std::min(place.twice ? place.row + 1 : place.row, target.height - 1);
  for (int row = place.row; row <= last; ++row) {
    if (byWords) {
      ComposeTwinRow(target, copy, line, row, words);
      if (row < ChangedFirstRow) ChangedFirstRow = row;
      if (row > ChangedLastRow) ChangedLastRow = row;
    } else {
      CopyLineToRow(target, line, row, true);
    }
  }
}

void ScreenCopyFrame(int first, int count, int teletextFlag, int pixelOffset) {
  // As ScreenBlitLine on each line below 600 in turn, with the tests made
  // once: after the first line's they find nothing changed, and the
  // application's state does not change within the frame.
  const int end = std::min(first + count, BitmapBufferHeight);
  if (first >= end || !PrepareCopy(teletextFlag, pixelOffset)) return;
  const bool locked = LockScreen();
  const CopyTarget target = TargetOfCopies();
  const int mode = ScaleModeInForce();
  // A line the twin holds whole, with its run on pixel pairs (TwinWordRuns),
  // goes to its row a word at a time: black before the run, the run, black
  // after it (on a 16-bit screen 640 pixels wide, with rows on the word
  // grid). The rest goes the long way.
  const bool wordGrid = target.sixteenBit && !TwinPixels.empty() && end <= static_cast<int>(TwinLines.size()) &&
                        target.width == TwinColumns && (target.pitch & 3) == 0 && (TwinPitch & 1) == 0 &&
                        WordAligned(target.rows, TwinPixels.data());
  const WordCopy copy = {reinterpret_cast<const PixelWord*>(TwinPixels.data()), static_cast<int>(TwinPitch / 2),
                         ScreenPixel[0] * 0x10001u};
  // end <= BitmapBufferHeight, so every line has its place in the table.
  const Placement* places = PlacementsFor(teletextFlag, mode);
  const int from = std::max(first, 0);
  if (!wordGrid) {
    for (int line = from; line < end; ++line)
      if (places[line].row >= 0) CopyLineToPlace(target, copy, line, places[line], TwinWords{0, 0, 0}, false);
  } else {
    const TwinWords* runs = TwinWordRuns.data();
    const unsigned generation = TwinGeneration;
    // The rows the usual lines write, noted as changed after the loop.
    int changedFirst = ScreenHeight, changedLast = -1;
    for (int line = from; line < end; ++line) {
      const Placement place = places[line];
      if (place.row < 0) continue;
      const TwinWords words = runs[line];
      const bool byWords = words.generation == generation;
      // The usual line: one row on the screen, by word moves.
      if (byWords && !place.twice && place.row < target.height) {
        ComposeTwinRow(target, copy, line, place.row, words);
        changedFirst = std::min(changedFirst, place.row);
        changedLast = std::max(changedLast, place.row);
      } else {
        CopyLineToPlace(target, copy, line, place, words, byWords);
      }
    }
    ChangedFirstRow = std::min(ChangedFirstRow, changedFirst);
    ChangedLastRow = std::max(ChangedLastRow, changedLast);
  }
  UnlockScreen(locked);
}

void ScreenSurfaceFree() {
  if (ScreenSurface) SDL_FreeSurface(ScreenSurface);
}

void SdlShutDown() {
  SDL_CloseAudio();
  if (BitmapBuffer) SDL_FreeSurface(BitmapBuffer);
  BitmapBuffer = nullptr;
  TwinAllocate();
}

SDL_Surface* ScreenReplaceBuffer(SDL_Surface* buffer) {
  SDL_Surface* replaced = BitmapBuffer;
  BitmapBuffer = buffer;
  TwinAllocate();
  return replaced;
}

void IndicatorBoxDraw(int, int y) {
  if (!BitmapBuffer) return;
  SDL_Rect box = {570, static_cast<Sint16>(y), 70, 16};
  SDL_FillRect(BitmapBuffer, &box, SDL_MapRGB(BitmapBuffer->format, 191, 191, 191));
  for (int line = std::max(y, 0); line < std::min(y + 16, BitmapBuffer->h); ++line) ScreenTwinConvert(line, 570, 70);
}

void WindowCaptionSet(const char* title) {
  SDL_WM_SetCaption(title, nullptr);
}
