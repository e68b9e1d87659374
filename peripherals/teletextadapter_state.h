// The teletext adapter's registers and capture file, for its tests.
#pragma once

#include <cstdio>

constexpr int TeletextFrameBytes = 860;  // 20 lines of 43 bytes
constexpr int TeletextLineBytes = 43;
constexpr int TeletextRowCount = 16;

extern int TeletextAdapterStatus;
extern int TeletextAdapterChannel;  // -1 until a control write selects one
extern unsigned char TeletextAdapterIrqEnabled;
extern unsigned char TeletextAdapterRows[TeletextRowCount][TeletextLineBytes];
extern int TeletextAdapterRow;
extern int TeletextAdapterByteIndex;
extern FILE* TeletextAdapterFile;
extern int TeletextAdapterFrame;
extern int TeletextAdapterFrameCount;

// Back to the power-on state: channel -1, interrupts off, no file open.
void TeletextAdapterPowerOn();
