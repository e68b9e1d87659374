// Screen-line output, lamps, frame skip and speed control of the application
// object.
//
// The video renderers draw into the 8-bit buffer of the display back end
// through the typed line pointers (GetLinePtr, GetLinePtr16) and the line
// fills; each finished frame comes back through RefreshScreenLines, which
// applies the user's frame skip and copies the lines to the screen. Once per
// emulated frame the video asks FrameIsSkipped, which runs the pacing: it
// measures the emulated speed against the 2 MHz host clock every second
// (shown in the window caption), and decides whether the frame is drawn. In
// the fixed frame-rate mode (speed factor 0) it limits the drawing, and
// sleeps only where FixedRateHoldsRealTime asks it to hold real time as well
// (the console's setting); in real-time mode (the desktop's, at speed 1.0)
// it sleeps to hold the chosen speed.
//
// All of the timing state lives here and in the application object's speed
// fields: the built-in timing, the timing table that ApplySpeedMenu applies
// (the desktop timing commands choose from it too) and the frame rule.
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "frontend/sdlscreen.h"
#include "frontend/tarnwin.h"
#include "video_sound/pixelcopy.h"
#include "video_sound/teletext.h"
#include "video_sound/video.h"

namespace {

// The scale mode in force (full-screen setting while full screen).
int ScaleMode() { return Fullscreen ? FullscreenResolution : WindowedResolution; }

// The timing menu identifiers in speed order, fastest first, ending with 0.
const int SpeedTable[] = {40151, 40161, 40163, 40154, 40155, 40156, 40157,
                          40158, 40024, 40159, 40160, 40164, 40162, 40165, 0};

struct TimingRow {
  int id;
  double factor;  // 0: fixed frame rate
  int fps;
};
const TimingRow TimingTable[] = {
    {40025, 0, 50},  {40026, 0, 25},   {40027, 0, 10},   {40028, 0, 5},    {40029, 0, 1},
    {40151, 100, 0}, {40161, 50, 0},   {40163, 10, 0},   {40154, 5, 0},    {40155, 2, 0},
    {40156, 1.5, 0}, {40157, 1.25, 0}, {40158, 1.1, 0},  {40159, 0.9, 0},  {40160, 0.75, 0},
    {40164, 0.5, 0}, {40162, 0.25, 0}, {40165, 0.1, 0},
};

// One line of the picture buffer: its pixels and its number.
struct BufferRow {
  unsigned char* pixels;
  int line;
};

// Fills pixels [x, x + width) of one buffer line, clipped to the row, and
// tells the screen-format twin.
void FillRun(BufferRow row, int x, int width, unsigned char colour) {
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (width > BitmapBufferWidth - x) width = BitmapBufferWidth - x;
  if (width <= 0) return;
  FillBytes(row.pixels + x, colour, width);
  ScreenTwinFill(row.line, x, width, colour);
}

// A teletext line number divided by the line step (1 or 2), without a
// division where the step is one of those.
int DivideByLineStep(int y) {
  const int step = TeletextColumnStep;
  return step == 1 ? y : step == 2 ? y / 2 : y / step;
}

}  // namespace

#ifdef VANTRY_CONSOLE
const int BuiltInTimingMenuId = FixedFrameRateTimingMenuId;
bool FixedRateHoldsRealTime = true;
#else
const int BuiltInTimingMenuId = 40024;  // real time at speed 1.0
bool FixedRateHoldsRealTime = false;
#endif

FrameDrawing FrameDrawingRule = FrameDrawing::Paced;

// Buffer line `line`; a missing one ends the program, naming the caller.
static BufferRow BufferLine(int line, const char* signature) {
  unsigned char* start = GetSDLScreenLinePtr(line);
  if (!start) {
    LogError("%s%s%s%s", LOG_POS, signature, ": ", "GetSDLScreenLinePtr returned NULL!");
    std::exit(1);
  }
  return BufferRow{start, ScreenClampLine(line)};
}

// The line pointers: line min(line, 304) plus the picture's pixel offset.
// An offset that would put the widest rendered line outside the buffer is
// not applied (the video drops such lines before it asks).
static unsigned char* LineWithOffset(int line, const char* signature) {
  if (line > 304) line = 304;
  unsigned char* start = BufferLine(line, signature).pixels;
  if (!ScreenLineSpanInside(line, LinePixelOffset, RenderedLineSpan)) return start;
  return start + LinePixelOffset;
}

