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
