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
#include "frontend/linebuffer.h"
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
};

// Byte masks of four pixels for each nibble of a glyph row (its top bit is
// the leftmost pixel), in memory order, so a cell's row expands to pixels
// with three masked word stores.
struct NibbleMasks {
  uint32_t mask[16];
  NibbleMasks() {
    for (int n = 0; n < 16; ++n) {
      unsigned char bytes[4];
      for (int k = 0; k < 4; ++k) bytes[k] = (n >> (3 - k)) & 1 ? 0xFF : 0x00;
      std::memcpy(&mask[n], bytes, 4);
    }
  }
};
const NibbleMasks Nibbles;

// Twelve pixels of one glyph row; inks and papers hold the colour in each
// of their four bytes.
inline void ExpandRow(unsigned char* out, uint32_t word, uint32_t inks, uint32_t papers) {
  const uint32_t mask[3] = {Nibbles.mask[(word >> 8) & 0xF], Nibbles.mask[(word >> 4) & 0xF], Nibbles.mask[word & 0xF]};
  for (int k = 0; k < 3; ++k) {
    const uint32_t pixels = (inks & mask[k]) | (papers & ~mask[k]);
    std::memcpy(out + 4 * k, &pixels, 4);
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
}

void TeletextRenderRow() {
  if (CRTC_HorizontalDisplayed > 80) return;
  const int count = RowScreenPointer ? VideoRowCharacters(1) : 0;
  const unsigned char* colour = PicturePalette();

  // First the row's attributes, cell by cell. As in the SAA5050, a "set-at"
  // code changes its own cell and a "set-after" code only the cells after
  // it; the control code's own cell shows a space, or the held graphics
  // character while hold graphics is on.
  Cell cells[80];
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
    Cell& cell = cells[i];
    cell.glyph = table[code - 0x20];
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

  // Then the picture lines: each line's pixels are built whole and go to
  // the picture buffer in one step.
  const int step = TeletextColumnStep;
  unsigned char pixels[80 * 12];
  uint32_t inks[80], papers[80];
  for (int i = 0; i < count; ++i) {
    inks[i] = 0x01010101u * cells[i].ink;
    papers[i] = 0x01010101u * cells[i].paper;
  }
  for (int line = step - 1; line < 20 && count > 0; line += step) {
    const int rows[3] = {line, line >> 1, (line >> 1) + 10};  // by CellHeight
    for (int i = 0; i < count; ++i) {
      const Cell& cell = cells[i];
      ExpandRow(pixels + 12 * i, cell.glyph[rows[cell.height]], inks[i], papers[i]);
    }
    PicturePixelLine(pixels, OutputLine + line, 0, 12 * count);
  }

  DoubleHeightBottomRow = DoubleHeightThisRow;
  DoubleHeightThisRow = 0;
}
