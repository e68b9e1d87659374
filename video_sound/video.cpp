#include "video_sound/video.h"

#include <algorithm>
#include <cstring>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/debugger.h"
#include "core/devices.h"
#include "core/log.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "video_sound/picture.h"
#include "video_sound/bitmaprender.h"
#include "video_sound/teletext.h"
#include "video_sound/video_state.h"

unsigned char CRTC_HorizontalTotal = 0x7F;
unsigned char CRTC_HorizontalDisplayed = 0x50;
unsigned char CRTC_HorizontalSyncPos = 0x62;
unsigned char CRTC_SyncWidth = 0x28;
unsigned char CRTC_VerticalTotal = 0x26;
unsigned char CRTC_VerticalTotalAdjust = 0;
unsigned char CRTC_VerticalDisplayed = 0x20;
unsigned char CRTC_VerticalSyncPos = 0x22;
unsigned char CRTC_InterlaceAndDelay = 0;
unsigned char CRTC_ScanLinesPerChar = 0x07;
unsigned char CRTC_CursorStart = 0;
unsigned char CRTC_CursorEnd = 0;
unsigned char CRTC_ScreenStartHigh = 0x06;
unsigned char CRTC_ScreenStartLow = 0;
unsigned char CRTC_CursorPosHigh = 0;
unsigned char CRTC_CursorPosLow = 0;
unsigned char CRTC_LightPenHigh = 0;
unsigned char CRTC_LightPenLow = 0;
unsigned char CRTCControlReg = 0;

unsigned char VideoULA_ControlReg = 0x9C;
unsigned char VideoULA_Palette[16];

unsigned char CharacterWidth = 9;
int TeletextFlag = 0;
uint32_t ScreenPixelWidth = 640;
int HorizontalCentreBase = 0;
int HorizontalOffsetChars = 0;
int TeletextVerticalOffset = 0;
int LinePixelOffset = 0;
int RenderWidth = 640;

int FrameSkipThisFrame = 1;
int FrameIsTeletext = 0;
int RowAddress = 0;
const unsigned char* RowScreenPointer = nullptr;
int LastRowRequestAddress = 0;
int LastRowRequestLength = 0;
int CharacterRow = 0;
int RowScanLine = 0;
int OutputLine = 0;
int FirstDisplayedLine = -1;
int LastDisplayedLine = 0;
int ShownFirstLine = 0;
int ShownLastLine = 256;
int VsyncLinesLeft = 0;
int TeletextVsyncHigh = 0;
int InterlaceField = 0;
int CursorLine = -1;
int CursorBlinkCounter = 32;
unsigned char CursorBlinkOn = 1;
int TeletextFlashCounter = 37;
int TeletextFlashOn = 1;
int PixelTablesValid = 0;
int VideoVsyncLevel = 0;

const int ColoursPerMode[8] = {16, 4, 2, 0, 0, 16, 4, 2};
const int CursorWidthTable[8] = {2, 1, 0, 0, 4, 2, 0, 4};

