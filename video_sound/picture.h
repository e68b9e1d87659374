// The picture as the video chips draw it: the interface the CRTC, the video
// ULA's renderers and the teletext generator write through. The front end
// implements it (frontend/picture.cpp): it owns the 8-bit picture buffer,
// the screen, the palette and the frame pacing.
//
// The picture buffer holds lines of 800 one-byte pixels, each a palette
// index (the application object's index of each physical colour). A line is
// reached as runs of 8 or 16 pixels (EightUChars, SixteenUChars), so a
// character cell is one store; line numbers above 304 give line 304, and
// the line starts at the picture's pixel offset (LinePixelOffset).
//
// Beside each line the front end keeps its pixels in the screen's 16-bit
// format, so that a finished line reaches the screen without a conversion
// of each pixel. A renderer that writes a run of buffer pixels asks for the
// same run's screen pixels (PictureBitmapLine, PictureTextLine) and writes
// there the screen colour (PictureScreenColour) of each buffer pixel it
// writes. Where the front end has no such run to give (a line beyond the
// screen's width, a halving scale mode) it answers null, and the finished
// line is converted from its buffer pixels instead: the screen shows the
// same either way. The fills and the cursor keep both forms themselves.
// A bitmap line that nothing has written since it was made may be handed
// over again as it stands (PictureBitmapLineKept), when its renderer knows
// it would write the same pixels.
//
// With no application object or no picture buffer there is no picture:
// PictureAvailable is false and the others must not be called.
#pragma once

#include <cstdint>

struct EightUChars {
  unsigned char data[8];
};
struct SixteenUChars {
  unsigned char data[16];
};

// The widest line a renderer writes: 127 characters of 16 pixels.
constexpr int RenderedLineSpan = 2032;
// The pixels of a picture-buffer line.
constexpr int PictureLineWidth = 800;

bool PictureAvailable();
// The picture's width in buffer pixels: 640, or 320 for the scale modes that
// halve it (every other pixel of a line is drawn).
int PictureRenderWidth();
// True when `length` pixels from `offset` past the start of buffer line
// `line` (the line clamped to the buffer) all lie inside the buffer.
bool PictureSpanInside(int line, long offset, long length);

EightUChars* PictureLine(int line);      // 640 pixels as 80 runs of 8
SixteenUChars* PictureLine16(int line);  // the same line as runs of 16
const unsigned char* PicturePalette();   // the buffer's pixel value of each physical colour

// The screen pixel that shows buffer pixel value `pixel`, and a number that
// changes whenever any of them changes (a new palette or screen mode), so
// a renderer knows when to rebuild its tables of them.
uint16_t PictureScreenColour(unsigned char pixel);
unsigned PictureScreenColourSerial();

// A line's buffer pixels and their screen pixels, for a renderer that
// writes the screen colour of each buffer pixel it writes to the same
// place of `screen`; `screen` is null when there are none to give (the
// line is then converted from its buffer pixels at the hand-over).
struct PictureSpan {
  unsigned char* pixels;
  uint16_t* screen;
};

// A bitmap line made afresh: the 800 pixels from PictureLine(line) on set
// to black but for the first `drawn`, which are handed to the caller to
// write. Both null when the widest rendered line would not fit in the
// buffer from the picture's offset (the line is then not drawn at all).
PictureSpan PictureBitmapLine(int line, int drawn);

// A bitmap line left as it stands: true when the line PictureBitmapLine(
// line, drawn) would make now was last written by that same call, with the
// same `drawn`, and by nothing since (nor have the screen's colours
// changed), so it still holds the pixels its caller wrote then. The line
// is then handed over with this frame as it stands, as if made afresh with
// those pixels. False otherwise, with nothing done: the caller makes the
// line afresh.
bool PictureBitmapLineKept(int line, int drawn);

// A teletext line made afresh: line y cleared as PictureFillLine(0, y, -72,
// 800) clears it, and the run of `width` pixels from x 0 on it, placed as
// PicturePixelLine places a run, handed to the caller to write whole: its
// buffer pixels, and their screen pixels (null when there are none to give).
// Both are null when the line cannot be given in one step (a halving scale
// mode; a line the clear would not reach): the caller then clears it and
// draws through PictureFillLine and PicturePixelLine.
PictureSpan PictureTextLine(int y, int width);

// A teletext row's `lines` lines from y on made afresh in one step, each
// as PictureTextLine(y + k, width) makes it: the first line's run of
// buffer pixels and of screen pixels, each next line's PictureLineWidth
// pixels further on in both. Both null when the lines cannot be given so
// (one of them off the buffer, a halving scale mode, no screen pixels to
// give): the caller then takes them line by line.
struct PictureRows {
  unsigned char* pixels;
  uint16_t* screen;
};
PictureRows PictureTextRows(int y, int lines, int width);

void PictureFillLine(unsigned long colour, int y, int x, int width);
void PictureInvertLine(unsigned long colour, int y, int x, int width);
void PicturePixelLine(const unsigned char* pixels, int y, int x, int width);
void PictureLamp(int x, unsigned char state);
// Hands the finished frame's lines to the screen (frame skip applies).
void PictureShowLines(int first, int count);
// Paces the emulation; nonzero when the coming frame is not to be drawn.
int PictureFrameSkipped();
