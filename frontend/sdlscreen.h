// The SDL display back end: the two surfaces of the program and everything
// that touches them pixel by pixel.
//
// The emulated picture is drawn first into BitmapBuffer, an 800 x 600 8-bit
// palettized surface: the video renderers write its lines directly through
// GetSDLScreenLinePtr (behind TarnWin::GetLinePtr and the line fills). Each
// finished line is then copied to the 640 x 480 16-bit screen by
// ScreenBlitLine, which places it by the scale mode in force and doubles it
// or leaves a black row under it (the scan-line look of a CRT), converting
// each pixel through a table of the palette in the screen's format. The
// screen is shown once per drawn frame: ScreenUpdateChangedRows updates the
// rows copied since the last update in one call.
//
// Fast path: screen-format twin.
//   Skips:     converting each buffer pixel to the screen's format at the
//              frame's copy.
//   Safe:      the twin is used only for the lines whose every column it
//              knows exactly since the last hand-over (below); the rest
//              are converted.
//   Reference: ConvertPixels through ScreenPixel, the copy without the twin.
//   Switch:    none.
//   Test:      SdlScreen.BlitPlacesLinesByScaleMode (a line copied alone
//              and as a frame),
//              ScreenCopy.TheFramesCopyIsEachLineConvertedInItsPlace (every
//              frame's copy against its lines converted),
//              BitmapLines.LinesLeftAsTheyStandAreTheLinesDrawingAfreshGives
//              (buffer and screen compared), Screenshot.*.
//
// The screen-format twin: beside BitmapBuffer the same pixels in the
// screen's 16-bit format, which the renderers write as they write the
// buffer (video_sound/picture.h), so that the frame's hand-over copies a
// line without converting it pixel by pixel. Every write to the buffer made
// through the picture's functions tells the twin (ScreenTwinRun,
// ScreenTwinLine, ScreenTwinFill, ScreenTwinConvert). For each buffer line
// the twin knows which columns it holds exactly since the last hand-over
// (ScreenTwinNextFrame), and, among them, the run that is not black:
// ScreenCopyFrame uses the twin where it knows all 640 columns the copy
// takes, and converts the buffer's own pixels where it does not, so the
// screen shows the buffer either way. A bitmap line made the usual way
// (ScreenBitmapLine) stays marked as such until anything else writes it
// or the screen's colours change; while it does, the twin can take it
// again for the next hand-over as it stands (ScreenBitmapLineKept).
//
// Palette: entries 0-7 are the BBC's eight colours, or their tints for a
// grey, amber or green monitor; entries 64-67 are the red and green lamp
// colours (off, on) and 68-71 four greys. The screen receives the same
// colours.
//
// Use: SdlStartUp once at program start (SDL, the buffer, LineMap, the mode,
// the palette, joystick 0); ScreenSetPalette whenever the monitor type
// changes; ScreenBlitLine per finished line; SdlShutDown at quit. Failures
// are reported on standard error, as SDL set-up errors are; a line asked
// for before the buffer exists ends the program with status 11, a palette
// set before the screen exists with status 1.
#pragma once

#include <SDL/SDL.h>

#include "core/hostcalls.h"  // WindowCaptionSet
#include "video_sound/picture.h"  // RenderedLineSpan

extern SDL_Surface* ScreenSurface;  // 640 x 480 x 16; null before the first mode set
extern SDL_Surface* BitmapBuffer;   // 800 x 600 x 8; null until SdlStartUp

constexpr int BitmapBufferWidth = 800;
constexpr int BitmapBufferHeight = 600;
constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

extern int LineMap[1024];         // entry i = (int)(i * 0.94): vertical compression
extern int Fullscreen;            // 1 after every mode set (owned by the main loop)
extern int WindowedResolution;    // scale mode while not full screen
extern int FullscreenResolution;  // scale mode while full screen
extern int ScaleLineOffset;       // 16: line offset of scale modes 2 and 4
extern int EmulateCrtGraphics;    // 1: graphics lines are not doubled
extern int EmulateCrtTeletext;    // 1: even teletext lines are not copied (modes 0-2)