namespace {

// The pixel offset of a picture from its registers: the left margin that
// centres the displayed characters (from the horizontal total, sync
// position and sync width), plus, for a teletext picture moved down, whole
// 800-pixel lines.
constexpr int GeometryOffsetChars(int r0, int r2, int r3, int width, int teletext) {
  int centre = (width == 8 ? 40 : 20) - ((r0 + 1) >> 1);
  int chars = centre + r0 - (r2 + (r3 & 0x0F)) + 1 + (width == 8 ? 2 : 1);
  if (teletext) chars += 2;
  return chars < 0 ? 0 : chars;
}

constexpr int MaxLinePixelOffset() {
  // The teletext offset is largest with R4 = 255 and R7 = 0 at line step 1.
  const int verticalLines = 20 * (255 - 0 + 2) - 100;
  int widest = 0;
  const int widths[3][2] = {{8, 0}, {16, 0}, {12, 1}};
  for (const auto& w : widths)
    for (int r0 = 0; r0 < 256; ++r0) widest = std::max(widest, GeometryOffsetChars(r0, 0, 0, w[0], w[1]) * w[0]);
  return verticalLines * 800 + widest;
}

int LineTime() {
  const int clock = (VideoULA_ControlReg & 0x10) ? 1 : 2;
  return (CRTC_HorizontalTotal + 1) * clock;
}

void SignalVsync(int level) {
  VideoVsyncLevel = level;
  SysViaSignalVsync(level);
}

bool Drawing() { return !FrameSkipThisFrame && PictureAvailable(); }

// The teletext start address: the ULA's teletext address translation of
// the CRTC's screen start, R12 = 0x28, R13 = 0 giving 0x7C00.
int TeletextAddress(int high, int low) { return ((((high ^ 0x20) + 0x74) & 0xFF) << 8) + low; }

// A bitmap row whose character address has the 6845's MA13 set (R12 bit 5)
// is fetched as the teletext display is: the address goes through the
// teletext translation, each character is one byte, and the row address
// lines take no part, so every scan line of the row shows the same byte.
// The ULA still draws each byte in its own bitmap mode. The row's bytes are
// laid out here as a bitmap row holds them, eight to a character (one for
// each scan line), so the renderers draw it as they draw any other row.
// They are read at the row's first scan line (and again when the displayed
// screen moves between main and shadow memory), as a row that crosses the
// screen wrap is: a byte written while its row is drawn shows from the
// next frame. The buffer has a section of its own: among the frame cycle's
// variables it would move them apart, and on ARM, which reaches them from
// one base register within 4 KB, the scan-line step would then load a
// second base for the ones beyond it.
alignas(8) __attribute__((section(".bss.vantry_translated_row"))) unsigned char TranslatedRow[1024];

// The byte address of the first character of a row at character address
// `ma`, MA13 set: the teletext translation of its two bytes (R12 = 0x28,
// R13 = 0 giving 0x7C00), kept within the 1 KB from 0x7C00 once it has
// passed 0x7FFF, where the teletext screen wraps.
int TranslatedRowAddress(int ma) {
  const int address = TeletextAddress((ma >> 8) & 0x3F, ma & 0xFF);
  return address < 0x8000 ? address : 0x7C00 | (address & 0x3FF);
}

// The row of `length` / 8 characters from byte address `address`, read
// through the teletext screen pointer (the 1 KB wrap, main or shadow memory
// as the display selects), each byte repeated for the eight scan lines.
const unsigned char* TranslatedRowPointer(int address, int length) {
  const int characters = std::clamp(length / 8, 0, 128);
  const unsigned char* bytes = TeletextScreenPointer(address, characters);
  for (int i = 0; i < characters; ++i) std::memset(TranslatedRow + 8 * i, bytes[i], 8);
  return TranslatedRow;
}

// The row at character address `ma` (MA13 set) requested through the
// translation; out of line, so that the step of an ordinary row stays as
// it is.
[[gnu::noinline]] void RequestTranslatedRow(int ma) {
  LastRowRequestAddress = TranslatedRowAddress(ma);
  RowScreenPointer = TranslatedRowPointer(LastRowRequestAddress, LastRowRequestLength);
}

// True when the current row was fetched through the translation.
bool RowIsTranslated() { return RowScreenPointer == TranslatedRow; }

// The current row's screen memory requested again as it was last requested
// (`translated`: a bitmap row fetched through the translation).
const unsigned char* RowScreenAgain(bool translated) {
  if (FrameIsTeletext) return TeletextScreenPointer(LastRowRequestAddress, LastRowRequestLength);
  if (translated) return TranslatedRowPointer(LastRowRequestAddress, LastRowRequestLength);
  return BitmapScreenPointer(LastRowRequestAddress, LastRowRequestLength);
}

void ClearLine(int y) { PictureFillLine(0, y, -72, 800); }

// What places a teletext clear in the picture buffer: the line it starts
// at, the teletext flag, the line step and the render width (the scale
// modes that halve the picture).
struct TextClearPlace {
  int line, flag, step, width;
  bool operator==(const TextClearPlace& o) const {
    return line == o.line && flag == o.flag && step == o.step && width == o.width;
  }
};
// The lines the frame's undisplayed row steps last cleared (line -1: none
// yet this frame).
TextClearPlace TextLinesCleared = {-1, 0, 0, 0};

// Fast path: teletext lines left clear.
//   Skips:     clearing again the lines that every undisplayed row step of
//              a frame clears.
//   Safe:      see below: nothing draws on them before the frame's end.
//   Reference: clearing them at every step.
//   Switch:    none.
//   Test:      FrameCycle.*, Screenshot.TeletextPage.
//
// True when the 20 lines from OutputLine were cleared earlier in this
// frame in the same place, so clearing them again would change nothing:
// every row step after the last displayed row clears the same lines (the
// output line stands still), and nothing else draws on them before the
// frame's end, where the cursor and the lamps are drawn after the last
// step. The first of those steps clears them.
bool TeletextLinesClear() {
  const TextClearPlace now = {OutputLine, TeletextFlag, TeletextColumnStep, RenderWidth};
  if (now == TextLinesCleared) return true;
  TextLinesCleared = now;
  return false;
}

void StartBitmapVsync() {
  ShownFirstLine = FirstDisplayedLine < 0 ? 0 : std::min(FirstDisplayedLine, 32);
  if (LastDisplayedLine - ShownFirstLine < 255) LastDisplayedLine = ShownFirstLine + 255;
  ShownLastLine = LastDisplayedLine;
  FirstDisplayedLine = -1;
  OutputLine = 0;
  LastDisplayedLine = 0;
  SignalVsync(1);
  VsyncLinesLeft = 3;
}

void BitmapFrameEnd() {
  TeletextVerticalOffset = 0;
  if (Drawing()) {
    VideoDrawCursor();
    VideoDrawLeds();
    PictureShowLines(ShownFirstLine, std::min(ShownLastLine - ShownFirstLine + 1, 304));
  }
  // Drawn or skipped, the next frame looks for the cursor afresh.
  CursorLine = -1;
  VideoBeginFrame();
  VideoRecomputeGeometry();
}

void BitmapStep() {
  const bool draw = Drawing();
  // Each drawn line is cleared to black and then drawn on. The renderer
  // makes its line afresh in one step (PictureBitmapLine): the clear takes
  // only the pixels it does not write, which would otherwise be written
  // twice; the line ends the same. A line whose pixel offset would carry it
  // outside the picture buffer is dropped. A line left black is left as it
  // stands where it was left black the same way and nothing has written
  // on it since (PictureBitmapLineKept): clearing it again would change
  // nothing.
  int drawn = 0;

  if (CharacterRow >= 0 && CharacterRow < CRTC_VerticalDisplayed) {
    if (FirstDisplayedLine == -1) FirstDisplayedLine = OutputLine;
    if (OutputLine > LastDisplayedLine) LastDisplayedLine = OutputLine;
    if (RowScanLine == 0) {
      // The row's character address chooses how it is fetched, once for
      // the whole row: MA13 clear, eight bytes a character from the bitmap
      // address (the screen wrap applied); set, one byte a character
      // through the teletext translation.
      LastRowRequestLength = CRTC_HorizontalDisplayed * 8;
      if (RowAddress & 0x2000) {
        RequestTranslatedRow(RowAddress);
      } else {
        LastRowRequestAddress = RowAddress * 8;
        RowScreenPointer = BitmapScreenPointer(LastRowRequestAddress, LastRowRequestLength);
      }
      // The cursor belongs to the row whose character addresses hold it;
      // its lines are counted from the row's first scan line.
      const int cursor = CRTC_CursorPosHigh * 256 + CRTC_CursorPosLow;
      if (CursorLine == -1 && cursor >= RowAddress && cursor < RowAddress + CRTC_HorizontalDisplayed)
        CursorLine = OutputLine;
      RowAddress += CRTC_HorizontalDisplayed;
    }
    // Scan lines 8 and up of a row carry no pixels; R8 bits 4-5 both set
    // blank the display.
    if (RowScanLine <= 7 && (CRTC_InterlaceAndDelay & 0x30) != 0x30 && draw) {
      if (!PixelTablesValid || !VideoScreenTablesCurrent()) VideoRebuildPixelTables();
      if (PixelTablesValid) drawn = LineRenderer();
    }
  }
  if (draw && drawn == 0 && !PictureBitmapLineKept(OutputLine, 0)) PictureBitmapLine(OutputLine, 0);

  OutputLine = std::min(OutputLine + 1, 304);

  ++RowScanLine;
  if (VsyncLinesLeft > 0 && --VsyncLinesLeft == 0) SignalVsync(0);

  const bool rowEnd = CharacterRow == -1 ? RowScanLine >= CRTC_VerticalTotalAdjust : RowScanLine > CRTC_ScanLinesPerChar;
  if (rowEnd) {
    ++CharacterRow;
    if (VsyncLinesLeft == 0 && CharacterRow == CRTC_VerticalSyncPos) StartBitmapVsync();
    RowScanLine = 0;
  }
  if (CharacterRow > CRTC_VerticalTotal)
    BitmapFrameEnd();
  else
    VideoLineTrigger += LineTime();
}

void TeletextFrameEnd() {
  TeletextVerticalOffset = (20 / TeletextColumnStep) * (CRTC_VerticalTotal - CRTC_VerticalSyncPos + 2) - 100;
  VideoRecomputeGeometry();
  if (Drawing()) {
    VideoDrawCursor();
    VideoDrawLeds();
    const int lines = 500 / TeletextColumnStep;
    for (int y = OutputLine; y < lines; ++y) ClearLine(y);
    PictureShowLines(0, lines);
  }
  CursorLine = -1;
  VideoBeginFrame();
  ShownLastLine = OutputLine;
  OutputLine = 0;
  // Vertical sync stays high through the first line time of the new frame.
  SignalVsync(1);
  TeletextVsyncHigh = 1;
}

void TeletextStep() {
  if (TeletextVsyncHigh) {
    SignalVsync(0);
    TeletextVsyncHigh = 0;
  }
  const bool draw = Drawing();
  if (draw && TeletextVerticalOffset > 0 && OutputLine == 0)
    for (int y = -TeletextVerticalOffset; y < 0; ++y) ClearLine(y);
  const bool displayed = CharacterRow >= 0 && CharacterRow < CRTC_VerticalDisplayed;
  if (displayed) {
    LastRowRequestAddress = RowAddress;
    LastRowRequestLength = CRTC_HorizontalDisplayed;
    RowScreenPointer = TeletextScreenPointer(LastRowRequestAddress, LastRowRequestLength);
    RowAddress += CRTC_HorizontalDisplayed;
  }
  // The row's 20 lines are cleared (none from line 512 on) and a
  // displayed row drawn on them.
  if (draw && displayed) {
    TeletextRenderRowAfresh();
  } else if (draw && !TeletextLinesClear()) {
    for (int y = OutputLine; y < OutputLine + 20 && y < 512; ++y) ClearLine(y);
  }
  if (displayed) OutputLine += 20;
  ++RowScanLine;
  if (CharacterRow != -1 || RowScanLine >= CRTC_VerticalTotalAdjust) {
    ++CharacterRow;
    RowScanLine = 0;
  }
  if (CharacterRow > CRTC_VerticalTotal) {
    TeletextFrameEnd();
    return;
  }
  // A teletext step covers a whole character row of ten line times; the
  // adjust lines are single line times.
  const int k = CharacterRow == -1 ? 1 : (CharacterRow == 1 ? 9 : 10);
  VideoLineTrigger += LineTime() * k;
}

// The reset steps that a machine reset and a state load share.
void ResetFrameCycle() {
  // The frame start adds a line time to the trigger, which is set afresh
  // just after; it must not start from an unscheduled (never) value.
  VideoLineTrigger = ClockCycles;
  VideoBeginFrame();
  LastRowRequestAddress = 0x3000;
  LastRowRequestLength = 640;
  RowScreenPointer = BitmapScreenPointer(LastRowRequestAddress, LastRowRequestLength);
  VideoLineTrigger = ClockCycles + 99;
  PixelTablesValid = 0;
  TeletextLoadFont();
  // The frame in progress after a reset draws nothing.
  FrameSkipThisFrame = 1;
  ShownLastLine = 256;
  CursorLine = -1;
  LastDisplayedLine = 0;
  OutputLine = 0;
  FirstDisplayedLine = -1;
  ShownFirstLine = 0;
}

void SetCharacterWidthFromControl() {
  CharacterWidth = (VideoULA_ControlReg & 0x10) ? 8 : 16;
  if (VideoULA_ControlReg & 0x02) CharacterWidth = 12;
}

// Stores a CRTC register as a processor write would (R0-R17; the light pen
// registers only from a state load).
void StoreCrtcRegister(int reg, unsigned char value) {
  switch (reg) {
    case 0: CRTC_HorizontalTotal = value; break;
    case 1: CRTC_HorizontalDisplayed = (value & 0x80) ? 127 : value; break;
    case 2: CRTC_HorizontalSyncPos = value; break;
    case 3: CRTC_SyncWidth = value; break;
    case 4: CRTC_VerticalTotal = value; break;
    case 5: CRTC_VerticalTotalAdjust = value & 0x1F; break;
    case 6: CRTC_VerticalDisplayed = value; break;
    case 7: CRTC_VerticalSyncPos = value & 0x7F; break;
    case 8: CRTC_InterlaceAndDelay = value; break;
    case 9: CRTC_ScanLinesPerChar = value; break;
    case 10: CRTC_CursorStart = value; break;
    case 11: CRTC_CursorEnd = value; break;
    case 12: CRTC_ScreenStartHigh = value & 0x3F; break;
    case 13: CRTC_ScreenStartLow = value; break;
    case 14: CRTC_CursorPosHigh = value & 0x3F; break;
    case 15: CRTC_CursorPosLow = value; break;
    case 16: CRTC_LightPenHigh = value; break;
    case 17: CRTC_LightPenLow = value; break;
    default: break;
  }
}

unsigned char* const CrtcRegisterOrder[18] = {
    &CRTC_HorizontalTotal,   &CRTC_HorizontalDisplayed, &CRTC_HorizontalSyncPos,   &CRTC_SyncWidth,
    &CRTC_VerticalTotal,     &CRTC_VerticalTotalAdjust, &CRTC_VerticalDisplayed,   &CRTC_VerticalSyncPos,
    &CRTC_InterlaceAndDelay, &CRTC_ScanLinesPerChar,    &CRTC_CursorStart,         &CRTC_CursorEnd,
    &CRTC_ScreenStartHigh,   &CRTC_ScreenStartLow,      &CRTC_CursorPosHigh,       &CRTC_CursorPosLow,
    &CRTC_LightPenHigh,      &CRTC_LightPenLow,
};

const char* const CrtcRegisterNames[18] = {
    "CRTC_HorizontalTotal", "CRTC_HorizontalDisplayed", "CRTC_HorizontalSyncPos", "CRTC_SyncWidth",
    "CRTC_VerticalTotal",   "CRTC_VerticalTotalAdjust", "CRTC_VerticalDisplayed", "CRTC_VerticalSyncPos",
    "CRTC_InterlaceAndDelay", "CRTC_ScanLinesPerChar",  "CRTC_CursorStart",       "CRTC_CursorEnd",
    "CRTC_ScreenStartHigh", "CRTC_ScreenStartLow",      "CRTC_CursorPosHigh",     "CRTC_CursorPosLow",
    "CRTC_LightPenHigh",    "CRTC_LightPenLow",
};

}  // namespace

