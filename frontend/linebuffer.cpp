// The video chips' route to the picture: each call forwards to the
// application object (frontend/tarnwin_lines.cpp does the drawing).
#include "frontend/linebuffer.h"

#include "frontend/tarnwin.h"

// The one call that checks for the application object; each of the others dereferences AppObject
// unchecked.
bool PictureAvailable() { return AppObject != nullptr; }
// The line as the application object lays it out, taken eight one-byte pixels to a run.
EightUChars* PictureLine(int line) { return AppObject->GetLinePtr(line); }
SixteenUChars* PictureLine16(int line) { return AppObject->GetLinePtr16(line); }
const unsigned char* PicturePalette() { return AppObject->paletteIndex; }
void PictureFillLine(unsigned long colour, int y, int x, int width) { AppObject->doHorizLine(colour, y, x, width); }
void PictureInvertLine(unsigned long colour, int y, int x, int width) {
  AppObject->doInvHorizLine(colour, y, x, width);
}
void PicturePixelLine(const unsigned char* pixels, int y, int x, int width) {
  AppObject->doPixelLine(pixels, y, x, width);
}
void PictureLamp(int x, unsigned char state) { AppObject->DrawLedLamp(x, state); }
// The application object's own drawingContext is passed on, so callers name only the lines.
void PictureShowLines(int first, int count) { AppObject->RefreshScreenLines(AppObject->drawingContext, first, count); }
// Nonzero means the coming frame is skipped.
int PictureFrameSkipped() { return AppObject->FrameIsSkipped(); }
