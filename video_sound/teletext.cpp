#include "video_sound/teletext.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/hostcalls.h"
#include "core/log.h"
#include "core/regularfile.h"
#include "core/workdir.h"
#include "video_sound/picture.h"
#include "video_sound/pixelcopy.h"
#include "video_sound/video.h"
#include "video_sound/video_state.h"

uint32_t AlphanumericGlyphs[96][20];
uint32_t ContiguousMosaicGlyphs[96][20];
uint32_t SeparatedMosaicGlyphs[96][20];

int TeletextColumnStep = 1;
int TeletextHalfMode = 0;
int DoubleHeightThisRow = 0;
int DoubleHeightBottomRow = 0;

namespace {

const char* const FontMissingText = "Cannot open Teletext font file teletext.fnt";

std::string WorkingDirectory() {
  std::string dir = AppDirectory();
  if (!dir.empty()) return dir;
  return ReadWorkingDirectory(dir) ? dir : std::string(".");
}

// A mosaic band: the left block is pixels 0-5, the right block 6-11.
uint32_t MosaicBand(int left, int right) { return (left ? 0xFC0u : 0u) | (right ? 0x03Fu : 0u); }

void BuildMosaics() {
  for (int code = 0x20; code < 0x80; ++code) {
    if (code >= 0x40 && code < 0x60) continue;  // capitals stay letters in graphics mode
    const uint32_t top = MosaicBand(code & 0x01, code & 0x02);
    const uint32_t middle = MosaicBand(code & 0x04, code & 0x08);
    const uint32_t bottom = MosaicBand(code & 0x10, code & 0x40);
    uint32_t* contiguous = ContiguousMosaicGlyphs[code - 0x20];
    uint32_t* separated = SeparatedMosaicGlyphs[code - 0x20];
    for (int row = 0; row < 20; ++row) contiguous[row] = row < 6 ? top : row < 14 ? middle : bottom;
    // Separated blocks are pixels 2-5 and 8-11 of each half, with two
    // blank lines under each band.
    const uint32_t gap = 0x3CF;
    for (int row = 0; row < 20; ++row) {
      uint32_t word = 0;
      if (row < 4) word = top;
      else if (row >= 6 && row < 12) word = middle;
      else if (row >= 14 && row < 18) word = bottom;
      separated[row] = word & gap;
    }
  }
}

enum CellHeight : unsigned char { NormalHeight, UpperHalf, LowerHalf };

struct Cell {
  const uint32_t* glyph;
  unsigned char ink;
  unsigned char paper;
  CellHeight height;
  short glyphIndex;  // 96 glyphs of each of the three tables, in table order
};

// A row's cells as its attributes leave them.
struct RowCells {
  Cell cells[80];
  int count;
};

// Masks of four pixels for each nibble of a glyph row (its top bit is the
// leftmost pixel), in memory order: four byte pixels in one word, and four
// 16-bit screen pixels in two.
struct NibbleMasks {
  uint32_t mask[16];
  uint32_t screenMask[16][2];
  NibbleMasks() {
    for (int n = 0; n < 16; ++n) {
      unsigned char bytes[4];
      uint16_t halves[4];
      for (int k = 0; k < 4; ++k) {
        const bool lit = (n >> (3 - k)) & 1;
        bytes[k] = lit ? 0xFF : 0x00;
        halves[k] = lit ? 0xFFFF : 0x0000;
      }
      std::memcpy(&mask[n], bytes, 4);
      std::memcpy(screenMask[n], halves, 8);
    }
  }
};
const NibbleMasks Nibbles;

// A whole cell of 20 lines (CellLinePixels: one line, 12 pixels as buffer
// pixels in three words of four and as screen pixels in six words of two).
struct CellPicture {
  CellLinePixels lines[20];
  bool empty;  // every buffer pixel 0: the same as a cleared line
};

// Fast path: teletext cell cache.
//   Skips:     expanding a cell's glyph pixel by pixel.
//   Safe:      a cell's picture depends only on its key (glyph, height, ink,
//              paper) and on the screen's colours and the font, and the
//              cache is emptied when either changes.
//   Reference: ExpandLine for every line of every cell (PictureOf's miss).
//   Switch:    none.
//   Test:      TeletextRow.SixtyDifferentCellsEachShowTheirOwn,
//              TeletextPage.DrawnAgainAfterAChangeShowsWhatDrawingAfreshGives,
//              Screenshot.TeletextPage.
//
// The pictures of the cells drawn lately, by glyph, height, ink and paper:
// a page of text shows a few dozen different cells, each on many rows and
// in every frame, and a cell from here is copied line by line in a few
// word moves instead of being expanded pixel by pixel. Direct-mapped; a
// slot holds its key plus 1 (0: empty). It holds pictures in the screen's
// colours of one moment (CellCacheColours) and of one font.
//
// A row holds on to the pictures of all its cells until its lines are
// drawn, so a slot that an earlier cell of the same row took (its
// CellSlotRow the row's number) is not given to another cell of that row:
// the later cell's picture goes to a spare of the row instead.
constexpr int CellCacheSlots = 512;
CellPicture CellCache[CellCacheSlots];
uint32_t CellCacheKeys[CellCacheSlots];
unsigned CellCacheColours = 0;
unsigned CellSlotRow[CellCacheSlots];
unsigned CellRowNumber = 1;
CellPicture RowSpares[80];
int RowSparesUsed = 0;

void CellCacheClear() {
  std::memset(CellCacheKeys, 0, sizeof CellCacheKeys);
  CellCacheColours = 0;
}

// A new row starts taking pictures from the cache.
void CellCacheNextRow() {
  RowSparesUsed = 0;
  if (++CellRowNumber == 0) {
    std::memset(CellSlotRow, 0, sizeof CellSlotRow);
    CellRowNumber = 1;
  }
}

// Twelve pixels of one glyph row in both forms.
void ExpandLine(CellLinePixels& out, uint32_t word, unsigned char ink, unsigned char paper) {
  const uint32_t inks = 0x01010101u * ink, papers = 0x01010101u * paper;
  const uint32_t screenInks = 0x00010001u * PictureScreenColour(ink);
  const uint32_t screenPapers = 0x00010001u * PictureScreenColour(paper);
  for (int k = 0; k < 3; ++k) {
    const int nibble = (word >> (8 - 4 * k)) & 0xF;
    const uint32_t mask = Nibbles.mask[nibble];
    out.pixels[k] = (inks & mask) | (papers & ~mask);
    for (int h = 0; h < 2; ++h) {
      const uint32_t screenMask = Nibbles.screenMask[nibble][h];
      out.screen[2 * k + h] = (screenInks & screenMask) | (screenPapers & ~screenMask);
    }
  }
}

// The picture of a cell; `slot` is set to the cache slot that holds it, or
// -1 when it went to a spare of the row.
const CellPicture& PictureOf(const Cell& cell, int& slot) {
  if (CellCacheColours != PictureScreenColourSerial()) {
    CellCacheClear();
    CellCacheColours = PictureScreenColourSerial();
  }
  const uint32_t key = static_cast<uint32_t>(cell.glyphIndex) | cell.height << 9 | cell.ink << 11 |
                       static_cast<uint32_t>(cell.paper) << 19;
  slot = static_cast<int>((key * 2654435761u) >> 23);  // 9 bits
  const bool hit = CellCacheKeys[slot] == key + 1;
  const bool taken = CellSlotRow[slot] == CellRowNumber;
  CellSlotRow[slot] = CellRowNumber;
  if (hit) return CellCache[slot];
  CellPicture& picture = taken && RowSparesUsed < 80 ? RowSpares[RowSparesUsed++] : CellCache[slot];
  if (&picture == &CellCache[slot])
    CellCacheKeys[slot] = key + 1;
  else
    slot = -1;
  picture.empty = true;
  for (int line = 0; line < 20; ++line) {
    const int row = cell.height == NormalHeight ? line : cell.height == UpperHalf ? line >> 1 : (line >> 1) + 10;
    ExpandLine(picture.lines[line], cell.glyph[row], cell.ink, cell.paper);
    for (uint32_t word : picture.lines[line].pixels) picture.empty = picture.empty && word == 0;
  }
  return picture;
}

// The row's attributes, cell by cell; false when the row is not drawn at
// all (more than 80 characters), and nothing changes then. As in the
// SAA5050, a "set-at" code changes its own cell and a "set-after" code only
// the cells after it; the control code's own cell shows a space, or the
// held graphics character while hold graphics is on.
bool ReadRow(RowCells& row) {
  row.count = 0;
  if (CRTC_HorizontalDisplayed > 80) return false;
  const int count = RowScreenPointer ? VideoRowCharacters(1) : 0;
  row.count = count;
  const unsigned char* colour = PicturePalette();
  unsigned char foreground = colour[7];
  unsigned char background = colour[0];
  bool graphics = false, separated = false, flash = false, doubleHeight = false, hold = false;
  int held = 0x20;
  const uint32_t(*table)[20] = AlphanumericGlyphs;
  if (count > 0) TeletextColumnStep = (CRTC_ScanLinesPerChar <= 9 || TeletextHalfMode) ? 2 : 1;

  for (int i = 0; i < count; ++i) {
    int b = RowScreenPointer[i];
    if (b < 0x20) b += 0x80;
    if ((b & 0x20) && graphics) held = b;
    int shown = b;
    const bool control = b >= 0x80 && b <= 0x9F;
    if (control) {
      switch (b) {  // set-at
        case 0x89: flash = false; break;
        case 0x8C: doubleHeight = false; break;
        case 0x98: foreground = background; break;  // conceal
        case 0x99: separated = false; break;
        case 0x9A: separated = true; break;
        case 0x9C: background = colour[0]; break;
        case 0x9D: background = foreground; break;
        case 0x9E: hold = true; break;
        default: break;
      }
      shown = (hold && graphics) ? held : 0x20;
      table = !graphics ? AlphanumericGlyphs : separated ? SeparatedMosaicGlyphs : ContiguousMosaicGlyphs;
    }
    int code = shown & 0x7F;
    if (DoubleHeightBottomRow && !doubleHeight) code = 0x20;
    Cell& cell = row.cells[i];
    cell.glyph = table[code - 0x20];
    cell.glyphIndex = static_cast<short>((table == AlphanumericGlyphs ? 0 : table == ContiguousMosaicGlyphs ? 96 : 192) +
                                         code - 0x20);
    cell.ink = (flash && !TeletextFlashOn) ? background : foreground;
    cell.paper = background;
    cell.height = !doubleHeight ? NormalHeight : DoubleHeightBottomRow ? LowerHalf : UpperHalf;
    if (!control) continue;
    if (b >= 0x81 && b <= 0x87) {  // set-after
      graphics = false;
      foreground = colour[b - 0x80];
    } else if (b >= 0x91 && b <= 0x97) {
      graphics = true;
      foreground = colour[b - 0x90];
    } else if (b == 0x88) {
      flash = true;
    } else if (b == 0x8D) {
      doubleHeight = true;
      if (!DoubleHeightBottomRow) DoubleHeightThisRow = 1;
    } else if (b == 0x9F) {
      hold = false;
    }
    // The glyph table follows the mode for the characters after the code.
    table = !graphics ? AlphanumericGlyphs : separated ? SeparatedMosaicGlyphs : ContiguousMosaicGlyphs;
  }
  return true;
}

// A drawn row hands its double height on: the next row is its lower half.
void FinishRow() {
  DoubleHeightBottomRow = DoubleHeightThisRow;
  DoubleHeightThisRow = 0;
}

// The cells' pictures, and how many cells from the left of the row are
// drawn: the cells after the last that is not empty draw nothing that a
// cleared line does not already show.
struct RowPictures {
  const CellLinePixels* cells[80];  // each cell's 20 lines
  int count;  // the row's cells
  int drawn;  // up to the last one that is not empty
};

// Fast path: teletext row memo.
//   Skips:     reading a row's attributes and looking its cells up.
//   Safe:      a row's cells depend only on what the memo compares (its
//              bytes, the double height it starts with, the flash phase,
//              the colours) and take their pictures from slots the cache
//              still holds with the same keys.
//   Reference: ReadRow and PicturesOf.
//   Switch:    none.
//   Test:      TeletextRow.AByteChangedAnywhereInARowDrawnBeforeShows,
//              TeletextPage.DrawnAgainAfterAChangeShowsWhatDrawingAfreshGives,
//              Screenshot.TeletextPage,
//              MachinePicture.FlashingTextAlternatesWithTheFlashPhase.
//
// The rows drawn lately, each by the CRTC address it starts at: its bytes
// and everything else its cells depend on (the double height it starts
// with, the flash phase, the buffer's pixel values of the eight colours),
// and what it came to: the cache slots of its cells' pictures with their
// keys, the cells drawn, and whether it starts a double-height pair. A
// page shows the same rows frame after frame, and a row found here with
// the same bytes and state skips reading its attributes and looking up
// its cells: the pictures are taken from the slots while the cache still
// holds them there (the slots' keys unchanged, the cache of the same
// screen colours). A row with a spare picture is not kept.
struct RowMemo {
  int address = -1;
  int count = 0;
  int drawn = 0;
  unsigned char bytes[80];
  uint32_t colours[2];
  int bottomRow, flashOn, startsPair;
  unsigned colourSerial;
  uint16_t slots[80];
  uint32_t keys[80];
};
constexpr int RowMemoSlots = 64;
RowMemo RowMemos[RowMemoSlots];

RowMemo& MemoOf(int address) {
  return RowMemos[(static_cast<uint32_t>(address) * 2654435761u) >> 26];  // 6 bits
}

// The eight colours as the row's attributes take them (PicturePalette).
void ColoursNow(uint32_t (&colours)[2]) { std::memcpy(colours, PicturePalette(), 8); }

bool RowFromMemo(int count, RowPictures& pictures) {
  const RowMemo& memo = MemoOf(LastRowRequestAddress);
  if (memo.address != LastRowRequestAddress || memo.count != count || memo.bottomRow != DoubleHeightBottomRow ||
      memo.flashOn != TeletextFlashOn || memo.colourSerial != PictureScreenColourSerial() ||
      CellCacheColours != memo.colourSerial)
    return false;
  uint32_t colours[2];
  ColoursNow(colours);
  if (colours[0] != memo.colours[0] || colours[1] != memo.colours[1]) return false;
  if (std::memcmp(memo.bytes, RowScreenPointer, static_cast<size_t>(count)) != 0) return false;
  for (int i = 0; i < count; ++i) {
    const int slot = memo.slots[i];
    if (CellCacheKeys[slot] != memo.keys[i]) return false;
    pictures.cells[i] = CellCache[slot].lines;
  }
  pictures.count = count;
  pictures.drawn = memo.drawn;
  // As ReadRow leaves them.
  TeletextColumnStep = (CRTC_ScanLinesPerChar <= 9 || TeletextHalfMode) ? 2 : 1;
  if (memo.startsPair) DoubleHeightThisRow = 1;
  return true;
}

void PicturesOf(const RowCells& row, RowPictures& pictures, RowMemo* memo) {
  pictures.count = row.count;
  pictures.drawn = 0;
  CellCacheNextRow();
  for (int i = 0; i < row.count; ++i) {
    int slot;
    const CellPicture& picture = PictureOf(row.cells[i], slot);
    pictures.cells[i] = picture.lines;
    if (!picture.empty) pictures.drawn = i + 1;
    if (!memo) continue;
    if (slot < 0) {
      memo->address = -1;
      memo = nullptr;
      continue;
    }
    memo->slots[i] = static_cast<uint16_t>(slot);
    memo->keys[i] = CellCacheKeys[slot];
  }
  if (memo) memo->drawn = pictures.drawn;
}

// The row's pictures, from the memo or read afresh; false when the row is
// not drawn at all (as ReadRow).
bool RowPicturesNow(RowPictures& pictures) {
  if (CRTC_HorizontalDisplayed > 80) return false;
  const int count = RowScreenPointer ? VideoRowCharacters(1) : 0;
  if (count > 0 && RowFromMemo(count, pictures)) return true;
  const int bottomRow = DoubleHeightBottomRow, flashOn = TeletextFlashOn;
  const int before = DoubleHeightThisRow;
  DoubleHeightThisRow = 0;
  RowCells row;
  ReadRow(row);
  const int startsPair = DoubleHeightThisRow;
  DoubleHeightThisRow = before | startsPair;
  RowMemo* memo = nullptr;
  if (count > 0) {
    memo = &MemoOf(LastRowRequestAddress);
    memo->address = LastRowRequestAddress;
    memo->count = count;
    std::memcpy(memo->bytes, RowScreenPointer, static_cast<size_t>(count));
    ColoursNow(memo->colours);
    memo->bottomRow = bottomRow;
    memo->flashOn = flashOn;
    memo->startsPair = startsPair;
  }
  PicturesOf(row, pictures, memo);
  // The cache's colours as PicturesOf left them.
  if (memo) memo->colourSerial = CellCacheColours;
  return true;
}

// Cell line `line` (0-19) of the first `count` cells: 12 pixels a cell,
// and their screen pixels when `screen` is given.
void DrawLine(const RowPictures& row, int count, int line, unsigned char* pixels, uint16_t* screen) {
  if (count <= 0) return;
  if (WordAligned(pixels, screen)) {
    PixelWord* words = reinterpret_cast<PixelWord*>(pixels);
    if (screen)
      CopyCellLines(row.cells, count, line, words, reinterpret_cast<PixelWord*>(screen));
    else
      CopyCellLinePixels(row.cells, count, line, words);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const CellLinePixels& cell = row.cells[i][line];
    std::memcpy(pixels + 12 * i, cell.pixels, sizeof cell.pixels);
    if (screen) std::memcpy(screen + 12 * i, cell.screen, sizeof cell.screen);
  }
}

// What the frame cycle does to a teletext line it clears.
void ClearTextLine(int y) { PictureFillLine(0, y, -72, 800); }

// The lines of the row drawn through the line functions, from `first` on:
// every step-th cell line.
void DrawLines(const RowPictures& row, int first) {
  const int step = TeletextColumnStep;
  alignas(4) unsigned char pixels[80 * 12];
  for (int line = step - 1; line < 20; line += step) {
    if (line < first) continue;
    DrawLine(row, row.count, line, pixels, nullptr);
    PicturePixelLine(pixels, OutputLine + line, 0, 12 * row.count);
  }
}

}  // namespace