const int LinePixelOffsetMax = MaxLinePixelOffset();

int VideoRowCharacters(int bytesPerCharacter) {
  return std::min<int>(CRTC_HorizontalDisplayed, LastRowRequestLength / bytesPerCharacter);
}

void VideoRecomputeGeometry() {
  uint32_t width = static_cast<uint32_t>(CharacterWidth) * CRTC_HorizontalDisplayed;
  if (width > 800) width = 800;
  if (width < 640) width = 640;
  ScreenPixelWidth = width;
  HorizontalCentreBase = (CharacterWidth == 8 ? 40 : 20) - ((CRTC_HorizontalTotal + 1) >> 1);
  HorizontalOffsetChars = GeometryOffsetChars(CRTC_HorizontalTotal, CRTC_HorizontalSyncPos, CRTC_SyncWidth,
                                              CharacterWidth, TeletextFlag);
  int offset = (TeletextVerticalOffset > 0 ? TeletextVerticalOffset * 800 : 0) + HorizontalOffsetChars * CharacterWidth;
  if (RenderWidth == 320) offset >>= 1;
  LinePixelOffset = offset;
}

void VideoBeginFrame() {
  // With no application object or no picture buffer yet there is nothing
  // to draw into: the frame runs its counters only.
  FrameSkipThisFrame = PictureAvailable() ? PictureFrameSkipped() : 1;

  if (--CursorBlinkCounter < 0) {
    switch ((CRTC_CursorStart >> 5) & 3) {
      case 0: CursorBlinkCounter = 0; CursorBlinkOn = 1; break;   // steady
      case 1: CursorBlinkCounter = 0; CursorBlinkOn = 0; break;   // no cursor
      // The 6845 blinks at 1/16 or 1/32 of the field rate: 8 or 16 fields
      // in each phase.
      case 2: CursorBlinkCounter = 7; CursorBlinkOn ^= 1; break;   // fast blink
      default: CursorBlinkCounter = 15; CursorBlinkOn ^= 1; break; // slow blink
    }
  }

  CharacterRow = CRTC_VerticalTotalAdjust != 0 ? -1 : 0;
  RowScanLine = 0;
  TextLinesCleared.line = -1;
  // The SAA5050's double-height state ends with the field (vertical sync is
  // its data entry window): a pair begun on the last row does not make the
  // next field's first row a lower half.
  DoubleHeightBottomRow = 0;
  DoubleHeightThisRow = 0;
  FrameIsTeletext = (VideoULA_ControlReg & 0x02) ? 1 : 0;
  if (!FrameIsTeletext) {
    RowAddress = CRTC_ScreenStartHigh * 256 + CRTC_ScreenStartLow;
  } else {
    RowAddress = TeletextAddress(CRTC_ScreenStartHigh, CRTC_ScreenStartLow);
    if (--TeletextFlashCounter < 0) {
      TeletextFlashCounter = TeletextFlashOn ? 13 : 37;
      TeletextFlashOn ^= 1;
    }
  }

  // Interlace adds an extra line time to every other field.
  InterlaceField ^= 1;
  if (InterlaceField) {
    const int n = (CRTC_HorizontalTotal + 1) * ((CRTC_InterlaceAndDelay & 1) ? 2 : 1);
    VideoLineTrigger += n * ((VideoULA_ControlReg & 0x10) ? 1 : 2);
    TeletextAdapterFieldTick(n);
  } else {
    const int line = LineTime();
    VideoLineTrigger += line;
    TeletextAdapterFieldTick(line);
  }
}

