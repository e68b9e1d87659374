// WD1770 floppy disc controller: registers, command states, the drives'
// image files and state chunk 0x046F.
#include "peripherals/disc1770.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/regularfile.h"
#include "core/safewrite.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "peripherals/discslots.h"
#include "peripherals/disc1770_state.h"

Disc1770Drive Disc1770Drives[2];
unsigned char Disc1770DriveWritable[2] = {0, 0};
// "TarnDiscWrites": the drives' images open writable.
unsigned char Disc1770WritesWanted[2] = {0, 0};
unsigned char Disc1770Track0Flag = 0;

unsigned char Disc1770Status = 0, Disc1770TrackReg = 0, Disc1770SectorReg = 0, Disc1770DataReg = 0;
unsigned char Disc1770CurrentDrive = 0;
unsigned char Disc1770ControlByte = 0, Disc1770ControlDensity = 0;
unsigned char Disc1770HeadTrack = 0, Disc1770HeadSector = 0;
unsigned char Disc1770State = Fdc1770Idle, Disc1770NextState = Fdc1770Idle;
int32_t Disc1770Countdown = 0, Disc1770ByteCount = 0;
unsigned char Disc1770StepIn = 1, Disc1770StepRate = 6;
unsigned char Disc1770VerifyFlag = 0, Disc1770MotorFlag = 0, Disc1770MultiSector = 0, Disc1770UpdateTrack = 0;
int32_t Disc1770SpareOffset = 0;
unsigned char Disc1770FormatPhase = 0;
unsigned char Disc1770FormatBuffer[Fdc1770FormatBufferBytes];
int32_t Disc1770FormatCount = 0, Disc1770FormatSectorLength = 0;