EightUChars* TarnWin::GetLinePtr(int line) {
  return reinterpret_cast<EightUChars*>(LineWithOffset(line, "EightUChars* TarnWin::GetLinePtr(int)"));
}

SixteenUChars* TarnWin::GetLinePtr16(int line) {
  return reinterpret_cast<SixteenUChars*>(LineWithOffset(line, "SixteenUChars* TarnWin::GetLinePtr16(int)"));
}

// Steps 1-3 shared by the two offset fills: the teletext line step, the
// scale mode's halving and the picture's left margin. False: draw nothing.
static bool PlaceFill(int& y, int& x, int& width) {
  const int t = TeletextFlag;
  if (t) y = DivideByLineStep(y);
  int offset;
  const int mode = ScaleMode();
  if (mode == 3 || mode == 4 || mode == 5) {
    if (t) y >>= 1;
    if (y >= 600) return false;
    x >>= 1;
    width >>= 1;
    offset = 36;
  } else {
    offset = 72;
    if (y >= 600) return false;
  }
  if (!t) offset = 0;
  x += offset;
  return x >= 0;
}

void TarnWin::doHorizLine(unsigned long colour, int y, int x, int width) {
  if (!PlaceFill(y, x, width)) return;
  FillRun(BufferLine(y - 2, "void TarnWin::doHorizLine(long unsigned int, int, int, int)"), x, width,
          static_cast<unsigned char>(colour));
}

// A teletext line of pixels in one step, placed exactly as doHorizLine
// places each run of equal pixels of it: copied straight into the buffer
// line, or run by run where the scale mode halves the runs.
void TarnWin::doPixelLine(const unsigned char* pixels, int y, int x, int width) {
  if (width <= 0) return;
  const int mode = ScaleMode();
  if (mode == 3 || mode == 4 || mode == 5) {
    int start = 0;
    for (int i = 1; i <= width; ++i) {
      if (i < width && pixels[i] == pixels[start]) continue;
      doHorizLine(pixels[start], y, x + start, i - start);
      start = i;
    }
    return;
  }
  if (!PlaceFill(y, x, width)) return;
  const BufferRow row = BufferLine(y - 2, "void TarnWin::doPixelLine(const unsigned char*, int, int, int)");
  if (width > BitmapBufferWidth - x) width = BitmapBufferWidth - x;
  if (width <= 0) return;
  std::memcpy(row.pixels + x, pixels, static_cast<size_t>(width));
  ScreenTwinConvert(row.line, x, width);
}

// doHorizLine(0, y, -72, 800) and the run doPixelLine(pixels, y, 0, width)
// would place, in one step: with the teletext flag set and a scale mode
// that keeps the width, both fall on buffer line y / step - 2, the clear
// from pixel 0 and the run from pixel 72. The clear is left to the pixels
// beside the run, since the run's own pixels are written next.
PictureSpan TarnWin::doTextLine(int y, int width) {
  const int mode = ScaleMode();
  const int from = 72;
  if (!TeletextFlag || mode == 3 || mode == 4 || mode == 5 || width < 0 || width > BitmapBufferWidth - from)
    return PictureSpan{nullptr, nullptr};
  y = DivideByLineStep(y);
  if (y >= 600) return PictureSpan{nullptr, nullptr};
  const BufferRow row = BufferLine(y - 2, "PictureSpan TarnWin::doTextLine(int, int)");
  return ScreenTextLine(row.line, from, width);
}

// doTextLine for `lines` lines at once, where each falls on its own buffer
// line (a line step of 1) and none is clamped to the buffer: buffer lines
// y - 2 to y + lines - 3.
PictureRows TarnWin::doTextRows(int y, int lines, int width) {
  const int mode = ScaleMode();
  const int from = 72;
  if (!TeletextFlag || TeletextColumnStep != 1 || mode == 3 || mode == 4 || mode == 5 || width < 0 ||
      width > BitmapBufferWidth - from || lines <= 0 || y - 2 < 0 || y - 2 + lines > BitmapBufferHeight)
    return PictureRows{nullptr, nullptr};
  return ScreenTextRows(y - 2, lines, from, width);
}