void VideoStepScanLine() {
  RenderWidth = PictureRenderWidth();
  if (FrameIsTeletext)
    TeletextStep();
  else
    BitmapStep();
}

void VideoReset() { ResetFrameCycle(); }

void CRTCRegisterWrite(int address, int value) {
  const unsigned char byte = static_cast<unsigned char>(value);
  if ((address & 1) == 0) {
    CRTCControlReg = byte & 0x1F;
    return;
  }
  if (DeviceTraceEnabled && CRTCControlReg <= 13) {
    char text[64];
    std::snprintf(text, sizeof text, "CRTC: Write register %X value %02X", CRTCControlReg, byte);
    DebugTraceEvent(DebugVideo, 1, text);
  }
  if (CRTCControlReg > 15) return;  // the light pen registers are read-only
  StoreCrtcRegister(CRTCControlReg, byte);
  if (CRTCControlReg <= 7) VideoRecomputeGeometry();
  if (CRTCControlReg == 1) PixelTablesValid = 0;
}

int CRTCRegisterRead(int address) {
  if ((address & 1) == 0) return 0;
  switch (CRTCControlReg) {
    case 14: return CRTC_CursorPosHigh;
    case 15: return CRTC_CursorPosLow;
    case 16: return CRTC_LightPenHigh;
    case 17: return CRTC_LightPenLow;
    default: return 0;
  }
}