namespace {

constexpr int MenuWriteProtect0 = 40064;
constexpr int MenuItemEnabled = 0x00, MenuItemGrayed = 0x01, MenuItemChecked = 0x08;
constexpr int NameField = 256;
constexpr int MaxSectorBytes = 1024;
// The longest a timed state or a motor can run: the slowest step across
// every track with a verify, and the motor's run-on.
constexpr int32_t LongestCountdown = 8000000;

const unsigned char StepRates[4] = {6, 12, 20, 30};

// The names of the open images, as the state chunk stores them.
std::string ImageName[2];

// The sector being read: filled from the file at the sector's start, zeros
// where the file ends.
unsigned char SectorBuffer[MaxSectorBytes];

// Bytes the host has written that are not in the file yet: the whole data
// of a write command (the sectors of a multi-sector write, the sectors of a
// formatted track), and of the write commands that follow it on the next
// sectors of the file (a DFS writes its two catalogue sectors with two
// commands, one straight after the other). They go to the file with one
// write once the run ends: at the first command that is not such a write,
// or when no write has followed for a revolution (PendingHold), so that a
// program killed meanwhile leaves the disc as it was before the run or
// with all of it, never a catalogue or directory half written.
constexpr int MaxCommandBytes = 16 * MaxSectorBytes;
// Cycles a finished write command's data waits for the next write of its
// run; 0 while a write command is in progress or nothing is gathered.
int32_t PendingHold = 0;
struct PendingWrite {
  int drive;
  long offset;  // file offset of bytes[0]
  int length;
  unsigned char bytes[MaxCommandBytes];
};
PendingWrite Pending = {-1, 0, 0, {}};
// Where Write Track's track starts in the file, and where it puts the next
// data byte.
long FormatTrackStart = 0, FormatOffset = 0;
unsigned char FormatTrack = 0;

// A drive whose image file did not take a run of writes (a full disc, a
// failed write) takes no more writes until its image is opened again or the
// controller is reset, as a drive that has signalled a fault: a filing
// system that carries on past the fault can then never write a catalogue or
// a map over data that is not on the disc. Each refused write stops with the
// write-protect status, the 1770's one answer for a drive that will not take
// data.
unsigned char WriteFault[2] = {0, 0};
// The fault has not yet been shown: the command in progress (the one that
// ended the run, or the next) ends with it.
bool FaultToReport = false;
// The write command in progress found no room for the whole disc in its
// image file (a short image on a full host disc, which would take a
// catalogue and then not the data it lists): it stops with write protect
// before anything is written.
bool NoRoom = false;

Disc1770Drive& Selected() { return Disc1770Drives[Disc1770CurrentDrive & 1]; }

// The scheduler's side (after Disc1770RunCycles below).
bool Quiescent();
void Schedule();
void CatchUp();
void RestartClock();
extern int LastRunTime;

bool IsDosType(int type) { return type == Disc1770Dos800 || type == Disc1770Dos720; }

void SetLamp(int drive, unsigned char on) {
  if (drive == 0) IndicatorLamps.drive0 = on;
  else IndicatorLamps.drive1 = on;
}

int SectorTime(const Disc1770Drive& drive) {
  return Fdc1770RevolutionCycles / std::max<int>(1, drive.highestSector);
}
int ByteTime(const Disc1770Drive& drive) { return SectorTime(drive) / 256; }

unsigned char NextSector(const Disc1770Drive& drive, unsigned char sector) {
  return sector >= drive.highestSector ? 0 : static_cast<unsigned char>(sector + 1);
}

void RaiseNmi() { NmiLines |= NmiFdc; }
void LowerNmi() { NmiLines &= static_cast<unsigned char>(~NmiFdc); }

// A drive takes writes while the image is open for update and the write
// enable is on.
bool DriveWritable(int d) {
  const Disc1770Drive& drive = Disc1770Drives[d];
  return drive.imageOpen && drive.openForUpdate && Disc1770DriveWritable[d];
}

long SectorOffset(const Disc1770Drive& drive) {
  return static_cast<long>(drive.sideOffset) + static_cast<long>(Disc1770SectorReg) * drive.sectorSize +
         static_cast<long>(Disc1770HeadTrack) * drive.trackStride;
}

long TrackOffset(const Disc1770Drive& drive) {
  return static_cast<long>(Disc1770HeadTrack) * drive.trackStride + drive.sideOffset;
}

// Reads the sector at `offset` into SectorBuffer; what the file does not
// hold reads as zeros.
void LoadSector(Disc1770Drive& drive, long offset) {
  std::memset(SectorBuffer, 0, sizeof SectorBuffer);
  if (!drive.file) return;
  ReadAt(drive.file, offset, SectorBuffer, static_cast<size_t>(std::min(drive.sectorSize, MaxSectorBytes)));
}

// Writes the gathered bytes to their file with one write. A failure is
// logged and shown, the file keeps what it had (WriteAt), and the drive is
// faulted (above).
void FlushPending() {
  if (Pending.drive < 0) return;
  Disc1770Drive& drive = Disc1770Drives[Pending.drive];
  // Nothing is ever written past the disc's last track, whatever brought
  // the head there: the image never grows beyond a floppy's size.
  const long capacity = static_cast<long>(Fdc1770Tracks) * drive.trackStride;
  if (Pending.length > 0 && (Pending.offset < 0 || Pending.offset + Pending.length > capacity)) {
    LogError("%s%d bytes at offset %ld of disc image %s lie beyond its disc's %ld bytes: not written", LOG_POS,
             Pending.length, Pending.offset, ImageName[Pending.drive].c_str(), capacity);
    WriteFault[Pending.drive] = 1;
    FaultToReport = true;
  } else if (Pending.length > 0 && drive.file &&
             !WriteAt(drive.file, Pending.offset, Pending.bytes, static_cast<size_t>(Pending.length))) {
    LogError("%sWriting %d bytes at offset %ld of disc image %s failed: %s", LOG_POS, Pending.length,
             Pending.offset, ImageName[Pending.drive].c_str(), std::strerror(errno));
    MessageBoxStub(AppWindowHandle(), ("Failed writing to disc file:\n  " + ImageName[Pending.drive]).c_str(),
                   ErrorCaption, MbIconError);
    WriteFault[Pending.drive] = 1;
    FaultToReport = true;
  }
  Pending.drive = -1;
  Pending.length = 0;
  PendingHold = 0;
}

// The next sector of the command's data starts at `offset`: it joins what is
// gathered when it follows on in the same file.
void StartPending(int d, long offset) {
  PendingHold = 0;
  if (Pending.drive == d && Pending.offset + Pending.length == offset) return;
  FlushPending();
  Pending.drive = d;
  Pending.offset = offset;
  Pending.length = 0;
}

void PendByte(unsigned char value) {
  if (Pending.drive < 0) return;
  if (Pending.length == MaxCommandBytes) {
    // More than any track holds: write what is gathered and go on after it.
    const int d = Pending.drive;
    const long next = Pending.offset + Pending.length;
    FlushPending();
    StartPending(d, next);
  }
  Pending.bytes[Pending.length++] = value;
}

// The front end's write-protect mark of a drive whose image opened.
void MarkWriteProtect(int d, bool forUpdate, int menuHandle) {
  EnableMenuItem(menuHandle, MenuWriteProtect0 + d, forUpdate ? MenuItemEnabled : MenuItemGrayed);
  CheckMenuItemStub(menuHandle, MenuWriteProtect0 + d, MenuItemChecked);
}

void ShowProblem(const std::string& fileName, const std::string& problem) {
  LogError("%sDisc image %s not loaded: %s", LOG_POS, fileName.c_str(), problem.c_str());
  MessageBoxStub(AppWindowHandle(), ("Cannot use disc image:\n  " + fileName + "\n" + problem).c_str(), ErrorCaption,
                 MbIconError);
}

// The ADFS image's own sector count: the 24-bit number at 0xFC-0xFE, 0 when
// the file is shorter.
long AdfsSectorCount(FILE* file) {
  unsigned char bytes[3];
  if (!file || ReadAt(file, 0xFC, bytes, 3) != 3) return 0;
  return bytes[0] | bytes[1] << 8 | static_cast<long>(bytes[2]) << 16;
}

// Spin-up before a command whose motor is off.
void SpinUp(unsigned char state) {
  Disc1770NextState = state;
  Disc1770State = Fdc1770SpinUp;
  Disc1770Countdown = Fdc1770SpinUpCycles;
  SetLamp(Disc1770CurrentDrive, 1);
  Disc1770Status |= Fdc1770MotorOn;
}

// A disc of the other density gives no readable track: the command waits,
// then ends with record not found.
void DensityCheck() {
  if (Selected().singleDensity == Disc1770ControlDensity) return;
  SetLamp(Disc1770CurrentDrive, 1);
  Disc1770State = Fdc1770DensityWait;
  Disc1770Countdown = Fdc1770DensityWaitCycles;
  Disc1770Status = static_cast<unsigned char>(((Disc1770Status | 0x80) & 0xC7) | 0x81);
}

// A command's end carries a fault found while it ran.
void ShowFault() {
  if (!FaultToReport) return;
  FaultToReport = false;
  Disc1770Status |= Fdc1770Protected;
}

// The end of a command with no disc to work on.
void EndForNoImage() {
  Disc1770Status = static_cast<unsigned char>((Disc1770Status & ~Fdc1770Busy) | Fdc1770NotFound);
  ShowFault();
  RaiseNmi();
  Disc1770State = Fdc1770Idle;
}

void EndTransfer(Disc1770Drive& drive) {
  RaiseNmi();
  Disc1770Status &= static_cast<unsigned char>(~(Fdc1770Busy | Fdc1770Request));
  // The filing system reads the status at this interrupt: a fault found
  // while the command ran shows here already (the command's end, which
  // follows, shows it again and is done with it).
  if (FaultToReport) Disc1770Status |= Fdc1770Protected;
  drive.position = drive.savedPosition;
  Disc1770State = Fdc1770CommandEnd;
}

void WriteCommand(unsigned char v) {
  LowerNmi();
  NoRoom = false;
  // Any command but a Write Sector ends a run of writes: the data goes to
  // the file before the command can read it back.
  if (v < 0xA0 || v >= 0xC0) FlushPending();
  Disc1770Drive& drive = Selected();
  if (v < 0x80) {
    // Type I: Restore, Seek, Step, Step in, Step out.
    Disc1770Status = static_cast<unsigned char>((Disc1770Status | Fdc1770Busy) & 0xC7);
    if (v < 0x10) {
      Disc1770State = Fdc1770Restore;
    } else if (v < 0x20) {
      Disc1770State = Fdc1770Seek;
    } else {
      if (v < 0x40) {
        Disc1770State = Fdc1770Step;
      } else if (v < 0x60) {
        Disc1770State = Fdc1770StepIn;
        Disc1770StepIn = 1;
      } else {
        Disc1770State = Fdc1770StepOut;
        Disc1770StepIn = 0;
      }
      Disc1770UpdateTrack = (v & 0x10) ? 1 : 0;
    }
    Disc1770StepRate = StepRates[v & 3];
    Disc1770VerifyFlag = (v & 4) ? 1 : 0;
    Disc1770MotorFlag = (v & 8) ? 1 : 0;
    if (!(Disc1770Status & Fdc1770MotorOn)) SpinUp(Disc1770State);
    DensityCheck();
  } else if (v < 0xC0) {
    // Type II: Read Sector, Write Sector.
    Disc1770Status = static_cast<unsigned char>((Disc1770Status | Fdc1770Busy) & ~Fdc1770Request);
    Disc1770MultiSector = (v & 0x10) ? 1 : 0;
    Disc1770HeadSector = Disc1770SectorReg;
    Disc1770State = v < 0xA0 ? Fdc1770ReadSectorSetup : Fdc1770WriteSectorSetup;
    Disc1770VerifyFlag = (v & 4) ? 1 : 0;
    Disc1770MotorFlag = (v & 8) ? 1 : 0;
    if (!(Disc1770Status & Fdc1770MotorOn)) {
      SpinUp(Disc1770State);
      Disc1770Countdown = Fdc1770SpinUpCycles + ByteTime(drive);
    }
    DensityCheck();
  } else if (v < 0xD0) {
    // Read Address: the six ID bytes of the next sector under the head.
    Disc1770Status |= Fdc1770Busy;
    Disc1770ByteCount = 6;
    Disc1770State = Fdc1770ReadAddress;
    if (Disc1770Status & Fdc1770MotorOn) {
      Disc1770Countdown = 0;
      if (drive.imageOpen && Disc1770SectorReg > Disc1770HeadSector + 1)
        Disc1770Countdown = (Disc1770HeadSector - Disc1770SectorReg + 1) * SectorTime(drive);
    } else {
      SpinUp(Fdc1770ReadAddress);
    }
  } else if (v < 0xE0) {
    // Force Interrupt: the command in progress stops where it stands.
    FlushPending();
    if (Disc1770State == Fdc1770Idle) Disc1770Status &= 0xC4;
    else Disc1770Status &= static_cast<unsigned char>(~Fdc1770Busy);
    Disc1770Countdown = Fdc1770MotorRunOnCycles;
    Disc1770State = Fdc1770MotorOffTimer;
    Disc1770DataReg = 0;
    Disc1770NextState = Fdc1770Idle;
    ShowFault();
    if (v & 0x0F) RaiseNmi();
  } else if (v >= 0xF0) {
    // Write Track: the host writes the whole track, gaps and marks included.
    Disc1770Status |= Fdc1770Busy;
    Disc1770State = Fdc1770WriteTrackSetup;
    Disc1770SectorReg = 0;
    Disc1770HeadSector = 0;
  }
  // Read Track (0xE0-0xEF) is not decoded: the write only lowers the NMI.
}

// Type I: the head moves at once; the settle state counts the step time.
void StepHead(Disc1770Drive& drive) {
  if (!drive.imageOpen) {
    EndForNoImage();
    Disc1770State = Fdc1770MotorOffTimer;
    return;
  }
  Disc1770Status &= 0xE7;
  const unsigned char oldTrack = Disc1770HeadTrack;
  bool outAtTrack0 = false;
  unsigned char state = Disc1770State;
  if (state == Fdc1770Step) state = Disc1770StepIn ? Fdc1770StepIn : Fdc1770StepOut;
  switch (state) {
    case Fdc1770Restore:
      drive.position = drive.sideOffset;
      Disc1770HeadTrack = 0;
      break;
    case Fdc1770Seek:
      drive.position = Disc1770DataReg * drive.trackStride + drive.sideOffset;
      Disc1770HeadTrack = Disc1770DataReg;
      break;
    case Fdc1770StepIn:
      drive.position += drive.trackStride;
      ++Disc1770HeadTrack;
      break;
    case Fdc1770StepOut:
      // The drive's head stops at track 0; the chip's register steps on.
      if (Disc1770HeadTrack == 0) {
        outAtTrack0 = true;
      } else {
        drive.position -= drive.trackStride;
        --Disc1770HeadTrack;
      }
      break;
    default:
      break;  // after a write-protect stop: no movement
  }
  if (Disc1770State == Fdc1770Restore || Disc1770State == Fdc1770Seek || Disc1770State == Fdc1770Idle) {
    Disc1770TrackReg = Disc1770HeadTrack;
  } else if (Disc1770UpdateTrack) {
    Disc1770TrackReg = outAtTrack0 ? static_cast<unsigned char>(Disc1770TrackReg - 1) : Disc1770HeadTrack;
  }
  Disc1770UpdateTrack = 0;
  Disc1770State = Fdc1770StepSettle;
  Disc1770NextState = Fdc1770Idle;
  Disc1770HeadSector = 0;
  Disc1770Countdown = Disc1770StepRate * std::abs(oldTrack - Disc1770HeadTrack) * Fdc1770CyclesPerStepMs;
  if (Disc1770VerifyFlag) Disc1770Countdown += SectorTime(drive);
}

void StepSettle(int n) {
  Disc1770Countdown -= n;
  if (Disc1770Countdown > 0) return;
  Disc1770Countdown = Fdc1770TypeIMotorCycles;
  Disc1770State = Fdc1770MotorOffTimer;
  RaiseNmi();
  const bool onTrack0 = Disc1770HeadTrack == 0;
  if (Disc1770Track0Flag ? onTrack0 : !onTrack0) Disc1770Status |= Fdc1770Track0;
  else Disc1770Status &= static_cast<unsigned char>(~Fdc1770Track0);
  Disc1770Status &= static_cast<unsigned char>(~(Fdc1770Busy | Fdc1770SpunUp));
  ShowFault();
}

// Whether the selected side of the drive's disc holds sectors: a one-sided
// layout (an SSD, a one-sided ADFS image) has none on side 1, as a
// one-sided disc in a two-sided drive has none there; its image holds side
// 0 alone, which a transfer on side 1 would otherwise read and write.
bool SideOnDisc(const Disc1770Drive& drive) { return drive.side == 0 || drive.side1Offset != 0; }

// Whether the sector the track and sector registers name is on the disc: a
// sector number the track has, and for a write a track within the disc's 80
// (beyond them the image would grow past a floppy's size). A drive can read
// the few tracks past the last, which hold nothing.
bool SectorOnDisc(const Disc1770Drive& drive, bool writing) {
  return SideOnDisc(drive) && Disc1770SectorReg <= drive.highestSector &&
         (!writing || Disc1770HeadTrack < Fdc1770Tracks);
}

// A sector that is not there: a revolution's search, then record not found;
// the file is not touched.
void FindNoSector() {
  Disc1770State = Fdc1770RecordNotFound;
  Disc1770Countdown = Fdc1770RevolutionCycles;
}

// After a sector's last byte with the multi-sector bit: the next sector of
// the track follows.
void StartNextSector(Disc1770Drive& drive) {
  ++Disc1770SectorReg;
  Disc1770ByteCount = drive.sectorSize + 1;
  if (Disc1770SectorReg >= drive.highestSector) Disc1770MultiSector = 0;
}

void ReadData(int n) {
  Disc1770Drive& drive = Selected();
  Disc1770Countdown -= n;
  if (Disc1770Countdown > 0 || (Disc1770Status & Fdc1770Request)) return;
  Disc1770Status &= 0xC3;
  Disc1770NextState = Fdc1770Idle;
  --Disc1770ByteCount;
  if (Disc1770ByteCount > 0) {
    const int index = drive.sectorSize - Disc1770ByteCount;
    Disc1770DataReg = index >= 0 && index < MaxSectorBytes ? SectorBuffer[index] : 0;
    Disc1770Status |= Fdc1770Request;
    RaiseNmi();
  }
  if (Disc1770ByteCount == 0 || (Disc1770ByteCount == 1 && Disc1770MultiSector))
    Disc1770HeadSector = NextSector(drive, Disc1770HeadSector);
  if (Disc1770ByteCount <= 0) {
    EndTransfer(drive);
  } else if (Disc1770ByteCount == 1 && Disc1770MultiSector) {
    StartNextSector(drive);
    if (!SectorOnDisc(drive, false)) {
      FindNoSector();
      return;
    }
    LoadSector(drive, SectorOffset(drive));
  }
  Disc1770Countdown = ByteTime(drive);
}

// Returns false when the drive is write-protected or faulted: the command
// stops with the write-protect bit and completes as a type-I command without
// a step.
bool WriteProtectStop(int d) {
  if (DriveWritable(d) && !WriteFault[d] && !NoRoom) return true;
  FaultToReport = false;
  Disc1770Status |= Fdc1770Protected;
  RaiseNmi();
  Disc1770State = Fdc1770Idle;
  return false;
}

void WriteData(int n) {
  Disc1770Drive& drive = Selected();
  Disc1770Countdown -= n;
  if (Disc1770Countdown > 0 || (Disc1770Status & Fdc1770Request)) return;
  --Disc1770ByteCount;
  Disc1770Status &= 0xC3;
  Disc1770NextState = Fdc1770Idle;
  PendByte(Disc1770DataReg);
  if (Disc1770ByteCount <= 1) {
    Disc1770HeadSector = NextSector(drive, Disc1770HeadSector);
    if (Disc1770MultiSector) {
      StartNextSector(drive);
      // The host has moved the track or sector register on since the
      // command began: a sector that is not on the disc is never found.
      if (!SectorOnDisc(drive, true)) {
        FlushPending();
        FindNoSector();
        return;
      }
      StartPending(Disc1770CurrentDrive, SectorOffset(drive));
    } else {
      PendingHold = Fdc1770RevolutionCycles;
      EndTransfer(drive);
    }
  }
  if (Disc1770ByteCount > 1 || Disc1770MultiSector) {
    Disc1770Status |= Fdc1770Request;
    RaiseNmi();
  }
  Disc1770Countdown = ByteTime(drive);
}

// Whether the drive's image can hold the whole disc, room reserved for it;
// false, with the box a failed write shows, when it cannot.
bool ImageHasRoom(int d) {
  Disc1770Drive& drive = Disc1770Drives[d];
  if (!DriveWritable(d) || ReserveFileSpace(drive.file, static_cast<long long>(Fdc1770Tracks) * drive.trackStride))
    return true;
  LogError("%sDisc image %s cannot take the writes of drive %d: %s", LOG_POS, ImageName[d].c_str(), d,
           std::strerror(errno));
  MessageBoxStub(AppWindowHandle(), ("Failed writing to disc file:\n  " + ImageName[d]).c_str(), ErrorCaption,
                 MbIconError);
  return false;
}

// States 8-10 with the busy bit: the transfer's set-up.
void SectorSetup(Disc1770Drive& drive) {
  if (!drive.imageOpen) {
    EndForNoImage();
    return;
  }
  // No sector of that number on the track, or a write to a track beyond the
  // disc's last (where the image would grow past a floppy's size): a
  // revolution's search, then record not found; the file is not touched.
  if (Disc1770State != Fdc1770CommandEnd && !SectorOnDisc(drive, Disc1770State == Fdc1770WriteSectorSetup)) {
    Disc1770State = Fdc1770RecordNotFound;
    Disc1770Countdown = Fdc1770RevolutionCycles;
    return;
  }
  Disc1770ByteCount = drive.sectorSize + 1;
  Disc1770Status = static_cast<unsigned char>((Disc1770Status | Fdc1770Busy) & ~0x64);
  drive.savedPosition = Disc1770SpareOffset = drive.position;
  Disc1770Countdown = Fdc1770FirstByteCycles;
  drive.position = static_cast<int32_t>(SectorOffset(drive));
  if (Disc1770SectorReg >= drive.highestSector) Disc1770MultiSector = 0;
  if (Disc1770State == Fdc1770ReadSectorSetup) {
    LoadSector(drive, drive.position);
    Disc1770State = Fdc1770ReadData;
  } else if (Disc1770State == Fdc1770WriteSectorSetup) {
    NoRoom = !ImageHasRoom(Disc1770CurrentDrive);
    StartPending(Disc1770CurrentDrive, drive.position);
    Disc1770State = Fdc1770WriteData;
    Disc1770Status |= Fdc1770Request;
    RaiseNmi();
  }
}

// Write Track, the ID field's size code: the fourth byte after the first ID
// mark (0xFE) of the sector's preamble; 1 when the preamble holds no whole ID.
int FormatSizeCode(int length) {
  for (int i = 0; i + 4 < length; ++i)
    if (Disc1770FormatBuffer[i] == 0xFE) return Disc1770FormatBuffer[i + 4];
  return 1;
}

int FormatHead(int length) {
  for (int i = 0; i + 4 < length; ++i)
    if (Disc1770FormatBuffer[i] == 0xFE) return Disc1770FormatBuffer[i + 2] & 1;
  return 0;
}

// A track formatted with 512- or 1024-byte sectors makes the drive's image a
// DOS layout from then on.
void BecomeDos(Disc1770Drive& drive, int type, int head) {
  const long written = FormatOffset - FormatTrackStart;
  Disc1770SetGeometry(drive, type, 0);
  drive.sideOffset = head * drive.side1Offset;
  // The rest of the track goes where the new layout puts it: the track the
  // head stood on when the command began (a write to the track register
  // since then has not moved it).
  FormatTrackStart = static_cast<long>(FormatTrack) * drive.trackStride + drive.sideOffset;
  FormatOffset = FormatTrackStart + written;
}

void FormatByte(Disc1770Drive& drive, unsigned char value) {
  switch (Disc1770FormatPhase) {
    case 0:
      Disc1770FormatBuffer[0] = value;
      Disc1770FormatCount = 1;
      Disc1770FormatPhase = 1;
      break;
    case 1:
      if (Disc1770FormatCount < Fdc1770FormatBufferBytes) Disc1770FormatBuffer[Disc1770FormatCount++] = value;
      if (value == 0xFB) {
        Disc1770FormatSectorLength = 256;
        Disc1770FormatPhase = 2;
        const int length = Disc1770FormatCount;
        switch (FormatSizeCode(length)) {
          case 0: Disc1770FormatSectorLength = 128; break;
          case 2:
            Disc1770FormatSectorLength = 512;
            if (drive.imageType != Disc1770Dos720) BecomeDos(drive, Disc1770Dos720, FormatHead(length));
            break;
          case 3:
            Disc1770FormatSectorLength = 1024;
            if (drive.imageType != Disc1770Dos800) BecomeDos(drive, Disc1770Dos800, FormatHead(length));
            break;
          default: break;
        }
        Disc1770FormatCount = 0;
        StartPending(Disc1770CurrentDrive, FormatOffset);
      }
      break;
    case 2:
      if (Disc1770FormatCount < Disc1770FormatSectorLength) {
        PendByte(value);
        ++Disc1770FormatCount;
        ++FormatOffset;
      } else {
        // The CRC byte: the sector is done.
        ++Disc1770SectorReg;
        Disc1770FormatPhase = 3;
        Disc1770FormatCount = 0;
        if (Disc1770SectorReg > drive.highestSector) {
          FlushPending();
          EndTransfer(drive);
        }
      }
      break;
    default:
      Disc1770FormatPhase = 0;
      break;
  }
}

void WriteTrackData(int n) {
  Disc1770Drive& drive = Selected();
  if (!WriteProtectStop(Disc1770CurrentDrive)) return;
  Disc1770Countdown -= n;
  if (Disc1770Countdown > 0 || (Disc1770Status & Fdc1770Request)) return;
  RaiseNmi();
  Disc1770Status = static_cast<unsigned char>((Disc1770Status & 0xC3) | Fdc1770Request);
  Disc1770NextState = Fdc1770Idle;
  FormatByte(drive, Disc1770DataReg);
  Disc1770Countdown = ByteTime(drive);
}

void WriteTrackSetup(Disc1770Drive& drive) {
  // No image, or a writable one whose disc has no such track (formatting it
  // would grow the image past a floppy's size): nothing is written.
  if (!drive.imageOpen || (DriveWritable(Disc1770CurrentDrive) && Disc1770HeadTrack >= Fdc1770Tracks)) {
    EndForNoImage();
    return;
  }
  FlushPending();
  NoRoom = !ImageHasRoom(Disc1770CurrentDrive);
  Disc1770Countdown = Fdc1770FirstByteCycles;
  Disc1770Status = static_cast<unsigned char>((Disc1770Status | Fdc1770Busy) & ~0x64);
  drive.position = static_cast<int32_t>(TrackOffset(drive));
  FormatTrackStart = FormatOffset = drive.position;
  FormatTrack = Disc1770HeadTrack;
  Disc1770ByteCount = 0;
  Disc1770SectorReg = 0;
  drive.savedPosition = Disc1770SpareOffset = drive.position;
  RaiseNmi();
  Disc1770Status |= Fdc1770Request;
  Disc1770FormatPhase = 0;
  Disc1770State = Fdc1770WriteTrackData;
}

void CommandEnd(Disc1770Drive&) {
  Disc1770Status &= 0x8E;
  if (Disc1770NextState == Fdc1770AfterDensityWait) {
    Disc1770Status = static_cast<unsigned char>((Disc1770Status | Fdc1770NotFound) & ~Fdc1770CrcError);
    if (Disc1770Track0Flag == 0 && Disc1770HeadTrack == 0) Disc1770Status &= static_cast<unsigned char>(~Fdc1770Track0);
    else Disc1770Status |= Fdc1770Track0;
  }
  ShowFault();
  RaiseNmi();
  Disc1770State = Fdc1770MotorOffTimer;
  Disc1770Countdown = Fdc1770MotorRunOnCycles;
}

void ReadAddress(int n) {
  Disc1770Drive& drive = Selected();
  Disc1770Countdown -= n;
  if (Disc1770Countdown > 0 || (Disc1770Status & Fdc1770Request)) return;
  Disc1770NextState = Fdc1770Idle;
  Disc1770Status &= 0xC3;
  if (Disc1770ByteCount > 0) {
    switch (Disc1770ByteCount) {
      case 6: Disc1770DataReg = Disc1770HeadTrack; break;
      case 5: Disc1770DataReg = drive.side; break;
      case 4: Disc1770DataReg = static_cast<unsigned char>(Disc1770HeadSector + 1); break;
      case 3:
        Disc1770DataReg = drive.imageType == Disc1770Dos800 ? 3 : drive.imageType == Disc1770Dos720 ? 2 : 1;
        break;
      default: Disc1770DataReg = 0; break;  // the CRC
    }
    Disc1770Status |= Fdc1770Request;
    RaiseNmi();
    --Disc1770ByteCount;
    Disc1770Countdown = ByteTime(drive);
  } else {
    Disc1770HeadSector = NextSector(drive, Disc1770HeadSector);
    Disc1770Status &= static_cast<unsigned char>(~Fdc1770Busy);
    Disc1770State = Fdc1770CommandEnd;
  }
}

void CloseDrive(int d) {
  Disc1770Drive& drive = Disc1770Drives[d];
  if (Pending.drive == d) FlushPending();
  if (drive.file) std::fclose(drive.file);
  drive.file = nullptr;
  drive.imageOpen = 0;
  drive.openForUpdate = 0;
  WriteFault[d] = 0;
  ImageName[d].clear();
}

}  // namespace

