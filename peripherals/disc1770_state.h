// The 1770's drive records and controller state, for the module itself and
// its tests (peripherals/disc1770.h is what the rest of the system uses).
#pragma once

#include <cstdint>
#include <cstdio>

struct Disc1770Drive {
  FILE* file;                  // the open image, or null
  unsigned char imageOpen;     // 1 while an image is open
  unsigned char openForUpdate; // the image opened for reading and writing
  unsigned char imageType;     // Disc1770ImageType
  int32_t sectorSize, trackSize, trackStride, side1Offset;
  unsigned char highestSector; // sectors per track - 1
  unsigned char singleDensity;
  unsigned char side;          // 1 while side 1 is selected on this drive
  int32_t sideOffset;          // 0 or side1Offset
  int32_t position;            // where the head stands in the file
  int32_t savedPosition;       // position at a transfer's set-up
  unsigned char motorOn;
  int32_t motorTimer;          // cycles until the motor stops
};
extern Disc1770Drive Disc1770Drives[2];

// Disc1770State values.
enum Disc1770StateValue : unsigned char {
  Fdc1770Idle = 0,
  Fdc1770Restore = 1,
  Fdc1770Seek = 2,
  Fdc1770Step = 3,
  Fdc1770StepIn = 4,
  Fdc1770StepOut = 5,
  Fdc1770ReadData = 6,
  Fdc1770WriteData = 7,
  Fdc1770ReadSectorSetup = 8,
  Fdc1770WriteSectorSetup = 9,
  Fdc1770CommandEnd = 10,
  Fdc1770SpinUp = 11,
  Fdc1770MotorOffTimer = 12,
  Fdc1770DensityWait = 13,
  Fdc1770ReadAddress = 14,
  Fdc1770StepSettle = 15,
  Fdc1770RecordNotFound = 16,  // no such sector: one revolution, then the end
  Fdc1770WriteTrackSetup = 21,
  Fdc1770WriteTrackData = 23,
  Fdc1770AfterDensityWait = 0xFF,  // the next state that marks a density mismatch
};

// Status bits.
enum Disc1770StatusBit : unsigned char {
  Fdc1770Busy = 0x01,
  Fdc1770Request = 0x02,   // data request; index in type I
  Fdc1770Track0 = 0x04,    // track 0 in type I; lost data
  Fdc1770CrcError = 0x08,
  Fdc1770NotFound = 0x10,  // seek error, record not found
  Fdc1770SpunUp = 0x20,    // spin-up complete in type I; record type
  Fdc1770Protected = 0x40,
  Fdc1770MotorOn = 0x80,
};

// Timing, in host cycles.
constexpr int Fdc1770SpinUpCycles = 1500000;
constexpr int Fdc1770DensityWaitCycles = 500000;
constexpr int Fdc1770RevolutionCycles = 500000;
constexpr int Fdc1770FirstByteCycles = 45;
constexpr int Fdc1770CyclesPerStepMs = 1000;
constexpr int Fdc1770TypeIMotorCycles = 750000;
constexpr int Fdc1770MotorRunOnCycles = 4000000;
constexpr int Fdc1770VerifyMotorCycles = 30000;
constexpr int Fdc1770FormatBufferBytes = 2048;
// Tracks on a disc, each side: an image holds no more.
constexpr int Fdc1770Tracks = 80;

extern unsigned char Disc1770Status, Disc1770TrackReg, Disc1770SectorReg, Disc1770DataReg;
extern unsigned char Disc1770CurrentDrive;
extern unsigned char Disc1770ControlByte, Disc1770ControlDensity;
extern unsigned char Disc1770HeadTrack, Disc1770HeadSector;
extern unsigned char Disc1770State, Disc1770NextState;
extern int32_t Disc1770Countdown, Disc1770ByteCount;
extern unsigned char Disc1770StepIn, Disc1770StepRate;
extern unsigned char Disc1770VerifyFlag, Disc1770MotorFlag, Disc1770MultiSector, Disc1770UpdateTrack;
extern int32_t Disc1770SpareOffset;
extern unsigned char Disc1770FormatPhase;
extern unsigned char Disc1770FormatBuffer[Fdc1770FormatBufferBytes];
extern int32_t Disc1770FormatCount, Disc1770FormatSectorLength;

// The geometry of a layout as the drive record holds it (sectorSize to
// highestSector and singleDensity); `sectorCount` is the ADFS image's own
// count, which chooses between its one- and two-sided rows.
void Disc1770SetGeometry(Disc1770Drive& drive, int type, long sectorCount);

// The program-start state: both drives closed and write-protected, status,
// registers and state 0, step rate 6 and direction in, motors stopped.
void Disc1770PowerOn();
