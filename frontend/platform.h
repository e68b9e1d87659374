// The console's platform, as this host provides it.
//
// The handheld console offers things a desktop does not: a block of
// system-on-chip registers reached through /dev/mem, a kernel module that
// patches its memory management, an OSS mixer, a launcher program that the
// emulator hands the console back to, and a 19-button joystick that its SDL
// build reports as joystick button events. Everything of that kind goes
// through this one module, so the rest of the front end is written as for
// the console and runs here unchanged:
//
// - Console registers: PlatformMapPhysical gives the 64 KB register block
//   at physical address 0xC0000000. On this host the block is memory of our
//   own, set up as a console clocked at 200 MHz (PLL value 0x4904 at 0x912,
//   divider 0 at 0x91C); /dev/mem is never opened and no physical memory is
//   mapped. Other physical ranges have nothing behind them (null).
// - Memory-management patch: the mmuhack module does not exist here, so the
//   device never opens and loading the module does nothing. No shell
//   command is run and no module is loaded.
// - Mixer: there is no console mixer here; it never opens.
// - Launcher: there is no launcher here, so starting it fails (neither the
//   working directory nor the process changes) and the caller goes on.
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

// Console register block -------------------------------------------------
const uint32_t ConsoleRegisterBase = 0xC0000000u;
const uint32_t ConsoleRegisterSize = 0x10000u;

// Opens the physical-memory device: a descriptor, or -1.
int PlatformOpenMemoryDevice();
void PlatformCloseMemoryDevice(int descriptor);
// A shared read-write view of physical memory through the device, or null
// when nothing is there (or the descriptor is -1).
void* PlatformMapPhysical(int descriptor, uint32_t address, uint32_t length);

// The register block itself, 16-bit registers indexed by byte offset / 2.
uint16_t* PlatformConsoleRegisters();
// Puts the block back into its power-on state (200 MHz, copy source and
// destination holding different values).
void PlatformResetConsoleRegisters();
// Whether the memory device opens (true here); false models a console whose
// /dev/mem cannot be opened.
extern bool PlatformMemoryDevicePresent;

// Memory-management patch -------------------------------------------------
// Opens and closes the patch device; true when that succeeded.
bool PlatformOpenMmuPatch();
// Loads the patch module when the device is missing (nothing here).
void PlatformLoadMmuPatchModule();

// Mixer -------------------------------------------------------------------
int PlatformOpenMixer();  // descriptor or -1
void PlatformCloseMixer(int descriptor);
// Sends a PCM volume (low byte left, next byte right); false when it fails.
bool PlatformMixerWritePcm(int descriptor, int value);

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