// The layouts by Disc1770ImageType; ADFS has a one-sided row (fewer than
// 2560 sectors) and a two-sided one.
struct Layout {
  int32_t sectorSize;
  unsigned char highestSector, singleDensity;
  int32_t trackSize, trackStride, side1Offset;
};
static const Layout Layouts[] = {
    {256, 9, 1, 2560, 2560, 0},       // SSD
    {256, 9, 1, 2560, 5120, 2560},    // DSD
    {256, 15, 0, 4096, 4096, 0},      // ADFS, one side
    {1024, 4, 0, 5120, 10240, 5120},  // DOS 800K
    {512, 8, 0, 4608, 9216, 4608},    // DOS 720K
};
static const Layout AdfsTwoSided = {256, 15, 0, 4096, 8192, 4096};

void Disc1770SetGeometry(Disc1770Drive& drive, int type, long sectorCount) {
  if (type < Disc1770Ssd || type > Disc1770Dos720) {
    drive.highestSector = 15;
    return;
  }
  const Layout& layout = type == Disc1770Adfs && sectorCount >= 2560 ? AdfsTwoSided : Layouts[type];
  drive.sectorSize = layout.sectorSize;
  drive.highestSector = layout.highestSector;
  drive.singleDensity = layout.singleDensity;
  drive.trackSize = layout.trackSize;
  drive.trackStride = layout.trackStride;
  drive.side1Offset = layout.side1Offset;
  drive.imageType = static_cast<unsigned char>(type);
}

