// The teletext character generator of mode 7 (the SAA5050's part of the
// picture): the character shapes, the mosaic cells, and the row renderer
// that interprets a row's control codes.
//
// A character cell is 12 pixels by 20 lines. The alphanumeric shapes come
// from the font file "resources/teletext.fnt" (96 glyphs for codes 32-127,
// 18 rows each of one 16-bit little-endian word, bits 9 to 0 the ten pixels
// from the left; 3456 bytes); a glyph sits two lines below the top of its
// cell. Mosaic characters (codes 0x20-0x3F and 0x60-0x7F in graphics mode)
// are six blocks in three bands, set by bits 0-1, 2-3 and 4, 6 of the code;
// separated mosaics leave a gap on the left of and under each block.
//
// A row starts as white alphanumerics on black. Bytes 0x00-0x1F act as
// 0x80-0x9F, the control codes. A control code's own cell shows a space, or
// the held mosaic while hold graphics is on and graphics mode is on in that
// cell. As in the SAA5050, the "set-at" codes act on their own cell and the
// "set-after" codes only from the next cell on:
//   set-after: 0x81-0x87 alphanumerics in colour 1-7, 0x91-0x97 graphics in
//              colour 1-7, 0x88 flash, 0x8A/0x8B end/start box (no effect
//              here), 0x8D double height, 0x9F release graphics (hold off)
//   set-at:    0x89 steady, 0x8C normal height, 0x98 conceal (ink =
//              background), 0x99/0x9A contiguous/separated, 0x9C black
//              background, 0x9D new background (= ink), 0x9E hold graphics
// So a colour change in a held block shows the held mosaic in the old colour.
// A row with a double-height code makes the next row its lower half, in
// which cells before the code show spaces. Flashing characters show in the
// background colour while TeletextFlashOn (the frame cycle's flash phase)
// is clear.
//
// Not emulated: the box codes (0x8A, 0x8B); rows of more than 80 characters
// (not drawn at all); the chip's own character rounding, which the font file
// holds (tools/mkteletextfont); a row's bytes changing while the row is drawn
// (each row is drawn whole, from its bytes at its first line).
//
// Use: TeletextLoadFont at every machine reset and state load (a missing
// font ends the program with status 1); TeletextRenderRowAfresh for each
// displayed row of a drawn teletext frame, which clears the row's 20 lines
// (none from line 512 on) as the frame cycle does and draws the row; each
// line is written whole, with its screen pixels (video_sound/picture.h).
// TeletextRenderRow draws a row alone, on lines as they stand.
#pragma once

#include <cstdint>

extern uint32_t AlphanumericGlyphs[96][20];
extern uint32_t ContiguousMosaicGlyphs[96][20];
extern uint32_t SeparatedMosaicGlyphs[96][20];

extern int TeletextColumnStep;  // 1 or 2: teletext lines per buffer line step
extern int TeletextHalfMode;  // 1 forces every other glyph line (line step 2)
extern int DoubleHeightThisRow;
extern int DoubleHeightBottomRow;

void TeletextLoadFont();
void TeletextRenderRow();
void TeletextRenderRowAfresh();