void VideoULARegisterWrite(int address, int value) {
  const unsigned char byte = static_cast<unsigned char>(value);
  if (address & 1) {
    VideoULA_Palette[byte >> 4] = (byte & 0x0F) ^ 7;
    PixelTablesValid = 0;
    return;
  }
  PixelTablesValid = 0;
  VideoULA_ControlReg = byte;
  SetCharacterWidthFromControl();
  TeletextFlag = (byte & 0x02) ? 1 : 0;
  VideoRecomputeGeometry();
}

int VideoULARegisterRead(int reg) { return reg; }

void VideoRefreshScreenPointer() { RowScreenPointer = RowScreenAgain(RowIsTranslated()); }

void VideoDrawCursor() {
  const unsigned char control = VideoULA_ControlReg;
  if ((control & 0xE0) == 0 || ((CRTC_CursorStart >> 5) & 3) == 1) return;
  int width = (control & 0x80) ? CursorWidthTable[(control >> 4) & 7] * 8 : 16;
  int start, cursor, first;
  if (FrameIsTeletext) {
    start = TeletextAddress(CRTC_ScreenStartHigh, CRTC_ScreenStartLow);
    cursor = TeletextAddress(CRTC_CursorPosHigh, CRTC_CursorPosLow);
    first = (CRTC_CursorStart & 0x1F) >> 1;
    width -= 4;
  } else {
    start = CRTC_ScreenStartHigh * 256 + CRTC_ScreenStartLow;
    cursor = CRTC_CursorPosHigh * 256 + CRTC_CursorPosLow;
    first = CRTC_CursorStart & 0x1F;
  }
  const int d = cursor - start;
  if (d < 0 || CRTC_HorizontalDisplayed == 0) return;
  const int column = d % CRTC_HorizontalDisplayed;
  int x;
  if (FrameIsTeletext) {
    x = 12 * column;
    CursorLine = (d / CRTC_HorizontalDisplayed) * 20 + 9;
  } else {
    x = CharacterWidth * column;
  }
  int X = x + CharacterWidth * (CRTC_InterlaceAndDelay >> 6);
  if (FrameIsTeletext) X -= 2 * CharacterWidth;
  // The cursor shows on the scan lines R10 to R11 of its row, and a row
  // has no scan lines past R9 (bitmap rows).
  int last = std::min<int>(CRTC_CursorEnd, 11);
  if (!FrameIsTeletext) last = std::min<int>(last, CRTC_ScanLinesPerChar);
  if (x + width >= 640) width = 640 - x;
  if (width <= 0 || first > last) return;
  const unsigned char colour = PicturePalette()[7];
  for (int i = first; i <= last; ++i) {
    const int y = CursorLine + i;
    if (y >= 500) break;
    if (y < 0) continue;
    if (CursorBlinkOn) PictureInvertLine(colour, y, X, width);
  }
}