void TeletextLoadFont() {
  const std::string path = WorkingDirectory() + "/resources/teletext.fnt";
  LogInfo("%sLoading teletext font: '%s'", LOG_POS, path.c_str());
  FILE* file = OpenRegularFile(path, "rb");
  if (!file) {
    MessageBoxStub(AppWindowHandle(), FontMissingText, ErrorCaption, MbIconError);
    LogError("%s%s", LOG_POS, FontMissingText);
    std::exit(1);
  }
  for (int glyph = 0; glyph < 96; ++glyph) {
    for (int row = 0; row < 2; ++row)
      AlphanumericGlyphs[glyph][row] = ContiguousMosaicGlyphs[glyph][row] = SeparatedMosaicGlyphs[glyph][row] = 0;
    for (int row = 0; row < 18; ++row) {
      // A short file reads as lit pixels: bytes past its end count as 0xFF.
      const uint32_t low = static_cast<uint32_t>(std::fgetc(file)) & 0xFF;
      const uint32_t high = static_cast<uint32_t>(std::fgetc(file)) & 0xFF;
      // Font pixels 0-9 become cell pixels 0-9 (bits 11-2); bits 10-15 of
      // the file word are never shown.
      const uint32_t word = ((low | high << 8) << 2) & 0xFFF;
      AlphanumericGlyphs[glyph][row + 2] = ContiguousMosaicGlyphs[glyph][row + 2] =
          SeparatedMosaicGlyphs[glyph][row + 2] = word;
    }
  }
  std::fclose(file);
  BuildMosaics();
  CellCacheClear();
  for (RowMemo& memo : RowMemos) memo.address = -1;
}

