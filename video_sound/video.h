// The 6845 CRTC, the video ULA and the frame cycle that turns their
// registers into a picture.
//
// CRTC (&FE00-&FE07): the address register at even addresses, the data
// register at odd ones. R0-R15 are written with the masks the chip's
// registers have (R1 >= 128 reads as 127, R5 5 bits, R7 7 bits, R12 and
// R14 6 bits); only the cursor address R14/R15 and the light pen R16/R17
// read back, every other selection reads 0.
// Video ULA (&FE20-&FE2F): the control register at even addresses (bit 0
// flash select, bit 1 teletext, bits 2-4 the colour count, bit 4 also the
// fast 2 MHz character clock, bits 5-7 the cursor width), the palette at odd
// ones (high nibble the logical colour, low nibble the physical colour
// XOR 7, bit 3 flashing).
//
// The frame cycle runs from the machine clock: VideoStepScanLine is called
// whenever ClockCycles reaches VideoLineTrigger and moves it on by one line
// time, (R0 + 1) host cycles with the fast clock, twice that without. A
// bitmap frame advances one scan line per step, a teletext frame one
// character row (20 picture lines). Each step renders into the front end's
// 8-bit buffer, counts rows and scan lines as the CRTC does, and drives the
// vertical sync output, which reaches the system VIA's CA1 as a level
// (SysViaSignalVsync). At each frame end the cursor and lamps are drawn and
// the finished lines handed to AppObject->RefreshScreenLines; every frame
// starts by asking AppObject->FrameIsSkipped, and a skipped frame runs only
// the counters, the vertical sync and the screen-memory requests.
//
// Screen memory is read only through TeletextScreenPointer and
// BitmapScreenPointer, one request per character row. A teletext frame
// reads its rows through the teletext address translation; so does a
// bitmap row whose character address has the CRTC's MA13 set (R12 bit 5 of
// the screen start): one byte a character (R12 = 0x28 gives 0x7C00, the
// 1 KB there wrapping), the same byte on every scan line of the row, which
// the ULA draws in its bitmap mode. A rendered line that would reach
// outside the picture buffer is dropped, and a row never reads more of
// screen memory than its request covered.
//
// Not emulated: changes within a scan line (a register or palette write takes
// effect from the next scan line drawn, in teletext from the next character
// row); interlaced video (with R8's interlace every other field takes a line
// time more, but both fields draw the same lines); the display-enable skew of
// R8 bits 4-5 but both set, which blanks the display; the light pen (R16 and
// R17 read back what a state file gave them; nothing strobes them).
//
// Use: VideoReset at machine reset; the register functions from the I/O
// decode; VideoRefreshScreenPointer when the displayed screen moves between
// main and shadow memory; VideoWriteStateChunk / VideoReadStateChunk for
// chunk 0x0468 (47 bytes: R0-R17, control, palette XOR 7, pixel width,
// pixel offset, address register, teletext line step, 4 bytes of 0).
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/devices.h"  // VideoStepScanLine, VideoRefreshScreenPointer and the register functions

// The registers and the frame cycle's own state, which only this module and
// its tests touch, are in video_sound/video_state.h.

// The screen start (R12, R13), and what the line renderers read: the
// current row's screen memory, the picture line being drawn, its width, and
// whether the pixel tables are up to date.
extern unsigned char CRTC_ScreenStartHigh;      // R12
extern unsigned char CRTC_ScreenStartLow;       // R13
extern int RenderWidth;  // 640, or 320 for the half-width scale modes
extern const unsigned char* RowScreenPointer;
extern int OutputLine;
extern int TeletextFlashOn;
extern int PixelTablesValid;

// Where the current picture starts within a picture-buffer line, and
// whether it is teletext (mode 7).
extern int LinePixelOffset;
extern int TeletextFlag;

// The largest pixel offset the geometry can give (a teletext picture moved
// down by the most registers 4 and 7 allow, plus the widest left margin).
extern const int LinePixelOffsetMax;

void VideoReset();
void VideoWriteStateChunk(FILE* file);
class UefChunkReader;
void VideoReadStateChunk(UefChunkReader& body);
// The frame's position for the machine-timing chunk: the row, scan line and
// output line reached, the frame's lines so far, vertical sync, the cursor
// and flash phases. VideoReadFrameTiming reads VideoFrameTimingLength bytes
// (the caller has checked they are there) after VideoReadStateChunk.
constexpr int VideoFrameTimingLength = 16 * 4 + 6;
void VideoWriteFrameTiming(FILE* file);
void VideoReadFrameTiming(UefChunkReader& body);
void VideoBeginFrame();
void VideoRecomputeGeometry();
void VideoDrawCursor();
void VideoDrawLeds();
void CRTCDumpRegisters();
void VideoDumpState();

// The characters a row may render: R1, but never more than the row's
// screen-memory request covered.
int VideoRowCharacters(int bytesPerCharacter);