void VideoDrawLeds() {
  if (IndicatorLamps.showKeyboardLamps) {
    // The Master has no cassette motor relay lamp; its lamp is always lit.
    PictureLamp(4, MachineType == Master128 ? 1 : IndicatorLamps.cassetteMotor);
    PictureLamp(14, IndicatorLamps.capsLock);
    PictureLamp(24, IndicatorLamps.shiftLock);
  }
  if (IndicatorLamps.showDriveLamps) {
    PictureLamp(618, IndicatorLamps.drive0);
    PictureLamp(628, IndicatorLamps.drive1);
  }
}

void VideoWriteStateChunk(FILE* file) {
  UefWriteChunkHeader(0x0468, 47, file);
  for (unsigned char* reg : CrtcRegisterOrder) std::fputc(*reg, file);
  std::fputc(VideoULA_ControlReg, file);
  for (unsigned char entry : VideoULA_Palette) std::fputc(entry ^ 7, file);
  UefWrite16(ScreenPixelWidth, file);
  UefWrite32(static_cast<uint32_t>(LinePixelOffset), file);
  std::fputc(CRTCControlReg, file);
  std::fputc(TeletextColumnStep, file);
  UefWrite32(0, file);
}

void VideoReadStateChunk(UefChunkReader& body) {
  if (!body.LengthIs(47)) return;
  unsigned char regs[18];
  unsigned char palette[16];
  body.Bytes(regs, sizeof regs);
  const unsigned control = body.Byte();
  body.Bytes(palette, sizeof palette);
  const unsigned pixelWidth = body.Word16();
  const int32_t pixelOffset = static_cast<int32_t>(body.Word32());
  const unsigned address = body.Byte();
  const unsigned step = body.Byte();
  if (!body.ok()) return body.Refuse("it is cut short");
  if (body.judging()) return;

  // Every value goes through the masks a processor write applies.
  for (int reg = 0; reg < 18; ++reg) StoreCrtcRegister(reg, regs[reg]);
  VideoULA_ControlReg = static_cast<unsigned char>(control);
  for (int i = 0; i < 16; ++i) VideoULA_Palette[i] = (palette[i] & 0x0F) ^ 7;
  ScreenPixelWidth = pixelWidth;
  LinePixelOffset = pixelOffset;
  CRTCControlReg = address & 0x1F;
  if (step == 1 || step == 2)
    TeletextColumnStep = static_cast<int>(step);
  else
    TeletextColumnStep = (CRTC_ScanLinesPerChar <= 9 || TeletextHalfMode) ? 2 : 1;

  ResetFrameCycle();
  TeletextFlag = (VideoULA_ControlReg & 0x02) ? 1 : 0;
  SetCharacterWidthFromControl();
  // The stored offset stands until the next register write or frame end,
  // unless it is one the registers could never have produced.
  if (LinePixelOffset < 0 || LinePixelOffset > LinePixelOffsetMax) VideoRecomputeGeometry();
}

