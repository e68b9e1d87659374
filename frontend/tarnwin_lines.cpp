// Screen-line output, lamps, frame skip and speed control.
// (Skeleton: not in the program yet.)
#include "frontend/tarnwin.h"

int LinePixelOffset = 0;
int TeletextFlag = 0;
int TeletextColumnStep = 1;

EightUChars* TarnWin::GetLinePtr(int) { return nullptr; }
SixteenUChars* TarnWin::GetLinePtr16(int) { return nullptr; }
void TarnWin::doHorizLine(unsigned long, int, int, int) {}
void TarnWin::doInvHorizLine(unsigned long, int, int, int) {}
void TarnWin::doUHorizLine(unsigned long, int, int, int) {}
void TarnWin::DrawLedLamp(int, unsigned char) {}
void TarnWin::RefreshScreenLines(int, int, int) {}
int TarnWin::PaceEmulation() { return 1; }
int TarnWin::FrameIsSkipped() { return 0; }
void TarnWin::ApplySpeedMenu() {}
void TarnWin::ResetSpeedMarks() {}
void TarnWin::StepSpeedMenu(unsigned char) {}
void TarnWin::FormatTitleText() {}
void TarnWin::SetDefaultWindowSize() {}
void TarnWin::RebuildPalette() {}
void FrameSkipReset() {}
int FrameSkipGetMax() { return 0; }
void FrameSkipSetMax(int) {}
unsigned char* GetSDLScreenLinePtr(int) { return nullptr; }
