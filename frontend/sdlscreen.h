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

extern SDL_Surface* ScreenSurface;  // 640 x 480 x 16; null before the first mode set
extern SDL_Surface* BitmapBuffer;   // 800 x 600 x 8; null until SdlStartUp

constexpr int BitmapBufferWidth = 800;
constexpr int BitmapBufferHeight = 600;
constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

// The widest line a renderer writes: 127 characters of 16 pixels.
constexpr int RenderedLineSpan = 2032;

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
// Start of a line of BitmapBuffer; lines outside 0-599 give the nearest.
unsigned char* GetSDLScreenLinePtr(int line);
// True when `length` bytes from `offset` past the start of buffer line
// `line` (clamped as GetSDLScreenLinePtr does) all lie inside the buffer.
bool ScreenLineSpanInside(int line, long offset, long length);
// Copies one rendered line of BitmapBuffer to the screen (shown at the next
// ScreenUpdateChangedRows).
void ScreenBlitLine(int line, int teletextFlag, int pixelOffset);
// Shows the screen rows written since the last update, in one update; called
// once per drawn frame. Nothing when no row was written.
void ScreenUpdateChangedRows();
// How many screen updates have been made (whole-screen clears included).
int ScreenUpdatesMade();
void LineMapBuild();
int LineMapLookup(int i);
void ScreenSurfaceFree();
void SdlShutDown();
void ScreenFillBlack();
void IndicatorBoxDraw(int unused, int y);