void VideoWriteFrameTiming(FILE* file) {
  const int words[16] = {RowAddress,         LastRowRequestAddress, LastRowRequestLength, CharacterRow,
                         RowScanLine,        OutputLine,            FirstDisplayedLine,   LastDisplayedLine,
                         ShownFirstLine,     ShownLastLine,         VsyncLinesLeft,       CursorLine,
                         CursorBlinkCounter, TeletextFlashCounter,  TeletextVerticalOffset, InterlaceField};
  for (int word : words) UefWrite32(static_cast<uint32_t>(word), file);
  const unsigned char flags[6] = {static_cast<unsigned char>(FrameSkipThisFrame ? 1 : 0),
                                  // Bit 0 a teletext frame, bit 1 a bitmap
                                  // row fetched through the translation.
                                  static_cast<unsigned char>(FrameIsTeletext ? 1 : RowIsTranslated() ? 2 : 0),
                                  static_cast<unsigned char>(TeletextVsyncHigh ? 1 : 0),
                                  CursorBlinkOn,
                                  static_cast<unsigned char>(TeletextFlashOn ? 1 : 0),
                                  static_cast<unsigned char>(VideoVsyncLevel ? 1 : 0)};
  std::fwrite(flags, 1, sizeof flags, file);
}

void VideoReadFrameTiming(UefChunkReader& body) {
  int w[16];
  for (int& word : w) word = static_cast<int>(body.Word32());
  unsigned char f[6];
  body.Bytes(f, sizeof f);
  FrameSkipThisFrame = f[0] ? 1 : 0;
  FrameIsTeletext = f[1] & 1;
  TeletextVsyncHigh = f[2] ? 1 : 0;
  CursorBlinkOn = f[3] ? 1 : 0;
  TeletextFlashOn = f[4] ? 1 : 0;
  VideoVsyncLevel = f[5] ? 1 : 0;
  // Each value within what the frame cycle itself reaches: a bitmap frame
  // has 305 output lines, a teletext frame 512. R4 holds the whole byte, so
  // a frame counts rows up to 255 and a teletext frame's offset runs from
  // 20 x (0 - 127 + 2) - 100 to 20 x (255 - 0 + 2) - 100.
  const int lines = FrameIsTeletext ? 512 : 304;
  RowAddress = std::clamp(w[0], 0, 0x1FFFF);
  LastRowRequestAddress = std::clamp(w[1], 0, 0xFFFFF);
  LastRowRequestLength = std::clamp(w[2], 0, 1024);
  CharacterRow = std::clamp(w[3], -1, 255);
  RowScanLine = std::clamp(w[4], 0, 255);
  OutputLine = std::clamp(w[5], 0, lines);
  FirstDisplayedLine = std::clamp(w[6], -1, lines);
  LastDisplayedLine = std::clamp(w[7], 0, lines);
  ShownFirstLine = std::clamp(w[8], 0, 32);
  ShownLastLine = std::clamp(w[9], ShownFirstLine, lines);
  VsyncLinesLeft = std::clamp(w[10], 0, 3);
  CursorLine = std::clamp(w[11], -1, lines);
  CursorBlinkCounter = std::clamp(w[12], 0, 32);  // 32 at power-on
  TeletextFlashCounter = std::clamp(w[13], 0, 37);
  TeletextVerticalOffset = std::clamp(w[14], -2600, 5040);
  InterlaceField = w[15] & 1;
  RowScreenPointer = RowScreenAgain((f[1] & 2) != 0);
}

