// The system VIA: the 6522 at &FE40-&FE5F that ties the keyboard, the sound
// generator, the speech processor, the screen wrap and the Master's CMOS clock
// to the host. It raises IrqLines bit 0x01.
//
// Wiring:
// - Port A (slow data bus): the byte for the sound generator, the speech
//   processor and the CMOS clock (SysViaPortALatch), and the keyboard: a
//   write with auto-scan off selects a key (row = bits 4-6, column = bits
//   0-3) and a read returns it in bit 7 (1 = down). On the Master, with the
//   clock's chip enable on, port A is the clock's data bus instead.
// - Port B bits 0-3: the addressable latch IC32 (bit number in bits 0-2, the
//   value in bit 3): 0 sound write enable (active low: its falling edge
//   strobes the sound generator), 1 speech read select / CMOS read-write,
//   2 speech write select / CMOS data strobe, 3 keyboard auto-scan, 4-5 screen
//   wrap size, 6 caps-lock lamp, 7 shift-lock lamp (lamps active low).
//   Port B bits 4-5 read the joystick fire buttons (1 = up), 6-7 the speech
//   processor's interrupt and ready lines (Model B and B+). On the Master a
//   port B write with bit 7 set latches port A as the clock's register
//   address, and bit 6 is the clock's chip enable.
// - CA1: vertical sync from the video subsystem (SysViaSignalVsync, a level).
//   CA2: the keyboard, raised when a key is down (in the selected column, or
//   any key while auto-scan is on) and PCR puts CA2 in its rising-edge mode.
//   CB1: end of an analogue conversion (SysViaSignalAdcDone).
// - The shift register holds a byte and never shifts.
//
// The Master's clock is an MC146818: registers 0-9 give the host's local time
// in BCD (seconds, minutes, hours, day of week, day, month, year), 10-13 read
// 0 and cannot be set, 14-63 are the CMOS RAM whose 50 bytes live in
// "tarnstate/cmos.ram" under the ROM directory. The chip has six address
// lines, so register numbers wrap at 64. The file is rewritten whole
// (through a fresh temporary file renamed over it) when a write changes
// registers 14-63: at once when it has not been written for a second of
// host time, otherwise at the first frame after that second is up, so a
// program that writes the CMOS RAM in a loop costs one rewrite a second;
// what is still unsaved is written at quit and before a machine reset reads
// the file again (CmosSaveNow), so no change is lost.
//
// Not emulated: the keyboard's scan timing (the hardware scan finds a key the
// moment it is down); setting the Master's clock (writes to registers 0-13
// are dropped) and its alarm, periodic and update interrupts, square-wave
// output and registers 10-13 (they read 0); the shift register's shifting
// (core/via6522.h).
//
// Use: SysViaInit at every machine reset; SysViaReadRegister and
// SysViaWriteRegister from the memory map; SysViaCatchUp from the host
// processor's bus timing (CpuSyncVias, core/clock.h); KeyMatrixPress / KeyMatrixRelease from
// the front end; ViaWriteStateChunks / ViaReadStateChunk for chunk 0x0467
// (both VIAs). The sound and speech strobes call SoundWriteRegister and
// SpeechWriteData through SysViaSoundOutput and SysViaSpeechOutput.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "core/via6522.h"

extern Via6522Record SysVia;
extern unsigned char SysViaTimer1Underflowed;

// The addressable latch.
extern unsigned char IC32State;

// Key matrix: index column * 8 + row (10 columns of 8 rows), 1 = down. Row 0
// holds SHIFT (column 0), CTRL (column 1) and the start-up option links.
constexpr int KeyMatrixRows = 8;
constexpr int KeyMatrixColumns = 10;
extern unsigned char KeyMatrix[KeyMatrixRows * KeyMatrixColumns];
extern int KeysHeldCount;     // keys down outside row 0
extern int KeyboardColumn;    // the key selected by the last port A write with auto-scan off
extern int KeyboardRow;

extern unsigned char SysViaPortALatch;    // the last byte written to port A
extern unsigned char SysViaShiftRegister;
extern unsigned char SysViaShiftMode;     // ACR bits 2-4
extern int JoystickFireDown;              // the fire button: port B bit 4 reads 0

// The Master's clock interface, driven through port B and the latch.
struct CmosInterface {
  unsigned char chipEnable;     // port B bit 6 at the last write
  unsigned char address;        // latched register address (a whole byte)
  unsigned char strobeChanged;  // the data strobe changed at the last port B write
  unsigned char readMode;       // IC32 bit 1: 1 read, 0 write
};
extern CmosInterface CmosControl;
extern unsigned char CmosPrevStrobe;

// The clock chip's 64 registers; 14-63 are the CMOS RAM, loaded at reset by
// the memory initialisation.
constexpr int CmosRegisterCount = 64;
extern int CMOSRAM[CmosRegisterCount];

// The host's local time for the clock registers: the host clock, unless a
// test puts in a fixed time.
extern std::tm (*CmosLocalTime)();
std::tm CmosHostLocalTime();

// Where the latch strobes send the port A byte (SoundWriteRegister and
// SpeechWriteData unless a test records them).
extern void (*SysViaSoundOutput)(int data);
extern void (*SysViaSpeechOutput)(int data);

void SysViaInit();
int SysViaReadRegister(int reg);
void SysViaWriteRegister(int reg, int value);

// The counters take the cycles since they last stood and the timer rules
// run: from the bus timing (core/clock.h), and before anything reads the
// record's counters directly. SysViaTimerUnderflow is the same step by its chip name.
void SysViaCatchUp();
void SysViaTimerUnderflow();

// Vertical sync on CA1: 1 when it starts, 0 when it ends.
void SysViaSignalVsync(int level);
// End of conversion on CB1 (the argument is not used).
void SysViaSignalAdcDone(int unused);

// A key by its matrix position; positions outside the matrix (BREAK's -2, -2
// among them) are ignored.
void KeyMatrixPress(int row, int column);
void KeyMatrixRelease(int row, int column);
void KeyMatrixClear();
void SysViaCheckKeyboardIrq();

// The Master's clock: register numbers are taken modulo 64.
int RtcReadRegister(int reg);
void CmosWriteRegister(int reg, int value);
int BinToBcd(int value);
// RomDirectory + "/tarnstate/cmos.ram": the file the CMOS RAM is kept in.
std::string CmosFilePath();
// The host clock the file's writes are spaced by, in milliseconds
// (CLOCK_MONOTONIC); tests put their own clock here.
extern unsigned (*CmosHostMilliseconds)();
unsigned CmosMonotonicMilliseconds();
constexpr unsigned CmosSaveIntervalMs = 1000;
// Writes an unsaved change when a second has passed since the last write
// of that file, or at once to a file not written yet (the system VIA calls
// it once a frame; the menu loop while it is shown).
void CmosSaveIfDue();
// Writes an unsaved change now: at quit and before the file is read again.
void CmosSaveNow();
// The memory initialisation has read the file (matches: the CMOS RAM now
// holds what the file holds; false when it fell back to the defaults).
void CmosFileWasRead(bool matches);

// Chunk 0x0467: the system VIA's, then the user VIA's. A loader for one
// chunk of `length` bytes; a short or unreadable chunk changes nothing.
void ViaWriteStateChunks(FILE* file);
class UefChunkReader;
void ViaReadStateChunk(UefChunkReader& body);

void SysViaStreamDump();
void SysViaDebugDump();
