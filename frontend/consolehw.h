// Console hardware: processor clock, start-up register copy, memory-
// management patch and mixer volume.
//
// The emulator runs faster when the console's ARM runs faster, so start-up
// raises the processor clock to 250 MHz when it is slower and quit sets it
// back. The clock is set through the system-on-chip register block at
// physical 0xC0000000 (through frontend/platform), as 16-bit registers:
//   0x910   processor PLL setting, written to change the clock
//   0x912   PLL value read back: bits 8-15 M, bits 2-7 P, bits 0-1 S
//   0x91C   clock divider: bits 0-2 D
//   0x28E4  receives a copy of 0x290C at start-up
// Frequency in Hz = ((M + 8) x 7,372,800) / ((P + 2) << S) / (D + 1), each
// division truncating; the PLL setting for f MHz is
// ((f x 3,000,000 / 7,372,800 - 8) << 8) | 4.
//
// Use: Gp2xStartUp and Gp2xSetCpuClock(250) first of all in main;
// Gp2xInstallMmuHack from the SDL start-up; Gp2xShutDown in the quit
// sequence. When the register block cannot be mapped no register is read or
// written, and the program runs on at the console's clock.
#pragma once

#include <cstdint>

void Gp2xStartUp();
void Gp2xMapRegisters();
void Gp2xSetCpuClock(int mhz);
void Gp2xShutDown();
// 0 when the memory-management patch is in place, 1 when not.
int Gp2xInstallMmuHack();

// Clock registers, read and written directly (no callers in the program).
void Gp2xWriteClockPll(int mhz);
int Gp2xReadClockPll();
unsigned Gp2xReadClockHz();
int Gp2xReadClockDivider();

// The PLL setting for a clock in MHz, as written to 0x910.
uint16_t Gp2xPllSetting(int mhz);
// The clock in Hz for a PLL value and divider.
unsigned Gp2xClockHz(unsigned pll, unsigned divider);
// The processor clock remembered by Gp2xSetCpuClock, in MHz (0 before).
int Gp2xRememberedClock();

// Mixer (no callers in the program).
void Gp2xOpenMixer();
void Gp2xSetPcmVolume(int left, int right);
// The last PCM volume value Gp2xSetPcmVolume computed.
int Gp2xPcmVolume();