void CRTCDumpRegisters() {
  char line[160];
  DebugInfoLine("");
  std::snprintf(line, sizeof line,
                "CRTC: HTot=%02X HDis=%02X HSyn=%02X SWid=%02X VTot=%02X VAdj=%02X VDis=%02X VSyn=%02X",
                CRTC_HorizontalTotal, CRTC_HorizontalDisplayed, CRTC_HorizontalSyncPos, CRTC_SyncWidth,
                CRTC_VerticalTotal, CRTC_VerticalTotalAdjust, CRTC_VerticalDisplayed, CRTC_VerticalSyncPos);
  DebugInfoLine(line);
  std::snprintf(line, sizeof line,
                "CRTC: IntD=%02X SLCh=%02X CurS=%02X CurE=%02X ScrS=%02X%02X CurP=%02X%02X VidULA=%02X",
                CRTC_InterlaceAndDelay, CRTC_ScanLinesPerChar, CRTC_CursorStart, CRTC_CursorEnd,
                CRTC_ScreenStartHigh, CRTC_ScreenStartLow, CRTC_CursorPosHigh, CRTC_CursorPosLow,
                VideoULA_ControlReg);
  DebugInfoLine(line);
}

void VideoDumpState() {
  std::fprintf(stderr, "video:\n");
  std::fprintf(stderr, "  VideoULA_ControlReg=%d\n", VideoULA_ControlReg);
  std::fprintf(stderr, "  VideoULA_Palette=");
  for (unsigned char entry : VideoULA_Palette) std::fprintf(stderr, "%d ", entry);
  std::fprintf(stderr, "\n  CRTC Control=%d\n", CRTCControlReg);
  for (int reg = 0; reg < 18; ++reg) std::fprintf(stderr, "  %s=%d\n", CrtcRegisterNames[reg], *CrtcRegisterOrder[reg]);
}
