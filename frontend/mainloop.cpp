// The program's start-up, main loop and quit sequence. See mainloop.h.
#include "frontend/mainloop.h"

#include <SDL/SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/6502core.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/sysvia.h"
#include "core/regularfile.h"
#include "frontend/consolehw.h"
#include "frontend/keys.h"
#include "frontend/keytaps.h"
#include "frontend/menu.h"
#include "frontend/platform.h"
#include "frontend/sdlscreen.h"
#include "frontend/tarnwin.h"

namespace {

const int BreakRow = -2;

bool IsKeyButton(int button) {
  switch (button) {
    case Gp2xUp: case Gp2xLeft: case Gp2xDown: case Gp2xRight: case Gp2xSelect:
    case Gp2xA: case Gp2xB: case Gp2xY: case Gp2xX:
      return true;
    default:
      return false;
  }
}

bool IsButtonEvent(const SDL_Event& event) {
  return event.type == SDL_JOYBUTTONDOWN || event.type == SDL_JOYBUTTONUP;
}

// The menu's half of the loop: each pending event in turn, until none is
// left; then a 10 ms wait. A button (down or up alike) acts, the menu is
// drawn again, and the queue is drained after a 333 ms wait, so a short
// press acts once and a long one acts again on release.
void MenuLoop() {
  for (;;) {
    SDL_Event event;
    if (!PlatformPollEvent(&event)) {
      PlatformDelay(10);
      return;
    }
    if (event.type == SDL_QUIT) {
      QuitRequested = 1;
      continue;
    }
    if (!IsButtonEvent(event)) continue;
    MenuHandleButton(event.jbutton.button);
    if (InMenu) MenuDraw();
    MenuDrainEvents();
  }
}

}  // namespace

void EmulationButton(int button, bool down) {
  if (AppObject && AppObject->autobootShift) {
    AppObject->autobootShift = 0;
    KeyMatrixRelease(0, 0);  // SHIFT up: the autoboot has seen it
  }
  if (button == Gp2xStart) {
    // The menu takes the buttons from here on, so a BREAK held now would
    // never see its release: it is let go as the menu opens.
    if (BreakKeyHeld()) BreakKey(false);
    MenuOpen();
    return;
  }
  if (!IsKeyButton(button)) return;
  int key = ButtonMapLookup(button);
  int row = 0, column = 0;
  if (HostKeyToMatrix(key, &column, &row)) {
    // Held long enough for the machine's keyboard scan to see the tap.
    if (down)
      KeyTapPress(row, column);
    else
      KeyTapRelease(row, column);
  }
  if (key != 0 && row == BreakRow) BreakKey(down);
}

void MainStartUp(int argc, char** argv) {
  // A write past the file size limit (ulimit -f) fails with EFBIG and is
  // reported as a full disc is (the CMOS file, the settings and a disc
  // image kept whole): the signal's own action would end the program
  // part-way through a save.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!PlatformApplyDeviceRootVariable()) std::exit(1);
  Gp2xStartUp();
  Gp2xSetCpuClock(250);
  ProgramArgc = argc;
  ProgramArgv = argv;
  LogOpen();
  if (!SdlStartUp(argc, argv)) {
    LogFatal("%s%s%s%s", LOG_POS, "int main(int, char**)", ": ", "Unable to initialise SDL library!");
    std::exit(1);
  }
  if (!WorkingDirectoryRead()) {
    LogFatal("%sThe working directory cannot be read", LOG_POS);
    std::exit(1);
  }
  MenuResetState();
  MenuLoadWhiteFont();
  MenuLoadYellowFont();
  MenuLoadBanner();
  DiscScanFolder();
  KeymapScanFolder();
  StartupHook();
  CreateAppObject();
  AppObject->SetUp();
  FrameSkipReset();
  if (FILE* file = OpenRegularFile("kbd/default.kbd", "r")) {
    KeymapParseFile(file);
    std::fclose(file);
  }
  MenuDrawBanner();
  MenuDraw();
  SDL_ShowCursor(SDL_DISABLE);
  InMenu = argc == 1 ? 1 : 0;
  QuitRequested = 0;
}

int MainLoopStep() {
  if (InMenu) {
    MenuLoop();
    // No frames while the menu is up: a CMOS change held back goes now.
    CmosSaveIfDue();
    return QuitRequested;
  }
  if (AppObject && !AppObject->IsFrozen()) {
    CpuExecuteSlice();
    KeyTapsService();
  }
  SDL_Event event;
  while (PlatformPollEvent(&event)) {
    if (IsButtonEvent(event))
      EmulationButton(event.jbutton.button, event.type == SDL_JOYBUTTONDOWN);
    else if (event.type == SDL_QUIT)
      QuitRequested = 1;
  }
  return QuitRequested;
}

int MainQuitSequence() {
  if (AppObject) {
    DestroyAppObject();
    AppObject = nullptr;
  }
  ShutdownHook();
  SdlShutDown();
  LogClose();
  Gp2xShutDown();
  PlatformStartLauncher("/usr/gp2x", "/usr/gp2x/gp2xmenu");
  return 0;
}

int MainRun(int argc, char** argv) {
  MainStartUp(argc, argv);
  while (!MainLoopStep()) {
  }
  return MainQuitSequence();
}
