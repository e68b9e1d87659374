// The user VIA: the 6522 at &FE60-&FE7F behind the printer port and the user
// port. It raises IrqLines bit 0x02 and shares the record, register rules and
// timers of core/via6522.
//
// Wiring:
// - Port A (register 1) is the parallel printer port: while the printer is
//   enabled each byte written there is appended to the printer file, and the
//   printer's acknowledge comes back on CA1 25 cycles later (then every
//   100000 cycles while the printer stays enabled). Register 15 writes the
//   port without the strobe. Port A reads give 0xFF.
// - Port B and CB1/CB2 (the user port) carry a mouse when one is connected:
//   an AMX mouse (X direction on PB0 and CB1, Y direction on PB2 and CB2,
//   buttons active low on PB5-PB7) or, with the 80186 second processor, the
//   Master 512 mouse (X and Y quadrature phases on PB3 and PB4, CB1 and CB2,
//   buttons active low on PB0-PB2). The mouse steps one unit per axis toward
//   its goal each time the program has read port B and 1000 cycles passed.
// - There is no shift register: register 10 reads 0xFF, writes are ignored.
//
// Not emulated: anything on the user port but the two mice (nothing else
// drives port B, CB1 or CB2); the printer itself (its acknowledge is timed,
// not answered: 25 cycles after a byte, then every 100000 cycles); port A as
// an input (it reads 0xFF); the shift register.
//
// Use: UsrViaInit at every machine reset; UsrViaReadRegister and
// UsrViaWriteRegister from the memory map; UsrViaCatchUp from the bus timing
// (core/clock.h); MouseStep and PrinterAcknowledge from the scheduler, at
// MouseStepTrigger and PrinterAckTrigger; PrinterOpenFile / PrinterClose from
// start-up. A printer
// file that did not open fails every byte written, with the same message as
// a failed write and no acknowledge.
#pragma once

#include <cstdio>
#include <string>

#include "core/via6522.h"

extern Via6522Record UsrVia;
extern unsigned char UsrViaTimer1Underflowed;

extern int PrinterEnabled;
extern FILE* PrinterStream;           // null while no printer file is open
extern std::string PrinterFileName;

extern int AMXMouseEnabled;           // a mouse is connected
extern int AMXMouseLRForMiddle;       // left + right together read as middle
extern int MouseGoalX, MouseGoalY;    // where the pointer input wants the mouse
extern int MousePosX, MousePosY;      // where the mouse is
extern int MouseButtonBits;           // bit 0 left, 1 middle, 2 right; 1 = pressed
extern int MouseLastStepX, MouseLastStepY;  // direction of the last Master 512 step
extern int MouseFirstStepY;           // no Master 512 Y step taken yet

void UsrViaInit();
int UsrViaReadRegister(int reg);
void UsrViaWriteRegister(int reg, int value);

// The counters take the cycles since they last stood and the timer rules run
// (as SysViaCatchUp).
void UsrViaCatchUp();
void UsrViaTimerUnderflow();

void PrinterOpenFile(const std::string& name);
void PrinterClose();
void PrinterAcknowledge();   // CA1, and the next acknowledge in 100000 cycles
void UsrViaRaisePrinterAck();  // CA1 alone

void MouseStep();
int SignOf(int value);

void UsrViaStreamDump();
void UsrViaDebugDump();
// The desktop menu's hook; it does nothing.
void EmptyMenuCommandHook(int window);
