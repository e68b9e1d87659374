// The device entry points that the machine core calls: the clock's device
// service, the memory map's I/O decode and the second processor's catch-up.
//
// Each device module defines its own functions.
#pragma once

#include <string>

// What the system VIA's latch strobes reach: the sound generator's data
// input, and the speech processor's write and read strobes and lines.
void SoundWriteRegister(int data);
void SpeechWriteData(int data);
int SpeechReadStatus();
int SpeechIrqPending();
int SpeechReadyLine();
extern int SpeechEnabled;

// The front end's lamp record: the system VIA lights the keyboard lamps, the
// 1770 the drive lamps (each 0 out, 1 lit); the last two are options.
struct IndicatorLampRecord {
  unsigned char shiftLock;
  unsigned char capsLock;
  unsigned char cassetteMotor;
  unsigned char drive0;
  unsigned char drive1;
  unsigned char showDriveLamps;
  unsigned char showKeyboardLamps;
};
extern IndicatorLampRecord IndicatorLamps;

// Clock service: what the scheduler (core/scheduler.h) calls when a
// device's trigger comes due.
void VideoStepScanLine();
void SerialTick();
void Disc8271OnTrigger();
void SoundPollClock(int cycles);
void Disc1770OnTrigger();  // Disc1770Trigger came due
void Disc1770RunCycles(int cycles);

// Second processor on the Tube.
extern int Tube65C02Active;
extern unsigned char TubeEnabled;
extern int TorchTube;
extern unsigned char Tube186Enabled;  // the 80186: also selects the Master 512 mouse
void Tube65C02RebaseCycles();
void Tube65C02CatchUp();
// The 65C02 parasite's memory as the debugger sees it (the Tube registers
// at &FEF8-&FEFF peeked without side effects).
int Tube65C02ReadByte(int address);
void I86CatchUp();  // the 80186 (tube/i86), at its scheduler trigger
// The Z80 second processor (tube/z80): fitted in its Acorn variant, running,
// caught up with the host clock, and its memory as the debugger sees it.
extern int AcornZ80;
extern int Z80Running;
void Z80CatchUp();
int Z80PeekByte(int address);

// Register functions reached through the I/O decode at &FC00-&FEFF.
int CRTCRegisterRead(int reg);
void CRTCRegisterWrite(int reg, int value);
int VideoULARegisterRead(int reg);
void VideoULARegisterWrite(int reg, int value);
void VideoRefreshScreenPointer();
int AciaGetStatusReg();
int AciaTakeRxByte();
void AciaSetControlReg(int value);
void AciaSendByte(int value);
int SerialUlaGetReg();
void SerialUlaSetReg(int value);
int Disc1770ReadDriveControl();
void Disc1770WriteDriveControl(int value);
int Disc1770ReadRegister(int reg);
void Disc1770WriteRegister(int reg, int value);
int Disc8271ReadRegister(int reg);
void Disc8271WriteRegister(int reg, int value);
int BoardReadDriveControl();           // TarnWin::ReadBoardDriveControl on AppObject
void BoardWriteDriveControl(int value); // TarnWin::WriteBoardDriveControl on AppObject
int TeletextAdapterReadRegister(int reg);
void TeletextAdapterWriteRegister(int reg, int value);
// Called once at every video frame start.
void TeletextAdapterFieldTick(int count);
int ScsiReadRegister(int reg);
void ScsiWriteRegister(int reg, int value);
int SasiReadRegister(int reg);
void SasiWriteRegister(int reg, int value);
int HostTubeReadRegister(int reg);
void HostTubeWriteRegister(int reg, int value);
// A host read of Tube register `reg` (0-7) that needs no bus timing and no
// look from the host's loop afterwards: the ULA answers it alone (it sits
// on the 2 MHz bus, and such a read moves no interrupt line or device
// time). -1 when the read must take the full I/O path; otherwise the byte
// read, with 0x100 added when the read is a status read that closes a round
// of a wait loop, which the Tube moves on by whole rounds (tube/tube.cpp):
// the read is then made TubeWaitMove.cycles later (ClockCycles, which holds
// the instruction's start, moves with it), and the host's loop looks at the
// instruction's end, where it takes the move: the instruction began that
// much later, TubeWaitMove.instructions instructions on, fewer than
// `instructionsLeft` (the instructions the loop has still to run, this one
// included).
int TubeHostFastRead(int reg, int instructionsLeft);
struct TubeWaitMoveRecord {
  int cycles, instructions;
};
extern TubeWaitMoveRecord TubeWaitMove;
int TorchTubeHostRead(int reg);
void TorchTubeHostWrite(int reg, int value);

// The 1770's drives, as the front end and the disc environment use them:
// open an image of a Disc1770ImageType (0 SSD, 1 DSD, 2 ADFS, 3 DOS 800K,
// 4 DOS 720K) in drive 0 or 1, close a drive's image, and the per-drive
// write enable. An image that is not a usable file is reported and refused
// (false), and the drive keeps what it held.
bool Disc1770OpenImage(const std::string& fileName, int drive, int type, int menuHandle);
void Disc1770UnloadDrive(int drive);
extern unsigned char Disc1770DriveWritable[2];
// Writes asked for a drive by "TarnDiscWrites" (flag 1) or not: every image
// that opens in the drive for update then takes writes, as on the 8271, and
// so does the one open now.
void Disc1770WantWrites(int drive, int flag);
// Writes the data of the last write commands, which waits for a revolution
// in case the next sectors follow, to its image now (at quit).
void Disc1770FlushWrites();