void TarnWin::doInvHorizLine(unsigned long colour, int y, int x, int width) {
  if (!PlaceFill(y, x, width)) return;
  const BufferRow row = BufferLine(y, "void TarnWin::doInvHorizLine(long unsigned int, int, int, int)");
  if (width > BitmapBufferWidth - x) width = BitmapBufferWidth - x;
  const unsigned char bits = static_cast<unsigned char>(colour);
  for (int i = 0; i < width; ++i) row.pixels[x + i] ^= bits;
  if (width > 0) ScreenTwinConvert(row.line, x, width);
}

void TarnWin::doUHorizLine(unsigned long colour, int y, int x, int width) {
  if (TeletextFlag) y = DivideByLineStep(y);
  if (y >= 600) return;
  const int mode = ScaleMode();
  if (mode == 3 || mode == 4 || mode == 5) {
    x >>= 1;
    width >>= 1;
    if (TeletextFlag) y >>= 1;
  }
  FillRun(BufferLine(y, "void TarnWin::doUHorizLine(long unsigned int, int, int, int)"), x, width,
          static_cast<unsigned char>(colour));
}

void TarnWin::DrawLedLamp(int x, unsigned char state) {
  const int base = x < 100 ? 64 : 64 + 2 * DriveLampColour;
  const unsigned char colour = paletteIndex[(base + state) & 0xFF];
  doUHorizLine(colour, TeletextFlag ? 495 : 279, x, 8);
}

void TarnWin::RefreshScreenLines(int, int first, int count) {
  if (first == 0 && count == 0) {
    first = lastFirstLine;
    count = lastLineCount;
  } else {
    lastFirstLine = first;
    lastLineCount = count;
  }
  ++frameCounter;
  // A maximum of 0 means every frame is shown, whatever the counter was
  // left at: a counter that can no longer fall must not hold the picture.
  if (frameSkipMax == 0) frameSkipCounter = 0;
  if (frameSkipCounter > 0) {
    --frameSkipCounter;
    ScreenTwinNextFrame();
    return;
  }
  frameSkipCounter = frameSkipMax;
  ScreenCopyFrame(first, count, TeletextFlag, LinePixelOffset);
  // The whole frame reaches the screen in one update.
  ScreenUpdateChangedRows();
  ScreenTwinNextFrame();
}

void FrameSkipReset() {
  if (!AppObject) return;
  AppObject->frameSkipMax = 0;
  AppObject->frameSkipCounter = 0;
}

int FrameSkipGetMax() { return AppObject ? AppObject->frameSkipMax : 0; }

void FrameSkipSetMax(int value) {
  if (!AppObject) return;
  AppObject->frameSkipMax = value;
  AppObject->frameSkipCounter = 0;
}

// The caption: product name, measured speed and frame rate.
static void WriteSpeedCaption(TarnWin& app) {
  std::snprintf(app.captionText, sizeof app.captionText, "%s  Speed: %2.2f  fps: %2d", ProductCaption,
                app.measuredSpeed, static_cast<int>(app.measuredFps));
  SetWindowTextStub(app.windowHandle, app.captionText);
}

// Real time at speed f: how far the machine's time since the throttle
// marks runs ahead of the host's (negative: behind), in milliseconds.
static int MachineLeadMs(const TarnWin& app, double f, uint32_t now, int cycles) {
  const int emulated = static_cast<int>((cycles - app.throttleCycles) * (1 / f)) / 2000;
  const uint32_t real = now - static_cast<uint32_t>(app.throttleTick);
  return static_cast<int>(static_cast<int64_t>(emulated) - static_cast<int64_t>(real));
}

// The throttle marks move on by whole seconds once both times have passed
// one, so a lead or lag is measured over the last second or two only.
static void MoveThrottleMarks(TarnWin& app, double f, uint32_t now, int cycles) {
  const int step = static_cast<int>(f * 2000000);
  while (now - static_cast<uint32_t>(app.throttleTick) > 1000 && cycles - app.throttleCycles > step) {
    app.throttleTick += 1000;
    app.throttleCycles += step;
  }
}