std::string Disc1770ImageProblem(const std::string& fileName, int type) {
  struct stat info;
  if (stat(fileName.c_str(), &info) != 0) return std::string("it cannot be opened: ") + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  const long size = static_cast<long>(info.st_size);
  if (size == 0) return "it is empty";
  static const long Capacity[5] = {Fdc1770Tracks * 2560L, Fdc1770Tracks * 5120L, Fdc1770Tracks * 8192L,
                                   Fdc1770Tracks * 10240L, Fdc1770Tracks * 9216L};
  static const char* const Kind[5] = {"a single-sided DFS disc", "a double-sided DFS disc", "an ADFS floppy",
                                      "an 800K DOS disc", "a 720K DOS disc"};
  if (type < 0 || type > 4) return "its disc type is unknown";
  if (size > Capacity[type])
    return "it is " + std::to_string(size) + " bytes, more than " + std::to_string(Capacity[type]) + " of " +
           Kind[type];
  if (type == Disc1770Adfs && size % 256 != 0)
    return "it is " + std::to_string(size) + " bytes, not a whole number of 256-byte ADFS sectors";
  return std::string();
}

bool Disc1770OpenImage(const std::string& fileName, int d, int type, int menuHandle) {
  if (d != 0 && d != 1) return false;
  const std::string problem = Disc1770ImageProblem(fileName, type);
  if (!problem.empty()) {
    ShowProblem(fileName, problem);
    return false;
  }
  CloseDrive(d);
  Disc1770Drive& drive = Disc1770Drives[d];
  drive.file = OpenRegularFile(fileName, "rb+");
  drive.openForUpdate = drive.file ? 1 : 0;
  if (!drive.file) drive.file = OpenRegularFile(fileName, "rb");
  if (drive.file) {
    drive.imageOpen = 1;
    ImageName[d] = fileName;
    MarkWriteProtect(d, drive.openForUpdate != 0, menuHandle);
  } else {
    LogError("%sDisc image %s cannot be opened: %s", LOG_POS, fileName.c_str(), std::strerror(errno));
  }
  Disc1770DriveWritable[d] = Disc1770WritesWanted[d];
  if (Disc1770WritesWanted[d] && drive.imageOpen && !drive.openForUpdate)
    LogWarn("%sDisc image %s cannot be opened for writing: drive %d stays write-protected", LOG_POS,
            fileName.c_str(), d);
  drive.position = 0;
  const long sectors = type == Disc1770Adfs && drive.file ? AdfsSectorCount(drive.file) : 0;
  Disc1770SetGeometry(drive, type, sectors);
  drive.sideOffset = drive.side * drive.side1Offset;
  DiscSlotRecord(fileName, d, type);
  Schedule();
  return drive.imageOpen != 0;
}

