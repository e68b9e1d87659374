// The picture buffer as the video chips write it: one scan line is reached
// as runs of 8 or 16 one-byte pixels (the application object's line
// pointers, frontend/tarnwin_lines.cpp), so a character cell is one store.
#pragma once

struct EightUChars {
  unsigned char data[8];
};
struct SixteenUChars {
  unsigned char data[16];
};

// The picture as the video chips reach it; each call goes to the application
// object, which owns the buffer, the palette and the frame pacing. With no
// application object there is no picture: PictureAvailable is false and the
// others must not be called.
bool PictureAvailable();
EightUChars* PictureLine(int line);      // 640 pixels as 80 runs of 8
SixteenUChars* PictureLine16(int line);  // the same line as runs of 16
const unsigned char* PicturePalette();   // the screen's index of each physical colour
void PictureFillLine(unsigned long colour, int y, int x, int width);
void PictureInvertLine(unsigned long colour, int y, int x, int width);
void PicturePixelLine(const unsigned char* pixels, int y, int x, int width);
void PictureLamp(int x, unsigned char state);
// Hands the finished frame's lines to the screen (frame skip applies).
void PictureShowLines(int first, int count);
// Paces the emulation; nonzero when the coming frame is not to be drawn.
int PictureFrameSkipped();
