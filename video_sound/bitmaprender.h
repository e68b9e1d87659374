// The video ULA's pixel output for the bitmap display modes: lookup tables
// from a screen byte to the run of pixels the ULA shifts out for it, and the
// line renderers that copy one scan line of a character row through them.
//
// The ULA takes a screen byte as 2, 4 or 8 pixels (16, 4 or 2 colours, by
// control bits 2-4): pixel k's logical colour is made of byte bits 7, 5, 3
// and 1 after the byte has been shifted left k times with ones shifted in.
// The logical colour goes through the palette (bit 3 of a physical colour:
// flashing, shown complemented while control bit 0 is set) to one of the
// eight physical colours, and each pixel is repeated to fill a character of
// 8 output pixels (fast clock, control bit 4 set) or 16.
//
// Screen memory holds a character row as R1 blocks of 8 bytes, one per scan
// line, so scan line s of character i is RowScreenPointer[8 * i + s]. The
// tables are rebuilt only when a ULA or R1 write has cleared
// PixelTablesValid; a mode with no colour count (control bits 2-4 = 011 or
// 100) builds nothing and renders nothing.
//
// Each table is kept a second time in the screen's 16-bit pixel format
// (video_sound/picture.h), so a line's screen pixels are written with its
// buffer pixels, one table entry each.
//
// Most of a picture is the same from one frame to the next. A full-width
// renderer remembers, for each picture line, the screen bytes it last drew
// there and the tables it drew them through; a scan line that would draw
// the same bytes through the same tables onto a line the picture still
// holds untouched (PictureBitmapLineKept) is left as it stands, its bytes
// compared instead of drawn. Any rebuild of the tables counts as a change.
//
// Not emulated: the control register's colour counts that no mode has (bits
// 2-4 = 011 or 100: the display stays black); a screen byte changing while
// its scan line is drawn (each scan line is drawn whole, from its bytes at
// the step).
//
// Use: the frame cycle calls VideoRebuildPixelTables when PixelTablesValid
// is clear or the screen's colours have changed (VideoScreenTablesCurrent
// false), then LineRenderer for each drawn scan line 0-7 of a displayed
// row; the line goes to picture line OutputLine, 640 pixels wide or, for
// the half-width scale modes (RenderWidth 320), every other pixel. A
// renderer returns how many buffer pixels from the line's start it drew
// (or left as they stood).
#pragma once

#include "video_sound/picture.h"

// The scan lines a full-width renderer has left as they stood, since
// start-up (for the tests, which show that the short way is taken).
extern unsigned BitmapLinesKept;

extern EightUChars EightPixelTable[256];
extern SixteenUChars SixteenPixelTable[256];

using VideoLineRenderer = int (*)();
extern VideoLineRenderer LineRenderer;

void VideoRebuildPixelTables();
bool VideoScreenTablesCurrent();
int VideoRenderLine8Quad();
int VideoRenderLine16Quad();
int VideoRenderLine8();
int VideoRenderLine16();