void Disc1770FlushWrites() { FlushPending(); }

void Disc1770WantWrites(int d, int flag) {
  if (d != 0 && d != 1) return;
  Disc1770WritesWanted[d] = flag ? 1 : 0;
  Disc1770DriveWritable[d] = Disc1770WritesWanted[d];
  const Disc1770Drive& drive = Disc1770Drives[d];
  if (flag && drive.imageOpen && !drive.openForUpdate)
    LogWarn("%sDisc image %s cannot be opened for writing: drive %d stays write-protected", LOG_POS,
            ImageName[d].c_str(), d);
}

void Disc1770UnloadDrive(int d) {
  if (d != 0 && d != 1) return;
  if (Disc1770Drives[d].imageOpen) CloseDrive(d);
  Schedule();
}

void Disc1770WriteDriveControl(int value) {
  const unsigned char v = static_cast<unsigned char>(value);
  Disc1770ControlByte = v;
  if (v & 0x02) Disc1770CurrentDrive = 1;
  else if (v & 0x01) Disc1770CurrentDrive = 0;
  Disc1770Drive& drive = Selected();
  if ((v & 0x10) && drive.side == 0) {
    drive.side = 1;
    drive.sideOffset = drive.side1Offset;
    if (drive.imageOpen) drive.position += drive.trackSize;
  } else if (!(v & 0x10) && drive.side == 1) {
    drive.side = 0;
    drive.sideOffset = 0;
    if (drive.imageOpen) drive.position -= drive.trackSize;
  }
  Disc1770ControlDensity = (v & 0x20) ? 1 : 0;
  Schedule();
}

int Disc1770ReadDriveControl() { return Disc1770ControlByte; }

int Disc1770ReadRegister(int reg) {
  if (Disc1770State >= Fdc1770Restore && Disc1770State <= Fdc1770StepOut) Disc1770Status ^= Fdc1770Request;
  switch (reg) {
    case 0:
      LowerNmi();
      return Disc1770Status;
    case 1:
      return Disc1770TrackReg;
    case 2:
      return static_cast<unsigned char>(Disc1770SectorReg + (IsDosType(Selected().imageType) ? 1 : 0));
    case 3:
      if (Disc1770State >= Fdc1770ReadData) {
        Disc1770Status &= static_cast<unsigned char>(~Fdc1770Request);
        LowerNmi();
        Schedule();
      }
      return Disc1770DataReg;
    default:
      return 0;
  }
}

void Disc1770WriteRegister(int reg, int value) {
  const unsigned char v = static_cast<unsigned char>(value);
  // Time spent with nothing running counts for nothing.
  if (Quiescent()) LastRunTime = ClockCycles;
  switch (reg) {
    case 0:
      WriteCommand(v);
      break;
    case 1:
      Disc1770TrackReg = v;
      Disc1770HeadTrack = v;
      break;
    case 2:
      Disc1770SectorReg = static_cast<unsigned char>(v - (IsDosType(Selected().imageType) ? 1 : 0));
      break;
    case 3:
      Disc1770DataReg = v;
      if (Disc1770State >= Fdc1770ReadData) {
        Disc1770Status &= static_cast<unsigned char>(~Fdc1770Request);
        LowerNmi();
      }
      break;
    default:
      break;
  }
  Schedule();
}

void Disc1770RunCycles(int n) {
  // A run of writes that no write has continued for a revolution goes to
  // the file.
  if (PendingHold > 0 && (PendingHold -= n) <= 0) FlushPending();
  // 1. The motors run down.
  for (int d = 0; d < 2; ++d) {
    Disc1770Drive& drive = Disc1770Drives[d];
    if (!drive.motorOn) continue;
    drive.motorTimer -= n;
    if (drive.motorTimer <= 0) {
      drive.motorOn = 0;
      SetLamp(d, 0);
    }
  }
  if (!Disc1770Drives[0].motorOn && !Disc1770Drives[1].motorOn) {
    Disc1770Status &= static_cast<unsigned char>(~Fdc1770MotorOn);
    if (Disc1770State == Fdc1770Idle && !(Disc1770Status & Fdc1770Busy)) return;
  }

  Disc1770Drive& drive = Selected();
  // 2. Head steps and transfers, held while the host is in its NMI handler.
  if ((Disc1770Status & Fdc1770Busy) && !NmiActive) {
    switch (Disc1770State) {
      case Fdc1770Idle:
      case Fdc1770Restore:
      case Fdc1770Seek:
      case Fdc1770Step:
      case Fdc1770StepIn:
      case Fdc1770StepOut:
        StepHead(drive);
        return;
      case Fdc1770StepSettle:
        StepSettle(n);
        return;
      case Fdc1770ReadData:
        ReadData(n);
        return;
      case Fdc1770WriteData:
        if (!WriteProtectStop(Disc1770CurrentDrive)) break;
        WriteData(n);
        return;
      case Fdc1770ReadSectorSetup:
      case Fdc1770WriteSectorSetup:
      case Fdc1770CommandEnd:
        SectorSetup(drive);
        break;
      default:
        break;
    }
  }

  // 3. The states that run whatever the busy bit and the NMI.
  switch (Disc1770State) {
    case Fdc1770WriteTrackData:
      WriteTrackData(n);
      break;
    case Fdc1770WriteTrackSetup:
      WriteTrackSetup(drive);
      break;
    case Fdc1770CommandEnd:
      CommandEnd(drive);
      break;
    case Fdc1770SpinUp:
      Disc1770Countdown -= n;
      if (Disc1770Countdown <= 0) {
        if (Disc1770NextState >= Fdc1770Restore && Disc1770NextState <= Fdc1770StepOut)
          Disc1770Status |= Fdc1770SpunUp;
        else
          Disc1770Status &= static_cast<unsigned char>(~Fdc1770SpunUp);
        Disc1770State = Disc1770NextState;
      }
      break;
    case Fdc1770MotorOffTimer:
      if (Disc1770VerifyFlag) Disc1770Countdown += Fdc1770VerifyMotorCycles;
      // The motor runs on after the command, and the status says so, so
      // the next command within the run-on needs no spin-up.
      drive.motorTimer = Disc1770Countdown;
      drive.motorOn = 1;
      Disc1770Status |= Fdc1770MotorOn;
      Disc1770State = Fdc1770Idle;
      Disc1770Status &= static_cast<unsigned char>(~Fdc1770Busy);
      Disc1770HeadSector = 0;
      break;
    case Fdc1770DensityWait:
      Disc1770Countdown -= n;
      if (Disc1770Countdown < 2000) Disc1770Status |= Fdc1770SpunUp;
      drive.motorOn = 1;
      drive.motorTimer = Disc1770Countdown;
      Disc1770NextState = Fdc1770AfterDensityWait;
      if (Disc1770Countdown <= 0) Disc1770State = Fdc1770CommandEnd;
      break;
    case Fdc1770ReadAddress:
      ReadAddress(n);
      break;
    case Fdc1770RecordNotFound:
      Disc1770Countdown -= n;
      if (Disc1770Countdown <= 0) {
        Disc1770Status = static_cast<unsigned char>((Disc1770Status & 0x8C) | Fdc1770NotFound);
        ShowFault();
        RaiseNmi();
        Disc1770State = Fdc1770MotorOffTimer;
        Disc1770Countdown = Fdc1770MotorRunOnCycles;
      }
      break;
    default:
      break;
  }
}