// SDL set-up for the whole program; 1 on success, 0 on failure.
int SdlStartUp(int argc, char** argv);
// Sets the 640 x 480 16-bit mode; 1 on success, 0 on failure.
int ScreenSetMode();
// Writes 0-7 into table[0..7] and sets palette entries 0-7 (for the
// monitor type: 0 colour, 1 grey, 2 amber, 3 green) and 64-71 of both
// surfaces.
void ScreenSetPalette(unsigned char* table, int monitorType);
// Start of a line of BitmapBuffer; lines outside 0-599 give the nearest,
// which ScreenClampLine names.
unsigned char* GetSDLScreenLinePtr(int line);
int ScreenClampLine(int line);
// True when `length` bytes from `offset` past the start of buffer line
// `line` (clamped as GetSDLScreenLinePtr does) all lie inside the buffer.
bool ScreenLineSpanInside(int line, long offset, long length);
// Copies one rendered line of BitmapBuffer to the screen (shown at the next
// ScreenUpdateChangedRows), converting its pixels.
void ScreenBlitLine(int line, int teletextFlag, int pixelOffset);
// The same for the lines first to first + count - 1 (those below 600) of
// the frame being handed over: from the twin where it holds a whole line.
void ScreenCopyFrame(int first, int count, int teletextFlag, int pixelOffset);

// A bitmap line made afresh, for the picture's PictureBitmapLine: the 800
// pixels from `offset` past the start of buffer line `line` (clamped as
// GetSDLScreenLinePtr clamps it) set to black but for the first `drawn`,
// which are handed to the caller with their twin (null when the run
// leaves the line); both null when the widest rendered line
// (RenderedLineSpan) would not fit in the buffer from there. BitmapBuffer
// must exist.
PictureSpan ScreenBitmapLine(int line, long offset, int drawn);
// True when buffer line `line` was last written by ScreenBitmapLine(line,
// offset, drawn) the short way (from the line's start, with its twin), with
// this `drawn`, and by nothing since (nor have the screen's colours
// changed): the line and its twin still hold what that call's caller wrote.
// The twin then holds the line for this frame's hand-over as if it had
// been made afresh with those pixels. False otherwise, with nothing done.
bool ScreenBitmapLineKept(int line, long offset, int drawn);
// A teletext line made afresh: buffer line `line` (clamped) black but for
// the `width` pixels from `from`, handed to the caller with their twin;
// from + width at most 800.
PictureSpan ScreenTextLine(int line, int from, int width);
// ScreenTextLine on buffer lines line to line + lines - 1 (all inside the
// buffer) at once: the first line's run and its twin, each next line
// BitmapBufferWidth pixels further on in both; both null when the buffer's
// rows are not 800 pixels apart or not on the word grid with the twin, the
// run is not whole words, or there is no twin.
PictureRows ScreenTextRows(int line, int lines, int from, int width);

// The twin. A run is given by its buffer line, its column from that line's
// start (which may lie beyond the line, as a picture's pixel offset can)
// and its length; it may reach over several lines. ScreenTwinRun gives the
// twin of a run within one line, which the caller then writes whole, each
// pixel the screen colour (ScreenPixelOf) of the buffer pixel it writes
// there; null when there is no twin or the run leaves the line (the lines
// are then converted at the copy). ScreenTwinLine: the whole line is being
// written, black but for the run of `width` pixels from `from`, which the
// caller writes so. ScreenTwinFill: the run was filled with buffer pixel
// `colour`. ScreenTwinConvert: the run was written some other way; the
// twin reads it from the buffer.
Uint16* ScreenTwinRun(int line, long column, long length);
Uint16* ScreenTwinLine(int line, int from, int width);
void ScreenTwinFill(int line, long column, long length, unsigned char colour);
void ScreenTwinConvert(int line, long column, long length);
// A frame has been handed over: the twin trusts only what is written after.
void ScreenTwinNextFrame();
// The screen pixel of each buffer pixel value, and a number that changes
// whenever those change.
Uint16 ScreenPixelOf(unsigned char pixel);
unsigned ScreenColourSerial();
// Shows the screen rows written since the last update, in one update; called
// once per drawn frame. Nothing when no row was written.
void ScreenUpdateChangedRows();
// How many screen updates have been made (whole-screen clears included).
int ScreenUpdatesMade();
void LineMapBuild();
int LineMapLookup(int i);
void ScreenSurfaceFree();
void SdlShutDown();
// Makes `buffer` (an 8-bit surface of the picture buffer's size, or null)
// the picture buffer in place of the one SdlStartUp made, with its twin
// made afresh, and returns the one it replaces; each stays its owner's. For
// the tests that lay the buffer's pixels out themselves, between guard
// bytes.
SDL_Surface* ScreenReplaceBuffer(SDL_Surface* buffer);
void ScreenFillBlack();
void IndicatorBoxDraw(int unused, int y);
