// The program's start-up, main loop and quit sequence.
//
// Start-up, in order: console registers and processor clock, the log, SDL,
// the menu fonts and banner, the disc and key-map folders, the application
// object and its set-up (settings, command line, machine reset, the
// command-line file), frame skip cleared, "kbd/default.kbd", then the banner,
// "GP2X Version 0.1.0" and the menu. Without arguments the menu is shown
// first; with any argument the emulation starts at once.
//
// The loop alternates one slice of 1024 host instructions (unless the
// application object is frozen) with the handling of every pending SDL
// event. The console's buttons act as BBC keys through the button-to-key map
// and the key table, each change of a key held in the matrix long enough
// for the machine's keyboard scan to see it (frontend/keytaps.h); START
// opens the menu; the first button event after a
// booted disc releases the SHIFT held for its autoboot; a button mapped to
// BREAK is the machine's reset line (BreakKey in frontend/tarnwin.h): while
// it is down the processor and its second processor are held in reset and
// the rest of the machine runs on; on release they start once. START with
// BREAK still down lets go of it. While the menu is shown no
// slice runs and the loop reads the menu's buttons, waiting 10 ms when none
// is pending.
//
// Quit: the application object goes (stopping sound), SDL's audio and line
// buffer, the log and the console registers (the clock set back) are closed,
// and the console's launcher replaces the process; when it cannot, the
// program returns 0 and SDL's exit handler runs.
//
// Use: main is MainRun. A test runs MainStartUp, pushes events, calls
// MainLoopStep a bounded number of times (with a fake clock installed
// through PlatformSetDelayFunction) and ends with MainQuitSequence.
#pragma once

// The whole program: start-up, the loop until quit, the quit sequence.
int MainRun(int argc, char** argv);
// Start-up; a fatal failure ends the program with exit status 1.
void MainStartUp(int argc, char** argv);
// One pass of the main loop: an emulation slice and every pending event, or
// the menu's pending events. Returns 1 once the quit sequence is due.
int MainLoopStep();
// The quit sequence; returns 0 when the launcher cannot replace the process.
int MainQuitSequence();
// One console button during emulation, pressed (down) or released.
void EmulationButton(int button, bool down);