// The scheduler's view of the chip. The three steps above run when
// Disc1770Trigger comes due, with every cycle since they last ran, and the
// trigger is set for the next moment anything can change: the end of a
// countdown, a motor stopping, or at once for the states that act on the
// next poll. A transfer waiting for the host asks for nothing until the
// host takes or gives its byte; the countdown meanwhile goes on, so a byte
// that was due is delivered straight after.
namespace {

int LastRunTime = 0;  // ClockCycles when the three steps last ran

bool Quiescent() {
  return !Disc1770Drives[0].motorOn && !Disc1770Drives[1].motorOn && Disc1770State == Fdc1770Idle &&
         !(Disc1770Status & Fdc1770Busy) && PendingHold <= 0;
}

int CyclesSinceLastRun() {
  int elapsed = ClockCycles - LastRunTime;
  if (elapsed < 0) elapsed += ClockWrapLimit;  // the clock wrapped since
  return std::clamp(elapsed, 0, static_cast<int>(LongestCountdown));
}

bool AwaitingHost() { return (Disc1770Status & Fdc1770Request) != 0; }

// Cycles until the state can next change by itself, or -1 for never;
// `since` cycles have passed since the steps last ran.
int StateDelay(int since) {
  const bool busy = (Disc1770Status & Fdc1770Busy) != 0;
  const int countdown = std::max<int32_t>(Disc1770Countdown - since, 0);
  switch (Disc1770State) {
    case Fdc1770Idle:
    case Fdc1770Restore:
    case Fdc1770Seek:
    case Fdc1770Step:
    case Fdc1770StepIn:
    case Fdc1770StepOut:
    case Fdc1770ReadSectorSetup:
    case Fdc1770WriteSectorSetup:
      return busy ? 0 : -1;
    case Fdc1770StepSettle:
      return busy ? countdown : -1;
    case Fdc1770ReadData:
      return !busy || AwaitingHost() ? -1 : countdown;
    case Fdc1770WriteData:
      if (!busy) return -1;
      if (!DriveWritable(Disc1770CurrentDrive)) return 0;
      return AwaitingHost() ? -1 : countdown;
    case Fdc1770WriteTrackData:
      if (!DriveWritable(Disc1770CurrentDrive)) return 0;
      return AwaitingHost() ? -1 : countdown;
    case Fdc1770ReadAddress:
      return AwaitingHost() ? -1 : countdown;
    case Fdc1770SpinUp:
    case Fdc1770RecordNotFound:
      return countdown;
    case Fdc1770DensityWait:
      // The spin-up bit comes up 2,000 cycles before the end.
      return countdown >= 2000 ? countdown - 1999 : countdown;
    case Fdc1770CommandEnd:
    case Fdc1770MotorOffTimer:
    case Fdc1770WriteTrackSetup:
      return 0;
    default:
      return -1;
  }
}

// Sets the trigger from the state; called after every change from outside.
void Schedule() {
  const int since = CyclesSinceLastRun();
  int delay = StateDelay(since);
  // Inside the host's NMI handler the steps and transfers are held: look
  // again after every instruction until it returns.
  if (NmiActive && (Disc1770Status & Fdc1770Busy)) delay = 0;
  for (const Disc1770Drive& drive : Disc1770Drives) {
    if (!drive.motorOn) continue;
    const int left = std::max<int32_t>(drive.motorTimer - since, 0);
    if (delay < 0 || left < delay) delay = left;
  }
  if (PendingHold > 0) {
    const int left = std::max<int32_t>(PendingHold - since, 0);
    if (delay < 0 || left < delay) delay = left;
  }
  // Where the 1770 is not in use (a Model B with its 8271) nothing runs it,
  // and a time kept due there would only make the host loop look after
  // every instruction: a model switch from the Master while a drive's motor
  // ran left the Model B many times slower. The reset into a model that
  // uses it schedules it afresh.
  Disc1770Trigger = delay < 0 || !Disc1770InUse() ? NeverTrigger : ClockCycles + delay;
}

// Brings the countdowns up to the present without a change of state (the
// trigger has not come, so none is due).
void CatchUp() {
  const int elapsed = CyclesSinceLastRun();
  if (elapsed == 0) return;
  LastRunTime = ClockCycles;
  Disc1770RunCycles(elapsed);
}

void RestartClock() {
  LastRunTime = ClockCycles;
  Schedule();
}

}  // namespace

// A state file's clock, set after its 1770 chunk: the saver brought every
// countdown to the time it saved at, which is now the clock, and the trigger
// came back as a distance from it. Measured from the clock before the load,
// the first run would make up the whole move, up to the longest countdown.
void Disc1770ClockMoved() { LastRunTime = ClockCycles; }

void Disc1770OnTrigger() {
  const int elapsed = CyclesSinceLastRun();
  LastRunTime = ClockCycles;
  Disc1770RunCycles(elapsed);
  // A countdown the host has overrun stays at its end.
  if (Disc1770Countdown < 0) Disc1770Countdown = 0;
  Schedule();
}

void Disc1770ResetController() {
  FlushPending();
  // The reset clears a drive's fault: the host may try again.
  WriteFault[0] = WriteFault[1] = 0;
  FaultToReport = false;
  Disc1770Status = 0;
  for (Disc1770Drive& drive : Disc1770Drives) {
    drive.highestSector = drive.imageType <= Disc1770Dos720 ? Layouts[drive.imageType].highestSector : 15;
    drive.side = 0;
    drive.sideOffset = 0;
  }
  Disc1770CurrentDrive = 0;
  Disc1770ControlByte = 1;
  SetLamp(0, 0);
  SetLamp(1, 0);
  RestartClock();
}

void Disc1770PowerOn() {
  for (int d = 0; d < 2; ++d) {
    CloseDrive(d);
    Disc1770Drives[d] = Disc1770Drive{};
    Disc1770DriveWritable[d] = 0;
    Disc1770WritesWanted[d] = 0;
    SetLamp(d, 0);
  }
  Disc1770Status = Disc1770TrackReg = Disc1770SectorReg = Disc1770DataReg = 0;
  Disc1770CurrentDrive = Disc1770ControlByte = Disc1770ControlDensity = 0;
  Disc1770HeadTrack = Disc1770HeadSector = 0;
  Disc1770State = Disc1770NextState = Fdc1770Idle;
  Disc1770Countdown = Disc1770ByteCount = 0;
  Disc1770StepIn = 1;
  Disc1770StepRate = 6;
  Disc1770VerifyFlag = Disc1770MotorFlag = Disc1770MultiSector = Disc1770UpdateTrack = 0;
  Disc1770SpareOffset = 0;
  Disc1770FormatPhase = 0;
  Disc1770FormatCount = Disc1770FormatSectorLength = 0;
  RestartClock();
}

