// The front end's side of the picture the video chips draw
// (video_sound/picture.h): each call goes to the application object's line
// functions (frontend/tarnwin_lines.cpp) or to the display back end
// (frontend/sdlscreen.cpp), which owns the buffer and its screen-format
// twin.
#include "video_sound/picture.h"

#include "frontend/sdlscreen.h"
#include "frontend/tarnwin.h"
#include "video_sound/video.h"  // LinePixelOffset

bool PictureAvailable() { return AppObject != nullptr && BitmapBuffer != nullptr; }

int PictureRenderWidth() {
  const int mode = Fullscreen ? FullscreenResolution : WindowedResolution;
  return (mode >= 0 && mode <= 2) ? 640 : 320;
}

bool PictureSpanInside(int line, long offset, long length) { return ScreenLineSpanInside(line, offset, length); }

EightUChars* PictureLine(int line) { return AppObject->GetLinePtr(line); }
SixteenUChars* PictureLine16(int line) { return AppObject->GetLinePtr16(line); }
const unsigned char* PicturePalette() { return AppObject->paletteIndex; }

uint16_t PictureScreenColour(unsigned char pixel) { return ScreenPixelOf(pixel); }
unsigned PictureScreenColourSerial() { return ScreenColourSerial(); }

// The line as TarnWin::GetLinePtr gives it (line min(line, 304), with the
// picture's pixel offset), made afresh by the display back end.
PictureSpan PictureBitmapLine(int line, int drawn) {
  return ScreenBitmapLine(line > 304 ? 304 : line, LinePixelOffset, drawn);
}
bool PictureBitmapLineKept(int line, int drawn) {
  return ScreenBitmapLineKept(line > 304 ? 304 : line, LinePixelOffset, drawn);
}
PictureSpan PictureTextLine(int y, int width) { return AppObject->doTextLine(y, width); }
PictureRows PictureTextRows(int y, int lines, int width) { return AppObject->doTextRows(y, lines, width); }

void PictureFillLine(unsigned long colour, int y, int x, int width) { AppObject->doHorizLine(colour, y, x, width); }
void PictureInvertLine(unsigned long colour, int y, int x, int width) {
  AppObject->doInvHorizLine(colour, y, x, width);
}
void PicturePixelLine(const unsigned char* pixels, int y, int x, int width) {
  AppObject->doPixelLine(pixels, y, x, width);
}
void PictureLamp(int x, unsigned char state) { AppObject->DrawLedLamp(x, state); }
void PictureShowLines(int first, int count) { AppObject->RefreshScreenLines(AppObject->drawingContext, first, count); }
int PictureFrameSkipped() { return AppObject->FrameIsSkipped(); }
