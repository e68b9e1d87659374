// Start-up, settings defaults, command line and machine reset.
// (Skeleton: the application object's start-up is not in the program yet.)
#include "frontend/tarnwin.h"

#include "core/6502core.h"
#include "core/tarnmem.h"

TarnWin* AppObject = nullptr;
int ProgramArgc = 0;
char** ProgramArgv = nullptr;
std::string FdcBoardName;
std::string DriveImageName[2];
unsigned char DriveImageKind[2];
unsigned char DriveImageLoaded[2];

TarnWin* CreateAppObject() {
  AppObject = new TarnWin();
  return AppObject;
}

void DestroyAppObject() {
  delete AppObject;
}

TarnWin::~TarnWin() {}

int TarnWin::SetUp() {
  MemUseFlatRam();
  CpuReset();
  return 0;
}
void TarnWin::SetDefaultSettings() {}
void TarnWin::ParseArguments() {}
void TarnWin::ResetMachine(unsigned char, unsigned char, unsigned char) {}
void TarnWin::InstallFdcBoard(const char*, unsigned char) {}
void TarnWin::EnableSound(int) {}
void TarnWin::SetActive(int16_t) {}
void TarnWin::WriteBoardDriveControl(unsigned char) {}
unsigned char TarnWin::ReadBoardDriveControl() { return 0xFF; }
int TarnWin::OpenCommandLineFile() { return 0; }
void TarnWin::CheckAllMenus() {}
void TarnWin::CheckCpuOptionMenus() {}
void TarnWin::BuildRomMenu() {}
void MachineWriteStateChunks(FILE*) {}
void MachineReadStateChunk(FILE*, long, int) {}

int AppWindowHandle() { return AppObject ? AppObject->windowHandle : 0; }