void Disc1770MakeBlankAdfs(const std::string& fileName, int d, int tracks, int menuHandle) {
  if (d != 0 && d != 1) return;
  const long sectors = (static_cast<long>(tracks) * 16) & 0xFF0;
  unsigned char image[1792] = {};
  unsigned char* map0 = image;
  unsigned char* map1 = image + 256;
  map0[0] = 7;  // the free space starts after the map and the root
  map0[252] = static_cast<unsigned char>(sectors);
  map0[253] = static_cast<unsigned char>(sectors >> 8);
  map0[254] = static_cast<unsigned char>(sectors >> 16);
  const long freeLength = std::max(0L, sectors - 7);
  map1[0] = static_cast<unsigned char>(freeLength);
  map1[1] = static_cast<unsigned char>(freeLength >> 8);
  map1[2] = static_cast<unsigned char>(freeLength >> 16);
  map1[254] = 3;  // one free-space entry
  for (unsigned char* map : {map0, map1}) {
    unsigned sum = 0;
    for (int i = 0; i < 255; ++i) sum += map[i];
    map[255] = static_cast<unsigned char>(sum);
  }
  unsigned char* root = image + 512;
  root[0] = 1;
  std::memcpy(root + 1, "Hugo", 4);
  for (int entry = 0; entry < 47; ++entry) root[5 + entry * 26 + 25] = static_cast<unsigned char>(entry);
  root[0x4FA] = 1;
  std::memcpy(root + 0x4FB, "Hugo", 4);
  FILE* file = OpenRegularFile(fileName, "wb");
  if (!file) return;
  const bool ok = std::fwrite(image, 1, sizeof image, file) == sizeof image;
  if (std::fclose(file) != 0 || !ok) {
    LogError("%sWriting the blank ADFS image %s failed", LOG_POS, fileName.c_str());
    return;
  }
  Disc1770OpenImage(fileName, d, Disc1770Adfs, menuHandle);
}

void Disc1770SwitchMotor(int d, int on) {
  if (d != 0 && d != 1) return;
  SetLamp(d, on ? 1 : 0);
  if (on) Disc1770Status |= Fdc1770MotorOn;
}

// Chunk 0x046F.

namespace {

void WriteName(const std::string& name, FILE* file) {
  char field[NameField] = {};
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), NameField - 1));
  std::fwrite(field, 1, NameField, file);
}

void Put32(int32_t value, FILE* file) { UefWrite32(static_cast<uint32_t>(value), file); }

// The fields of chunk 0x046F, as read before anything is changed.
struct Disc1770Chunk {
  unsigned char imageType[2];
  std::string name[2];
  unsigned char status, data, headTrack, trackReg, sectorReg, stepIn, state, nextState;
  int32_t countdown, motorTimer[2];
  unsigned char updateTrack, multiSector, stepRate, motorFlag, verifyFlag, motorOn[2];
  int32_t byteCount, spareOffset;
  unsigned char controlByte, currentDrive;
  int32_t savedPosition[2];
  unsigned char side[2];
  unsigned char highestSector[2];
  unsigned char writable[2], singleDensity[2], controlDensity, headSector;
  std::string boardName;
};

int32_t Get32(UefChunkReader& in) { return static_cast<int32_t>(in.Word32()); }

bool ReadName(UefChunkReader& in, std::string& name) {
  unsigned char field[NameField];
  in.Bytes(field, NameField);
  const void* end = std::memchr(field, 0, NameField);
  if (!in.ok() || !end) return false;
  name.assign(reinterpret_cast<const char*>(field), static_cast<const unsigned char*>(end) - field);
  return true;
}

bool KnownState(unsigned char state) {
  return state <= Fdc1770RecordNotFound || state == Fdc1770WriteTrackSetup || state == Fdc1770WriteTrackData;
}

int32_t ClampCountdown(int32_t value) { return std::clamp<int32_t>(value, 0, LongestCountdown); }

// The farthest a head's place in its image file can lie: beyond the last
// sector of track 255 of the largest layout, and so far below the top of
// the count that the steps and side changes from there cannot overflow it.
constexpr int32_t FarthestPosition = 1 << 24;

// Reads every field; the reason the chunk is refused, or null.
const char* ReadChunk(UefChunkReader& in, int version, Disc1770Chunk& c) {
  c.imageType[0] = static_cast<unsigned char>(in.Byte());
  c.imageType[1] = static_cast<unsigned char>(in.Byte());
  if (!ReadName(in, c.name[0]) || !ReadName(in, c.name[1])) return "an image name is cut short or has no end";
  c.status = static_cast<unsigned char>(in.Byte());
  c.data = static_cast<unsigned char>(in.Byte());
  c.headTrack = static_cast<unsigned char>(in.Byte());
  c.trackReg = static_cast<unsigned char>(in.Byte());
  c.sectorReg = static_cast<unsigned char>(in.Byte());
  c.stepIn = static_cast<unsigned char>(in.Byte());
  c.state = static_cast<unsigned char>(in.Byte());
  c.nextState = static_cast<unsigned char>(in.Byte());
  c.countdown = Get32(in);
  c.motorTimer[0] = Get32(in);
  c.motorTimer[1] = Get32(in);
  c.updateTrack = static_cast<unsigned char>(in.Byte());
  c.multiSector = static_cast<unsigned char>(in.Byte());
  c.stepRate = static_cast<unsigned char>(in.Byte());
  c.motorFlag = static_cast<unsigned char>(in.Byte());
  c.verifyFlag = static_cast<unsigned char>(in.Byte());
  c.motorOn[0] = static_cast<unsigned char>(in.Byte());
  c.motorOn[1] = static_cast<unsigned char>(in.Byte());
  c.byteCount = Get32(in);
  c.spareOffset = Get32(in);
  c.controlByte = static_cast<unsigned char>(in.Byte());
  c.currentDrive = static_cast<unsigned char>(in.Byte());
  c.savedPosition[0] = Get32(in);
  c.savedPosition[1] = Get32(in);
  c.side[0] = static_cast<unsigned char>(in.Byte());
  c.side[1] = static_cast<unsigned char>(in.Byte());
  in.Skip(16);  // track strides and side offsets: the layout gives them
  c.highestSector[0] = static_cast<unsigned char>(in.Byte());
  c.highestSector[1] = static_cast<unsigned char>(in.Byte());
  in.Skip(16);  // side-1 offsets and track sizes: likewise
  c.writable[0] = static_cast<unsigned char>(in.Byte());
  c.writable[1] = static_cast<unsigned char>(in.Byte());
  c.singleDensity[0] = static_cast<unsigned char>(in.Byte());
  c.singleDensity[1] = version <= 9 ? c.singleDensity[0] : static_cast<unsigned char>(in.Byte());
  c.controlDensity = static_cast<unsigned char>(in.Byte());
  c.headSector = static_cast<unsigned char>(in.Byte());
  if (!ReadName(in, c.boardName) || !in.ok()) return "it is cut short";
  if (c.currentDrive > 1) return "the selected drive is not 0 or 1";
  for (int d = 0; d < 2; ++d) {
    if (c.imageType[d] > Disc1770Dos720) return "an image type is not 0-4";
    if (c.highestSector[d] == 0) return "a highest sector number is 0";
    if (c.side[d] > 1) return "a side is not 0 or 1";
  }
  if (!KnownState(c.state)) return "the command state is unknown";
  if (!KnownState(c.nextState) && c.nextState != Fdc1770AfterDensityWait) return "the next state is unknown";
  // A transfer under way goes on in the file at the place the registers
  // name: a sector of the disc and a place in that sector. On a drive
  // without a disc it touches no file: a reset leaves the command's state
  // as the chip does while the machine reset empties the drives, so this
  // program's own saves hold such a state.
  const bool reading = c.state == Fdc1770ReadData, writing = c.state == Fdc1770WriteData;
  if ((reading || writing || c.state == Fdc1770WriteTrackData) && !c.name[c.currentDrive].empty()) {
    const int d = c.currentDrive;
    const Layout& layout = Layouts[c.imageType[d]];
    if (c.sectorReg > layout.highestSector) return "the transfer under way is on a sector the track does not have";
    if (!reading && c.headTrack >= Fdc1770Tracks) return "the write under way is on a track beyond the disc's 80";
    if ((reading || writing) && (c.byteCount < 0 || c.byteCount > layout.sectorSize + 1))
      return "the transfer under way is at a place outside its sector";
  }
  return nullptr;
}

}  // namespace

