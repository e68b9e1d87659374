// Program-file loading, disc slots, state-file commands, per-program settings.
// (Skeleton: not in the program yet.)
#include "frontend/tarnwin.h"

int TarnWin::OpenProgramFile(const char*) { return 0; }
void TarnWin::RecordDiscSlot(const char*, int, int) {}
void TarnWin::EjectDiscSlot(int) {}
void TarnWin::FlipWriteProtect(int) {}
void TarnWin::ShowWriteProtectMarks() {}
void TarnWin::SaveStateFromMenu() {}
void TarnWin::LoadStateFromMenu() {}
void TarnWin::QuickStateSave() {}
void TarnWin::QuickStateLoad() {}
int TarnWin::ReadDiscsPathSetting() { return 0; }