int TarnWin::PaceEmulation() {
  const uint32_t now = GetTickCountStub();
  const int cycles = ClockCycles;
  const uint32_t prevTick = static_cast<uint32_t>(prevCallTick);
  if (prevCallTick == 0 || now < prevTick || now - prevTick > 1000 || prevCallCycles > cycles) {
    // First call, or a pause (menu, long disc operation) or a clock reset:
    // start measuring and throttling afresh instead of making up for it.
    const int32_t tick = static_cast<int32_t>(GetTickCountStub());
    prevCallTick = measureTick = throttleTick = frameDueTick = tick;
    prevCallCycles = measureCycles = throttleCycles = cycles;
    frameCounter = 0;
    behindCounter = 0;
    return 1;
  }

  if (now >= static_cast<uint32_t>(measureTick) + 1000) {
    measuredFps = frameCounter;
    frameCounter = 0;
    const uint32_t elapsed = now - static_cast<uint32_t>(measureTick);
    measuredSpeed = (cycles - measureCycles) * 0.0005 / elapsed;
    measureCycles = cycles;
    measureTick += 1000;
    if (showSpeed && !(directDraw && isFullScreen)) WriteSpeedCaption(*this);
  }

  int due = 0;
  if (speedFactor <= 0) {
    // Fixed frame rate: only the drawing is limited. A rate of 0 (no
    // timing chosen yet) draws every frame rather than divide by it.
    const int interval = targetFps > 0 ? 1000 / targetFps : 0;
    if (now >= static_cast<uint32_t>(frameDueTick) + static_cast<uint32_t>(interval)) {
      due = 1;
      frameDueTick += interval;
    }
    if (FixedRateHoldsRealTime) {
      const int lead = MachineLeadMs(*this, 1.0, now, cycles);
      if (lead > 0) SleepStub(static_cast<uint32_t>(lead));
      MoveThrottleMarks(*this, 1.0, now, cycles);
    }
  } else {
    const double f = speedFactor;
    const int lead = MachineLeadMs(*this, f, now, cycles);
    if (lead < 0) {
      // Behind real time: draw one frame in 100 so the emulation can catch up.
      if (++behindCounter > 99) {
        due = 1;
        behindCounter = 0;
      }
    } else {
      if (now >= static_cast<uint32_t>(frameDueTick) + 20) {
        due = 1;
        frameDueTick += 20;
      }
      if (lead != 0) SleepStub(static_cast<uint32_t>(lead));
      behindCounter = 0;
    }
    MoveThrottleMarks(*this, f, now, cycles);
  }

  prevCallTick = static_cast<int32_t>(now);
  prevCallCycles = ClockCycles;
  return due;
}

int TarnWin::FrameIsSkipped() {
  const int due = PaceEmulation();
  switch (FrameDrawingRule) {
    case FrameDrawing::EveryFrame: return 0;
    case FrameDrawing::NoFrame: return 1;
    default: return due ? 0 : 1;
  }
}

void TarnWin::ResetSpeedMarks() {
  frameCounter = 0;
  const int32_t tick = static_cast<int32_t>(GetTickCountStub());
  prevCallTick = measureTick = throttleTick = frameDueTick = tick;
  prevCallCycles = measureCycles = throttleCycles = ClockCycles;
  behindCounter = 0;
}

void TarnWin::ApplySpeedMenu() {
  if (timingMenuId == 40036) timingMenuId = 40160;
  if (timingMenuId == 40037) timingMenuId = 40164;
  speedFactor = 1.0;
  targetFps = 0;
  for (const TimingRow& row : TimingTable) {
    if (row.id == timingMenuId) {
      speedFactor = row.factor;
      targetFps = row.fps;
      break;
    }
  }
  ResetSpeedMarks();
}

void TarnWin::StepSpeedMenu(unsigned char direction) {
  int position = -1;
  for (int i = 0; SpeedTable[i] != 0; ++i)
    if (SpeedTable[i] == timingMenuId) position = i;
  int next;
  if (position < 0) {
    next = 40024;
  } else if (direction) {
    if (position == 0) return;
    next = SpeedTable[position - 1];
  } else {
    next = SpeedTable[position + 1];
    if (next == 0) return;
  }
  if (next == timingMenuId) return;
  CheckMenuItemStub(menuHandle, timingMenuId, 0);
  timingMenuId = next;
  CheckMenuItemStub(menuHandle, timingMenuId, 1);
  ApplySpeedMenu();
}

void TarnWin::FormatTitleText() {
  if (showSpeed && !(directDraw && isFullScreen)) WriteSpeedCaption(*this);
}

void TarnWin::SetDefaultWindowSize() {
  winWidth = 640;
  winHeight = 512;
}

void TarnWin::RebuildPalette() { ScreenSetPalette(paletteIndex, monitorType); }