void Disc1770SaveState(FILE* file) {
  CatchUp();
  FlushPending();
  UefWriteChunkHeader(Disc1770ChunkId, Disc1770ChunkLength, file);
  const Disc1770Drive* drives = Disc1770Drives;
  std::fputc(drives[0].imageType, file);
  std::fputc(drives[1].imageType, file);
  for (int d = 0; d < 2; ++d) {
    // The field holds 255 characters: a shortened name would name another
    // file, and one left out would drop the disc.
    if (drives[d].imageOpen && ImageName[d].size() >= NameField)
      UefRefuseSave("the name of drive " + std::to_string(d) + "'s disc image is " +
                    std::to_string(ImageName[d].size()) + " characters long, and a state file holds at most " +
                    std::to_string(NameField - 1) + ": " + ImageName[d]);
    WriteName(drives[d].imageOpen ? ImageName[d] : std::string(), file);
  }
  for (unsigned char b : {Disc1770Status, Disc1770DataReg, Disc1770HeadTrack, Disc1770TrackReg, Disc1770SectorReg,
                          Disc1770StepIn, Disc1770State, Disc1770NextState})
    std::fputc(b, file);
  Put32(Disc1770Countdown, file);
  Put32(drives[0].motorTimer, file);
  Put32(drives[1].motorTimer, file);
  for (unsigned char b : {Disc1770UpdateTrack, Disc1770MultiSector, Disc1770StepRate, Disc1770MotorFlag,
                          Disc1770VerifyFlag, drives[0].motorOn, drives[1].motorOn})
    std::fputc(b, file);
  Put32(Disc1770ByteCount, file);
  Put32(Disc1770SpareOffset, file);
  std::fputc(Disc1770ControlByte, file);
  std::fputc(Disc1770CurrentDrive, file);
  Put32(drives[0].savedPosition, file);
  Put32(drives[1].savedPosition, file);
  std::fputc(drives[0].side, file);
  std::fputc(drives[1].side, file);
  for (int32_t v : {drives[0].trackStride, drives[1].trackStride, drives[0].sideOffset, drives[1].sideOffset})
    Put32(v, file);
  std::fputc(drives[0].highestSector, file);
  std::fputc(drives[1].highestSector, file);
  for (int32_t v : {drives[0].side1Offset, drives[1].side1Offset, drives[0].trackSize, drives[1].trackSize})
    Put32(v, file);
  for (unsigned char b : {Disc1770DriveWritable[0], Disc1770DriveWritable[1], drives[0].singleDensity,
                          drives[1].singleDensity, Disc1770ControlDensity, Disc1770HeadSector})
    std::fputc(b, file);
  WriteName(FdcBoardName, file);
}

void Disc1770LoadState(UefChunkReader& in, int version) {
  // Files up to version 9 do not hold drive 1's density.
  if (!in.LengthIs(version <= 9 ? Disc1770ChunkLength - 1 : Disc1770ChunkLength)) return;
  Disc1770Chunk c;
  if (const char* fault = ReadChunk(in, version, c)) return in.Refuse(fault);
  for (int d = 0; d < 2; ++d) {
    if (c.name[d].empty()) continue;
    std::string problem = Disc1770ImageProblem(c.name[d], c.imageType[d]);
    if (problem.empty()) {
      FILE* file = OpenRegularFile(c.name[d], "rb");
      if (!file) problem = std::string("it does not open: ") + std::strerror(errno);
      else std::fclose(file);
    }
    if (!problem.empty())
      return in.Refuse("it names the image " + c.name[d] + " for drive " + std::to_string(d) + ", but " + problem);
  }
  if (in.judging()) return;

  for (int d = 0; d < 2; ++d) {
    CloseDrive(d);
    DriveImageLoaded[d] = 0;
  }
  bool allOpen = true;
  const int menuHandle = AppMenuHandle();
  for (int d = 0; d < 2; ++d) {
    // An empty drive keeps the geometry it had: only an image sets one.
    if (c.name[d].empty()) continue;
    Disc1770SetGeometry(Disc1770Drives[d], c.imageType[d], 0);
    if (!Disc1770OpenImage(c.name[d], d, c.imageType[d], menuHandle)) allOpen = false;
  }
  if ((c.name[0].empty() && c.name[1].empty()) || !allOpen) return;

  Disc1770Status = c.status;
  Disc1770DataReg = c.data;
  Disc1770HeadTrack = c.headTrack;
  Disc1770TrackReg = c.trackReg;
  Disc1770SectorReg = c.sectorReg;
  Disc1770StepIn = c.stepIn ? 1 : 0;
  Disc1770State = c.state;
  Disc1770NextState = c.nextState;
  Disc1770Countdown = ClampCountdown(c.countdown);
  Disc1770UpdateTrack = c.updateTrack ? 1 : 0;
  Disc1770MultiSector = c.multiSector ? 1 : 0;
  Disc1770StepRate = c.stepRate;
  Disc1770MotorFlag = c.motorFlag ? 1 : 0;
  Disc1770VerifyFlag = c.verifyFlag ? 1 : 0;
  Disc1770SpareOffset = c.spareOffset;
  Disc1770ControlByte = c.controlByte;
  Disc1770CurrentDrive = c.currentDrive;
  Disc1770ControlDensity = c.controlDensity ? 1 : 0;
  Disc1770HeadSector = c.headSector;
  for (int d = 0; d < 2; ++d) {
    Disc1770Drive& drive = Disc1770Drives[d];
    drive.motorTimer = ClampCountdown(c.motorTimer[d]);
    drive.motorOn = c.motorOn[d] ? 1 : 0;
    drive.savedPosition = std::clamp<int32_t>(c.savedPosition[d], 0, FarthestPosition);
    drive.side = c.side[d];
    drive.sideOffset = drive.side * drive.side1Offset;
    // A state file makes writable only an image beneath discs/ or beside
    // itself: it can never turn an arbitrary host file into a drive.
    int writable = c.writable[d] ? 1 : 0;
    std::string why;
    if (writable && drive.imageOpen && !UefImageMayBeWritable(ImageName[d], why)) {
      LogWarn("%sThe state file asks for writes to drive %d, which stays write-protected: %s", LOG_POS, d,
              why.c_str());
      writable = 0;
    }
    Disc1770DriveWritable[d] = writable;
    if (Disc1770DriveWritable[d] && drive.imageOpen) {
      if (drive.openForUpdate)
        LogInfo("%sThe state file makes drive %d writable: %s", LOG_POS, d, ImageName[d].c_str());
      else
        LogWarn("%sThe state file asks for drive %d to be writable, but %s opens only for reading", LOG_POS, d,
                ImageName[d].c_str());
    }
  }
  // A transfer under way goes on from its sector in the file.
  Disc1770Drive& drive = Selected();
  Disc1770ByteCount = std::clamp<int32_t>(c.byteCount, 0, drive.sectorSize + 1);
  Disc1770FormatPhase = 0;
  Disc1770FormatCount = 0;
  // A transfer under way on a side the image does not hold finds no sector
  // (its bytes would otherwise come from, and go to, side 0).
  if ((Disc1770State == Fdc1770ReadData || Disc1770State == Fdc1770WriteData) && drive.imageOpen && !SideOnDisc(drive))
    FindNoSector();
  if (Disc1770State == Fdc1770ReadData) LoadSector(drive, SectorOffset(drive));
  if (Disc1770State == Fdc1770WriteData)
    StartPending(Disc1770CurrentDrive, SectorOffset(drive) + drive.sectorSize + 1 - Disc1770ByteCount);
  if (Disc1770State == Fdc1770WriteTrackData) {
    FormatTrack = Disc1770HeadTrack;
    FormatTrackStart = FormatOffset = TrackOffset(drive);
    StartPending(Disc1770CurrentDrive, FormatOffset);
  }
  if (MachineType != Master128) DiscBoardRestore(c.boardName);
  RestartClock();
}
