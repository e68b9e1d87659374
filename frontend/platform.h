// The console's platform.
//
// The handheld console offers things a desktop does not: a block of
// system-on-chip registers reached through /dev/mem, a kernel module that
// patches its memory management, an OSS mixer, a launcher program that the
// emulator hands the console back to, and a 19-button joystick that its SDL
// build reports as joystick button events. Everything of that kind goes
// through this one module, so the rest of the front end is written as for
// the console and runs unchanged on a desktop.
//
// The devices come in two kinds, and one of them is in use at a time:
//
// The console's own devices (the console build, VANTRY_CONSOLE, starts on
// them; PlatformUseConsoleDevices): every path below is the device root
// followed by the console's own path; the root is empty on the console, and
// tests give a folder of stand-in files instead, so this very code runs
// there on any host.
// - Registers: ROOT/dev/mem is opened for reading and writing, and
//   PlatformMapPhysical makes a shared read-write mapping of it at the
//   physical address as file offset. A regular file (a stand-in) that does
//   not reach the whole range gives no mapping, since touching it there
//   would fault.
// - Memory-management patch: opening ROOT/dev/mmuhack applies it; when that
//   device is missing, PlatformLoadMmuPatchModule runs the module loader
//   "ROOT/sbin/insmod -f mmuhack.o" from the working directory (the module
//   file is the user's, beside the program) and waits for it. The loader is
//   started directly, with those fixed arguments: no shell reads anything.
// - Mixer: ROOT/dev/mixer; the PCM volume is the OSS request
//   SOUND_MIXER_WRITE_PCM.
// - Launcher: PlatformStartLauncher changes to ROOT + directory and replaces
//   the process with ROOT + program (argument 0 the same path).
//
// The stand-in (every other build starts on it; PlatformUseStandIn): no
// device of the host is opened, no module is loaded, no program started.
// - Registers: PlatformMapPhysical gives the 64 KB register block at
//   physical address 0xC0000000 as memory of our own, set up as a console
//   clocked at 200 MHz (PLL value 0x4904 at 0x912, divider 0 at 0x91C);
//   other physical ranges have nothing behind them (null).
// - Memory-management patch: the device never opens; loading does nothing.
// - Mixer: there is none; it never opens.
// - Launcher: there is none, so starting it fails (neither the working
//   directory nor the process changes) and the caller goes on.
//
// Common to both:
// - File systems: PlatformFlushFileSystems is sync().
// - Joystick: PlatformPollEvent is SDL_PollEvent with the desktop keyboard
//   turned into the console's joystick buttons: arrow keys UP/DOWN/LEFT/
//   RIGHT, Return START, a A, b B, x X, y Y, s SELECT. Joystick button
//   events (a real pad, or injected with SDL_PushEvent) pass unchanged.
// - Screen: the console's SDL scales a full-screen 640x480 mode to its
//   display; the desktop build shows the same mode as a 640x480 window, the
//   console build (VANTRY_CONSOLE) asks for full screen (PlatformVideoFlags).
// - Delays: PlatformDelay waits through SDL_Delay, or through a function a
//   test installs (a fake clock), so the menu's waits can be stepped.
#pragma once

#include <SDL/SDL.h>

#include <cstdint>
#include <string>

// Joystick buttons of the console, as its SDL joystick driver numbers them.
enum Gp2xButton {
  Gp2xUp = 0, Gp2xLeft = 2, Gp2xDown = 4, Gp2xRight = 6, Gp2xStart = 8,
  Gp2xSelect = 9, Gp2xA = 12, Gp2xB = 13, Gp2xY = 14, Gp2xX = 15,
};

// Which devices ------------------------------------------------------------
// The console's own devices, every path beneath root ("" for the console's
// own file system).
void PlatformUseConsoleDevices(const std::string& root);
// The stand-in of a desktop: nothing of the host is touched.
void PlatformUseStandIn();
// The console build run off the console: when the environment variable
// VANTRY_DEVICE_ROOT is set, the console's devices, the module loader and
// the launcher are looked for beneath the folder it names (as in a folder
// of stand-in files; a device missing there is missing, as on a console
// without it). Only an absolute path to a folder is taken, resolved to its
// real path. Anything else (empty, relative, missing, a file) gives a FATAL
// line and false, the devices in use unchanged: main then stops with exit
// status 1 before it opens any device, rather than fall back to the
// console's own. Unset, the console's own paths stay. On the stand-in (a
// desktop build) nothing changes and the result is true: it touches no
// device. main calls it first of all.
bool PlatformApplyDeviceRootVariable();
// The device root in use ("" for the console's own file system).
const std::string& PlatformDeviceRoot();

// Console register block -------------------------------------------------
const uint32_t ConsoleRegisterBase = 0xC0000000u;
const uint32_t ConsoleRegisterSize = 0x10000u;

// Opens the physical-memory device: a descriptor, or -1.
int PlatformOpenMemoryDevice();
void PlatformCloseMemoryDevice(int descriptor);
// A shared read-write view of physical memory through the device, or null
// when nothing is there (or the descriptor is -1).
void* PlatformMapPhysical(int descriptor, uint32_t address, uint32_t length);

// The stand-in's register block, 16-bit registers indexed by byte offset / 2.
uint16_t* PlatformConsoleRegisters();
// Puts the stand-in's block back into its power-on state (200 MHz, copy
// source and destination holding different values).
void PlatformResetConsoleRegisters();
// Whether the stand-in's memory device opens (true); false models a console
// whose /dev/mem cannot be opened.
extern bool PlatformMemoryDevicePresent;

// Memory-management patch -------------------------------------------------
// Opens and closes the patch device; true when that succeeded.
bool PlatformOpenMmuPatch();
// Loads the patch module when the device is missing, and waits for it.
void PlatformLoadMmuPatchModule();

// Mixer -------------------------------------------------------------------
int PlatformOpenMixer();  // descriptor or -1
void PlatformCloseMixer(int descriptor);
// Sends a PCM volume (low byte left, next byte right); false when it fails.
bool PlatformMixerWritePcm(int descriptor, int value);
// The device requests (ioctl) of the console's devices go through this
// function; a test installs one that records them (null restores ioctl).
void PlatformSetDeviceRequestFunction(int (*request)(int descriptor, unsigned long code, void* argument));

// File systems and launcher ------------------------------------------------
void PlatformFlushFileSystems();
// Changes to directory and replaces the process with program. Returns only
// when that fails, with -1.
int PlatformStartLauncher(const std::string& directory, const std::string& program);

// Joystick ----------------------------------------------------------------
// The console button a desktop key stands for, or -1.
int PlatformKeyToButton(int key);
// SDL_PollEvent with the keyboard turned into joystick button events.
int PlatformPollEvent(SDL_Event* event);

// Screen ------------------------------------------------------------------
// Flags for the 640x480 16-bit mode: hardware surface and palette; full
// screen only on the console.
Uint32 PlatformVideoFlags();

// Delays ------------------------------------------------------------------
void PlatformDelay(Uint32 milliseconds);
// Installs the function PlatformDelay calls (null restores SDL_Delay).
void PlatformSetDelayFunction(void (*delay)(Uint32 milliseconds));
