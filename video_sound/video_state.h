// The video chips' registers and the frame cycle's state: what only the
// video module (video_sound/video.cpp, bitmaprender.cpp, teletext.cpp) and
// its tests read and write. What other modules use is in video_sound/video.h.
#pragma once

#include <cstdint>

#include "video_sound/video.h"

// CRTC registers R0-R17.
extern unsigned char CRTC_HorizontalTotal;      // R0
extern unsigned char CRTC_HorizontalDisplayed;  // R1
extern unsigned char CRTC_HorizontalSyncPos;    // R2
extern unsigned char CRTC_SyncWidth;            // R3
extern unsigned char CRTC_VerticalTotal;        // R4
extern unsigned char CRTC_VerticalTotalAdjust;  // R5
extern unsigned char CRTC_VerticalDisplayed;    // R6
extern unsigned char CRTC_VerticalSyncPos;      // R7
extern unsigned char CRTC_InterlaceAndDelay;    // R8
extern unsigned char CRTC_ScanLinesPerChar;     // R9
extern unsigned char CRTC_CursorStart;          // R10
extern unsigned char CRTC_CursorEnd;            // R11
extern unsigned char CRTC_CursorPosHigh;        // R14
extern unsigned char CRTC_CursorPosLow;         // R15
extern unsigned char CRTC_LightPenHigh;         // R16
extern unsigned char CRTC_LightPenLow;          // R17
extern unsigned char CRTCControlReg;            // the address register

extern unsigned char VideoULA_ControlReg;
extern unsigned char VideoULA_Palette[16];

// Derived from the registers.
extern unsigned char CharacterWidth;  // output pixels per character: 8, 12 or 16
extern uint32_t ScreenPixelWidth;
extern int HorizontalCentreBase;
extern int HorizontalOffsetChars;
extern int TeletextVerticalOffset;

// The frame cycle.
extern int FrameSkipThisFrame;
extern int FrameIsTeletext;
extern int RowAddress;
extern int LastRowRequestAddress;
extern int LastRowRequestLength;
extern int CharacterRow;
extern int RowScanLine;
extern int FirstDisplayedLine, LastDisplayedLine;
extern int ShownFirstLine, ShownLastLine;
extern int VsyncLinesLeft;
extern int TeletextVsyncHigh;
extern int InterlaceField;
extern int CursorLine;
extern int CursorBlinkCounter;
extern unsigned char CursorBlinkOn;
extern int TeletextFlashCounter;
// The CRTC's vertical sync output as last driven (1 high).
extern int VideoVsyncLevel;

extern const int ColoursPerMode[8];
extern const int CursorWidthTable[8];