void TeletextRenderRow() {
  RowPictures pictures;
  if (!RowPicturesNow(pictures)) return;
  if (pictures.count > 0) DrawLines(pictures, 0);
  FinishRow();
}

void TeletextRenderRowAfresh() {
  // The frame cycle clears the row's lines before the row sets its line
  // step: with the step as the row before left it.
  const int clearStep = TeletextColumnStep;
  RowPictures pictures;
  const bool read = RowPicturesNow(pictures);
  const bool drawn = read && pictures.count > 0;
  const int step = TeletextColumnStep;
  int line = 0;
  // Fast path: teletext row in one step.
  //   Skips:     clearing and drawing the row's 20 lines one at a time.
  //   Safe:      see below: each line ends as clearing it and drawing it
  //              alone would.
  //   Reference: the line-by-line paths after it.
  //   Switch:    none.
  //   Test:      Screenshot.TeletextPage, DisplayModes.TeletextColoursAndMosaics.
  //
  // The usual row, in one step: at a line step of 1, with all its lines
  // above line 512 (each cleared) and on lines of their own in the buffer,
  // the 20 lines are cleared beside the drawn cells at once
  // (PictureTextRows) and the cells drawn a cell at a time down all 20
  // lines; each line ends as clearing it and drawing it alone would.
  if (drawn && step == 1 && clearStep == 1 && OutputLine + 20 <= 512) {
    const PictureRows rows = PictureTextRows(OutputLine, 20, 12 * pictures.drawn);
    if (rows.pixels && WordAligned(rows.pixels, rows.screen)) {
      PixelWord* pixels = reinterpret_cast<PixelWord*>(rows.pixels);
      PixelWord* screen = reinterpret_cast<PixelWord*>(rows.screen);
      for (int i = 0; i < pictures.drawn; ++i) CopyCellColumn(pictures.cells[i], pixels + 3 * i, screen + 6 * i);
      line = 20;
    }
  }
  // Each line is cleared and drawn in turn, the clear taking only the
  // pixels beside the drawn cells (PictureTextLine), where that ends each
  // buffer line as clearing all 20 lines and then drawing them would: the
  // same line step for both, and the last cell line that falls on a buffer
  // line one that is drawn (at step 2 the drawn lines are the odd ones, so
  // the row must start on an even line).
  if (line < 20 && drawn && step == clearStep && (step == 1 || (step == 2 && (OutputLine & 1) == 0))) {
    alignas(4) unsigned char pixels[80 * 12];
    for (; line < 20; ++line) {
      const int y = OutputLine + line;
      const bool drawnLine = step == 1 || (line & 1) != 0;
      if (!drawnLine) {
        if (y < 512) ClearTextLine(y);
      } else if (y >= 512) {
        // The frame cycle clears no line from 512 on.
        DrawLine(pictures, pictures.count, line, pixels, nullptr);
        PicturePixelLine(pixels, y, 0, 12 * pictures.count);
      } else {
        const PictureSpan span = PictureTextLine(y, 12 * pictures.drawn);
        if (!span.pixels) break;  // not in one step: the rest as below
        DrawLine(pictures, pictures.drawn, line, span.pixels, span.screen);
      }
    }
  }
  if (line < 20) {
    for (int l = line; l < 20 && OutputLine + l < 512; ++l) ClearTextLine(OutputLine + l);
    if (drawn) DrawLines(pictures, line);
  }
  if (read) FinishRow();
}
